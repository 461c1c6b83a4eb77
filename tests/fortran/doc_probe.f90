! A Fortran client of the self-documentation entry points.  PROBE_DOC=lines
! registers two lines (one through each entry point) before doc runs.
program doc_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function add_doc_line_second(line, line_len) &
        bind(c, name='rux_add_doc_line__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: line
      integer(c_size_t), value :: line_len
    end function
  end interface
  integer, external :: doc, rux_add_doc_line
  character(len=8) :: mode
  integer :: ierr

  call initpar()
  call get_environment_variable('PROBE_DOC', mode)
  if (mode == 'lines') then
    ierr = rux_add_doc_line('first line      ')
    ierr = add_doc_line_second('second line   ', 14_c_size_t)
  end if
  ierr = doc('# the text    ')
  write (*, '(a,i0)') 'doc ', ierr
end program doc_probe
