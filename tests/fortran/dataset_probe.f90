! A Fortran client of the auxiliary-dataset and positioning entry points:
! writes a small dataset, closes it, opens it again as input, moves about in
! its data and reports each result on one line.  Output strings sit in a
! guarded buffer: four guard characters on each side show whether anything
! was written past the caller's length.
program dataset_probe
  use iso_c_binding, only: c_char, c_int, c_size_t
  implicit none
  interface
    integer(c_int) function sseek_block_second(tag, offset, block, whence, tag_len) &
        bind(c, name='sseek_block__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag
      integer(c_int) :: offset, block, whence
      integer(c_size_t), value :: tag_len
    end function
    integer(c_int) function aux_unlink_second(tag, tag_len) bind(c, name='aux_unlink__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: tag
      integer(c_size_t), value :: tag_len
    end function
    integer(c_int) function copy_history_second(from, to, from_len, to_len) &
        bind(c, name='copy_history__')
      import :: c_char, c_int, c_size_t
      character(kind=c_char), dimension(*) :: from, to
      integer(c_size_t), value :: from_len, to_len
    end function
  end interface
  integer, external :: auxout, auxin, auxclose, tag_exists, srite, sreed, sseek, sseekable
  integer, external :: sseek_block, file_position, make_unpipe
  integer, external :: auxscr, auxtmp, auxinout, auxsocketout
  real :: a(6), b(2)
  character(len=16) :: buf
  integer :: fd, n, k, blocks, remainder, nsize, i
  logical :: there

  call initpar()
  a = (/ 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 /)

  fd = auxout('grid   ')
  write (*, '(a,l1)') 'auxout stream ', fd >= 0
  n = srite('grid', a, 24)
  write (*, '(a,i0)') 'srite ', n
  write (*, '(a,i0)') 'auxclose ', auxclose('grid  ')
  write (*, '(a,i0,1x,i0)') 'tag_exists ', tag_exists('grid'), tag_exists('nothere')

  fd = auxin('grid')
  write (*, '(a,l1)') 'auxin stream ', fd >= 0
  write (*, '(a,i0)') 'sseekable ', sseekable('grid')
  k = sseek('grid', 8, 0)
  n = sreed('grid', b, 8)
  write (*, '(a,i0,1x,i0,2(1x,f3.1))') 'sseek ', k, n, b
  k = sseek_block('grid  ', 1, 8, 0)
  write (*, '(a,i0,1x,i0)') 'sseek_block ', k, sseek_block_second('grid', 0, 8, 1, 4_c_size_t)
  n = sreed('grid', b, 4)
  write (*, '(a,i0,1x,i0,1x,i0)') 'file_position ', file_position('grid', 8, blocks, remainder), &
      blocks, remainder
  write (*, '(a,i0)') 'make_unpipe ', make_unpipe('grid')

  ! The history begins with its two empty lines: newlines shown as '/'.
  ! Places beyond the characters copied keep the caller's text.
  buf = '<<<<xxxxxxxx>>>>'
  call grab_history('grid', buf(5:12), 2, nsize)
  do i = 1, 16
    if (buf(i:i) == char(10)) buf(i:i) = '/'
  end do
  write (*, '(a,a,1x,i0)') 'grab_history ', buf, nsize
  buf = '<<<<xxxxxxxx>>>>'
  call grab_history('grid', buf(5:12), 100, nsize)
  write (*, '(a,a,1x,i0)') 'grab_history long ', buf(1:4)//buf(13:16), nsize

  write (*, '(a,i0)') 'aux_unlink__ ', aux_unlink_second('grid  ', 6_c_size_t)
  inquire (file='grid', exist=there)
  write (*, '(a,l1)') 'history left ', there

  write (*, '(a,i0)') 'copy_history__ ', copy_history_second('in', 'copy', 2_c_size_t, 4_c_size_t)
  write (*, '(a,i0)') 'auxclose copy ', auxclose('copy')

  ! Scratch, temporary, in-out and socket-output datasets.
  fd = auxscr('work')
  write (*, '(a,l1)') 'auxscr stream ', fd >= 0
  n = srite('work', a, 24)
  k = sseek('work', 4, 0)
  n = sreed('work', b, 8)
  write (*, '(a,i0,1x,i0,2(1x,f3.1))') 'scratch ', k, n, b
  fd = auxtmp('gone')
  write (*, '(a,l1)') 'auxtmp stream ', fd >= 0
  fd = auxinout('upd')
  write (*, '(a,l1,1x,i0)') 'auxinout stream ', fd >= 0, srite('upd', a, 8)
  write (*, '(a,i0)') 'auxsocketout ', auxsocketout('served')
end program
