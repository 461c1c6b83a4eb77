! A Fortran client of the library's binding entry points: every argument by
! reference, character lengths passed hidden after the other arguments.
program binding_probe
  implicit none
  integer, external :: getch, getch_cap, rux_prog, ruxarg, ruxwarn, getch_add_string
  integer :: n1, found, ierr, i
  real :: o1
  real :: list(4)
  character(len=8) :: title
  character(len=4) :: short
  character(len=12) :: mode
  character(len=20) :: prog
  character(len=6) :: arg

  call initpar()

  n1 = -1
  found = getch('n1', 'i', n1)
  write (*, '(a,i0,a,i0)') 'n1 ', n1, ' found ', found

  o1 = 0.0
  found = getch('o1 origin', 'r', o1)
  write (*, '(a,f6.2,a,i0)') 'o1 ', o1, ' found ', found

  list = 0.0
  found = getch_cap('list', 'r', list, 4)
  write (*, '(a,4f5.1,a,i0)') 'list', list, ' found ', found

  title = 'xxxxxxxx'
  found = getch('title', 's', title)
  write (*, '(a,a,a,i0)') 'title [', title, '] found ', found

  short = 'keep'
  found = getch('absent', 's', short)
  write (*, '(a,a,a,i0)') 'absent [', short, '] found ', found

  prog = ''
  ierr = rux_prog(prog)
  write (*, '(a,a,a,i0)') 'prog [', trim(prog), '] ', ierr

  arg = '??????'
  ierr = ruxarg(1, arg)
  write (*, '(a,a,a,i0)') 'arg1 [', arg, '] ', ierr
  ierr = ruxarg(99, arg)
  write (*, '(a,i0)') 'arg99 ', ierr

  ierr = getch_add_string('n1=7')
  found = getch('n1', 'i', n1)
  write (*, '(a,i0)') 'added n1 ', n1

  i = 3
  ierr = ruxwarn(i, 'a warning from fortran   ')
  write (*, '(a,i0)') 'warn returned ', ierr
  flush (6)

  mode = ''
  found = getch('mode', 's', mode)
  if (mode == 'fatal') then
    call ruxerr('stopped from fortran      ')
  else if (mode == 'exit') then
    i = 9
    call exit(i)
  end if
  write (*, '(a)') 'done'
end program binding_probe
