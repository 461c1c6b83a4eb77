! scale: the first program in Fortran.  Reads the dataset on standard
! input trace by trace, multiplies every sample by factor= (default 2) and
! writes it on standard output:
!
!   txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | ./scale factor=3 | datasetinfo
!
! Build:  gfortran -o scale scale.f90 $(pkg-config --libs rux) -fallow-argument-mismatch
program scale
  implicit none
  integer, external :: hetch, getch, putch, sreed, srite, hclose
  integer :: n1, n2, j, got
  real :: factor
  real, allocatable :: trace(:)
  call initpar()
  n2 = 1
  factor = 2
  if (hetch('n1', 'd', n1) /= 1) call erexit('scale: the input dataset has no n1')
  got = hetch('n2', 'd', n2)
  got = getch('factor', 'f', factor)
  got = putch('factor', 'f', factor)
  allocate (trace(n1))
  do j = 1, n2
    if (sreed('in', trace, 4 * n1) /= 4 * n1) call erexit('scale: the data are short')
    trace = trace * factor
    got = srite('out', trace, 4 * n1)
  end do
  got = hclose()
end program scale
