! A Fortran client of the 3-D entry points: blank-padded strings in, output
! strings copied back padded within a guarded buffer, and one entry point
! called under its second name.
program rux3d_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function key_index_second(tag, name, idx, tag_len, name_len) &
        bind(c, name='rux_get_key_index__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag, name
      integer(c_int) :: idx
      integer(c_size_t), value :: tag_len, name_len
    end function
  end interface
  integer, external :: putch, rux_put_number_keys, rux_put_key, rux_get_key_index
  integer, external :: rux_get_key_type, rux_get_header_format_tag, rux_get_header_bytes
  integer, external :: rux_get_key_name, rux_get_key_fmt
  integer, external :: rux_put_data_axis_par, rux_get_number_keys, rux_tag_is_pipe
  character(len=24) :: buf
  integer :: n, k, idx, ierr, code

  call initpar()
  n = 4
  ierr = putch('n1', 'i', n)

  n = 3
  ierr = rux_put_number_keys('out     ', n)
  k = 2
  ierr = rux_put_key('out  ', 'offset     ', 'scalar_float    ', 'xdr_float   ', k)
  write (*, '(a,i0)') 'put_key ', ierr

  idx = -1
  code = rux_get_key_index('out', 'offset   ', idx)
  write (*, '(a,i0,1x,i0)') 'key_index ', code, idx
  idx = -1
  code = key_index_second('out  ', 'offset', idx, 5_c_size_t, 6_c_size_t)
  write (*, '(a,i0,1x,i0)') 'key_index__ ', code, idx

  buf = '<<<<xxxxxxxxxxxxxxxx>>>>'
  code = rux_get_key_type('out', k, buf(5:20))
  write (*, '(a,a,1x,i0)') 'key_type ', buf, code
  buf = '<<<<xxxxxxxxxxxxxxxx>>>>'
  code = rux_get_header_format_tag('out', buf(5:20))
  write (*, '(a,a,1x,i0)') 'hff ', buf, code

  ! Buffers shorter than the answer get as much of it as they hold.
  buf = '<<<<xxxxxxxxxxxxxxxx>>>>'
  code = rux_get_key_name('out', k, buf(5:8))
  write (*, '(a,a,1x,i0)') 'key_name ', buf, code
  buf = '<<<<xxxxxxxxxxxxxxxx>>>>'
  code = rux_get_key_fmt('out', k, buf(5:7))
  write (*, '(a,a,1x,i0)') 'key_fmt ', buf, code
  buf = '<<<<xxxxxxxxxxxxxxxx>>>>'
  code = rux_get_header_format_tag('out', buf(5:9))
  write (*, '(a,a,1x,i0)') 'hff ', buf, code

  n = -1
  code = rux_get_header_bytes('out', n)
  write (*, '(a,i0,1x,i0)') 'header_bytes ', n, code
  n = -1
  code = rux_get_number_keys('out', n)
  write (*, '(a,i0,1x,i0)') 'number_keys ', n, code
  k = 2
  n = 20
  code = rux_put_data_axis_par('out', k, n, 1.5, 0.25, 'offset    ')
  write (*, '(a,i0)') 'data_axis ', code
  write (*, '(a,i0)') 'is_pipe ', rux_tag_is_pipe('nobody   ')
  call rux_3d_close()
end program rux3d_probe
