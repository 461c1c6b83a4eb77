! A Fortran client built against the installed library with pkg-config:
! reads the whole dataset on standard input and prints n1, n2, the first
! sample (in thousandths) and the bytes read.
program first
  implicit none
  integer, external :: fetch, sreed
  integer :: n1, n2, got
  real, allocatable :: v(:)
  call initpar()
  got = fetch('n1', 'd', n1) + fetch('n2', 'd', n2)
  allocate (v(n1 * n2))
  got = sreed('in', v, 4 * n1 * n2)
  write (*, '(a,i0,a,i0,a,i0,a,i0)') 'n1=', n1, ' n2=', n2, ' first=', nint(v(1) * 1000), &
    ' bytes=', got
end program first
