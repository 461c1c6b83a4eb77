! A Fortran client built against the installed library with pkg-config:
! prints n1, n2 and the first sample (in thousandths) of the dataset on
! standard input.
program first
  implicit none
  integer, external :: fetch, sreed
  integer :: n1, n2, got
  real :: v
  call initpar()
  got = fetch('n1', 'd', n1) + fetch('n2', 'd', n2)
  got = sreed('in', v, 4)
  write (*, '(a,i0,a,i0,a,i0,a,i0)') 'n1=', n1, ' n2=', n2, ' first=', nint(v * 1000), &
    ' bytes=', got
end program first
