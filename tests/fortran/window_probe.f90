! A Fortran client of the window entry points: writes a 4 x 3 cube of reals,
! overwrites two windows of it (one through each name of the writer), then
! reads it back whole and a window of it (one through each name of the
! reader); then grows a dataset by two traces and snaps to a missing one,
! printing each result on one line.
program window_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function srite_window_second(tag, ndim, ncube, nwind, fwind, jwind, esize, &
        values, tag_len) bind(c, name='srite_window__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag
      integer(c_int) :: ndim, ncube(*), nwind(*), fwind(*), jwind(*), esize
      real :: values(*)
      integer(c_size_t), value :: tag_len
    end function
    integer(c_int) function sreed_window_second(tag, ndim, ncube, nwind, fwind, jwind, esize, &
        values, tag_len) bind(c, name='sreed_window__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag
      integer(c_int) :: ndim, ncube(*), nwind(*), fwind(*), jwind(*), esize
      real :: values(*)
      integer(c_size_t), value :: tag_len
    end function
  end interface
  integer, external :: auxout, auxin, auxclose, srite, srite_window, sreed_window, slice, snap
  character(len=8) :: grow
  real :: a(12), w(4), b(12)
  integer :: fd, n, i

  call initpar()
  a = (/ (real(i), i = 1, 12) /)
  w = (/ -1.0, -2.0, -3.0, -4.0 /)

  fd = auxout('cube')
  write (*, '(a,i0)') 'srite ', srite('cube', a, 48)
  ! Every second element of the first axis from 1, both of the second from 1.
  write (*, '(a,i0)') 'srite_window ', &
      srite_window('cube  ', 2, (/ 4, 3 /), (/ 2, 2 /), (/ 1, 1 /), (/ 2, 1 /), 4, w)
  write (*, '(a,i0)') 'srite_window__ ', srite_window_second('cube', 2, (/ 4, 3 /), &
      (/ 1, 1 /), (/ 0, 2 /), (/ 1, 1 /), 4, (/ 100.0 /), 4_c_size_t)
  n = auxclose('cube')

  fd = auxin('cube')
  b = 0
  n = sreed_window_second('cube  ', 2, (/ 4, 3 /), (/ 4, 3 /), (/ 0, 0 /), (/ 1, 1 /), 4, b, &
      6_c_size_t)
  write (*, '(a,i0,a,12(1x,i0))') 'sreed_window__ ', n, ':', nint(b)
  b = 0
  n = sreed_window('cube', 2, (/ 4, 3 /), (/ 2, 2 /), (/ 1, 1 /), (/ 2, 1 /), 4, b)
  write (*, '(a,i0,a,4(1x,i0))') 'sreed_window ', n, ':', nint(b(1:4))
  ! The last element of the first axis is one too far: refused.
  n = sreed_window('cube', 2, (/ 4, 3 /), (/ 2, 1 /), (/ 2, 0 /), (/ 2, 1 /), 4, b)
  write (*, '(a,i0)') 'sreed_window beyond ', n

  ! Two traces of three reals: n1 given as 3, then as 1 with n2 = 3.
  grow = 'grow'
  n = slice(grow, 4, 3, 1, a)
  write (*, '(a,i0,a,a,a)') 'slice ', n, ' [', grow, ']'
  write (*, '(a,i0)') 'slice ', slice(grow, 4, 1, 3, a(4:6))
  write (*, '(a,i0)') 'snap ', snap('nothere', 3, 1, a)
end program
