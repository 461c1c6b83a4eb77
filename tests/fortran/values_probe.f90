! A Fortran client of the header-value and grid-value entry points: input
! d (files made by the test) read by key, by name and by record, one key
! taken out of and put into records in memory, a grid window read and one
! written, the grid copied and values written for out.  Entry points with a
! key name get it blank-padded; some are called under their second name.
program values_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function get_by_index_second(tag, rec, key, n, values, tag_len) &
        bind(c, name='rux_get_val_by_index__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag
      integer(c_int) :: rec, key, n
      real :: values(*)
      integer(c_size_t), value :: tag_len
    end function
    integer(c_int) function put_window_second(tag, ndim, n, nw, fw, jw, cells, tag_len) &
        bind(c, name='rux_put_grid_window__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag
      integer(c_int) :: ndim, n(*), nw(*), fw(*), jw(*), cells(*)
      integer(c_size_t), value :: tag_len
    end function
  end interface
  integer, external :: output, auxin, rux_get_val_by_name, rux_get_val_headers
  integer, external :: rux_extract_val_by_index, rux_insert_val_by_index
  integer, external :: rux_get_grid_window, rux_copy_grid, rux_copy_header_keys
  integer, external :: rux_put_val_by_name, rux_put_val_by_index, rux_put_val_headers
  integer :: ivals(3), cells(6), ng(2), nw(2), fw(2), jw(2), rec(4), all(12)
  real :: rvals(2)
  integer :: code, fd, r, k, n, ndim

  call initpar()
  fd = output()
  fd = auxin('d   ')

  r = 1
  n = 3
  code = rux_get_val_by_name('d  ', r, 'cdp     ', n, ivals)
  write (*, '(a,i0,3(1x,i0))') 'by_name ', code, ivals
  r = 2
  k = 3
  n = 2
  code = get_by_index_second('d', r, k, n, rvals, 1_c_size_t)
  write (*, '(a,i0,2(1x,f0.1))') 'by_index__ ', code, rvals
  code = rux_get_val_by_name('d', r, 'nokey   ', n, ivals)
  write (*, '(a,i0)') 'unknown ', code

  r = 1
  n = 3
  code = rux_get_val_headers('d   ', r, n, all)
  k = 4
  code = rux_extract_val_by_index('d  ', k, n, ivals, all)
  write (*, '(a,i0,3(1x,i0))') 'extract ', code, ivals
  ivals = (/ 101, 102, 103 /)
  k = 2
  code = rux_insert_val_by_index('d', k, n, ivals, all)
  write (*, '(a,i0,3(1x,i0))') 'insert ', code, all(2), all(6), all(10)

  ndim = 3
  ng = (/ 3, 2 /)
  nw = (/ 3, 2 /)
  fw = (/ 0, 0 /)
  jw = (/ 1, 1 /)
  code = rux_get_grid_window('d    ', ndim, ng, nw, fw, jw, cells)
  write (*, '(a,i0,6(1x,i0))') 'grid ', code, cells

  code = rux_copy_grid('d  ', 'out  ')
  write (*, '(a,i0)') 'copy_grid ', code
  nw = (/ 1, 1 /)
  fw = (/ 2, 1 /)
  cells(1) = 9
  code = put_window_second('out', ndim, ng, nw, fw, jw, cells, 3_c_size_t)
  write (*, '(a,i0)') 'put_window__ ', code

  code = rux_copy_header_keys('d', 'out ')
  r = 1
  n = 1
  code = rux_get_val_headers('d', r, n, rec)
  code = rux_put_val_headers('out ', r, n, rec)
  r = 2
  rvals(1) = 2.5
  code = rux_put_val_by_name('out', r, 'offset   ', n, rvals)
  k = 2
  ivals(1) = 77
  code = rux_put_val_by_index('out   ', r, k, n, ivals)
  write (*, '(a,i0)') 'put ', code
  call rux_3d_close()
end program values_probe
