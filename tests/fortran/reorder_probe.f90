! A Fortran client of trace reordering: writes the traces of in to three
! outputs through the three entry points and reports each result.  The tags
! come blank-padded.
program reorder_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function rux_reorder_data_second(tagin, tagout, n2h, tsize, order, &
        tagin_len, tagout_len) bind(c, name='rux_reorder_data__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tagin, tagout
      integer(c_int) :: n2h, tsize
      integer(c_int), dimension(*) :: order
      integer(c_size_t), value :: tagin_len, tagout_len
    end function
  end interface
  integer, external :: rux_reorder_data, rux_reorder_data_fast
  integer :: backwards(4), repeated(3), shuffled(5)

  call initpar()
  backwards = (/ 4, 3, 2, 1 /)
  repeated = (/ 2, 2, 3 /)
  shuffled = (/ 5, 1, 2, 4, 3 /)
  write (*, '(a,i0)') 'rux_reorder_data_ ', rux_reorder_data('in  ', 'plain   ', 4, 8, backwards)
  write (*, '(a,i0)') 'rux_reorder_data__ ', &
      rux_reorder_data_second('in', 'second', 3, 8, repeated, 2_c_size_t, 6_c_size_t)
  write (*, '(a,i0)') 'rux_reorder_data_fast_ ', &
      rux_reorder_data_fast('in', 'fast    ', 5, 8, shuffled, 1)
end program
