! A Fortran client of the lookup, history and service entry points.  Output
! strings are substrings of a guarded buffer: four guard characters on each
! side show whether anything was written past the caller's length.
program history_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function begin_prog_second() bind(c, name='rux_begin_prog__')
      import :: c_int
    end function
    integer(c_int) function prog_stat_second(msg, i, n, isend, msg_len) &
        bind(c, name='rux_prog_stat__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: msg
      integer(c_int) :: i, n, isend
      integer(c_size_t), value :: msg_len
    end function
    integer(c_int) function prog_second(buffer, buffer_len) bind(c, name='rux_prog__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: buffer
      integer(c_size_t), value :: buffer_len
    end function
  end interface
  integer, external :: getch, fetch, hetch, tetch, auxpar, putch, auxputch, putlin, auxputlin
  integer, external :: rux_prog, ruxarg, datapath, rux_begin_prog, rux_prog_stat
  character(len=4), parameter :: nul4 = char(0)//char(0)//char(0)//char(0)
  character(len=16) :: buf
  character(len=40) :: path
  character(len=12) :: mode
  integer :: n1, n2, k, found, ierr, i, n, isend
  real :: o1

  call initpar()

  ! Lookups: numbers by address, strings blank-padded within their length.
  n1 = -1
  found = getch('n1', 'i', n1)
  write (*, '(a,i0,1x,i0)') 'getch n1 ', n1, found
  buf = '<<<<xxxxxxxx>>>>'
  found = getch('title', 's', buf(5:12))
  write (*, '(a,a,1x,i0)') 'getch title ', buf, found
  n1 = -1
  found = getch(nul4, 'i', n1)
  write (*, '(a,i0,1x,i0)') 'getch no name ', n1, found

  n1 = -1
  n2 = -1
  found = fetch('n1', 'i', n1)
  ierr = fetch('n2', 'i', n2)
  write (*, '(a,i0,1x,i0,1x,i0,1x,i0)') 'fetch ', n1, found, n2, ierr
  buf = '<<<<xxxxxxxx>>>>'
  found = hetch('label', 's', buf(5:12))
  write (*, '(a,a,1x,i0)') 'hetch label ', buf, found
  buf = '<<<<xxxxxxxx>>>>'
  found = hetch('word', 's', buf(5:12))
  write (*, '(a,a,1x,i0)') 'hetch word ', buf, found
  n1 = -1
  found = hetch(nul4//'n1', 'i', n1)
  write (*, '(a,i0,1x,i0)') 'hetch no name ', n1, found
  o1 = 0.0
  found = tetch('o1', 'r', o1)
  write (*, '(a,f5.2,1x,i0)') 'tetch o1 ', o1, found

  ! auxpar writes the found text NUL-terminated into the buffer as it is.
  buf = '<<<<xxxxxxxx>>>>'
  found = auxpar('t', 's', buf(5:12), 'aux  ')
  do i = 1, 16
    if (buf(i:i) == char(0)) buf(i:i) = '0'
  end do
  write (*, '(a,a,1x,i0)') 'auxpar t ', buf, found
  k = -1
  found = auxpar('k', 'i', k, 'aux')
  write (*, '(a,i0,1x,i0)') 'auxpar k ', k, found

  ! History writers: out's history goes where head= says, log to its file.
  n1 = 100
  o1 = 0.5
  ierr = putch('n1  ', 'i', n1)
  ierr = putch('o1', 'r   ', o1)
  ierr = putch('name', 's', 'my file   ')
  ierr = putlin('a free line   ')
  ierr = auxputch('t', 's', 'two words   ', 'log   ')
  k = 7
  ierr = auxputch('k', 'i', k, 'log   ')
  ierr = auxputlin('log', 'a line of its own   ')

  ! Output strings copied back blank-padded, cut at the caller's length.
  buf = '<<<<xxxxxxxx>>>>'
  ierr = rux_prog(buf(5:12))
  write (*, '(a,a,1x,i0)') 'rux_prog ', buf, ierr
  buf = '<<<<xxxxxxxx>>>>'
  ierr = prog_second(buf(5:), 8_c_size_t)
  write (*, '(a,a,1x,i0)') 'rux_prog__ ', buf, ierr
  buf = '<<<<xxxxxxxx>>>>'
  ierr = ruxarg(1, buf(5:12))
  write (*, '(a,a,1x,i0)') 'ruxarg 1 ', buf, ierr
  buf = '<<<<xxxxxxxx>>>>'
  ierr = ruxarg(99, buf(5:12))
  write (*, '(a,a,1x,i0)') 'ruxarg 99 ', buf, ierr
  path = ''
  n = datapath(path)
  write (*, '(a,a,a,i0)') 'datapath [', trim(path), '] ', n

  ! Job status under both names: without a controller nothing is sent.
  ierr = rux_begin_prog()
  write (*, '(a,i0,1x,i0)') 'begin ', ierr, begin_prog_second()
  i = 3
  n = 10
  isend = 0
  flush (6)
  ierr = rux_prog_stat('step one   ', i, n, isend)
  i = 4
  k = prog_stat_second('step two   ', i, n, isend, 11_c_size_t)
  write (*, '(a,i0,1x,i0)') 'prog_stat ', ierr, k

  mode = ''
  found = getch('mode', 's', mode)
  if (mode == 'fatal') then
    flush (6)
    call ruxerr('stopped from fortran      ')
  end if
  write (*, '(a)') 'done'
end program history_probe
