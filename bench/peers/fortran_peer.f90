! Peer of txt2dataset for the benchmark: reads the same five text matrices
! with list-directed input, one read per row, and writes each as big-endian
! float32 in column order, one file per matrix.
! Usage: fortran_peer n1 n2 outdir   (text files under Dat/ in the working directory)
program fortran_peer
  implicit none
  character(len=*), parameter :: inputs(5) = [character(len=24) :: &
       'Dat/wgstack-2DPEF.txt', 'Dat/wgPEF1.txt', 'Dat/wgPEF2.txt', &
       'Dat/wgPEF11.txt', 'Dat/wgPEF12.txt']
  character(len=*), parameter :: outputs(5) = [character(len=8) :: &
       'out', 'file1', 'file2', 'file11', 'file12']
  integer :: n1, n2, i1, k, u, ios
  character(len=4096) :: arg, outdir
  character(len=256) :: msg
  real, allocatable :: a(:,:)

  if (command_argument_count() /= 3) then
     write (0, '(a)') 'usage: fortran_peer n1 n2 outdir'
     stop 2
  end if
  call get_command_argument(1, arg)
  read (arg, *) n1
  call get_command_argument(2, arg)
  read (arg, *) n2
  call get_command_argument(3, outdir)

  ! Like the converter: one matrix, zeroed once, reused for every file.
  allocate (a(max(n1, 0), max(n2, 0)))
  a = 0.0

  do k = 1, size(inputs)
     open (newunit=u, file=trim(inputs(k)), status='old', action='read', &
          iostat=ios, iomsg=msg)
     if (ios /= 0) then
        write (0, '(a)') trim(msg)
        stop 1
     end if
     do i1 = 1, n1
        read (u, *, iostat=ios, iomsg=msg) a(i1, :)
        if (ios /= 0) then
           write (0, '(a,a,i0,a,a)') trim(inputs(k)), ': row ', i1, ': ', trim(msg)
           stop 1
        end if
     end do
     close (u)

     open (newunit=u, file=trim(outdir)//'/'//trim(outputs(k))//'.f4', &
          access='stream', form='unformatted', convert='big_endian', &
          status='replace', action='write', iostat=ios, iomsg=msg)
     if (ios /= 0) then
        write (0, '(a)') trim(msg)
        stop 1
     end if
     write (u) a
     close (u)
  end do
end program fortran_peer
