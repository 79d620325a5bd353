# Fails when a file of app/ calls the operating system directly: system calls
# and the C library's POSIX functions belong behind named functions in
# platform/, FileCore or FileOps. A call is `::name(` for any of the names
# below, or a bare `name(` for the names that mean nothing else.
# Run as: cmake -DAPP=<source>/app -P SystemCalls.cmake

cmake_policy(SET CMP0007 NEW)

set(anyway
  open openat openat2 close close_range read write pread pwrite preadv pwritev readv writev lseek
  fstat fstatat stat lstat statx statfs fstatfs statvfs fstatvfs
  rename renameat renameat2 unlink unlinkat mkdir mkdirat mkdtemp mkstemp mkostemp mkfifo mknod rmdir
  link linkat symlink symlinkat readlink readlinkat realpath
  chmod fchmod fchmodat chown fchown lchown fchownat utimensat futimens utimes utime lutimes futimes
  getxattr lgetxattr fgetxattr setxattr lsetxattr fsetxattr listxattr llistxattr flistxattr
  removexattr lremovexattr fremovexattr
  opendir fdopendir readdir closedir dirfd fdopen fileno
  fsync fdatasync sync syncfs ftruncate truncate fallocate posix_fallocate flock lockf
  dup dup2 dup3 pipe pipe2 fcntl ioctl poll ppoll select pselect epoll_create1 epoll_ctl epoll_wait
  mmap munmap madvise sendfile copy_file_range splice
  fork vfork execv execve execvp execvpe execl execlp execle fexecve posix_spawn posix_spawnp
  waitpid waitid wait wait4 kill killpg setsid setpgid getpgid chdir fchdir getcwd umask chroot
  posix_openpt grantpt unlockpt ptsname ptsname_r tcsetattr tcgetattr isatty ttyname
  socket socketpair connect bind listen accept accept4 send recv sendto recvfrom sendmsg recvmsg
  getsockopt setsockopt shutdown getpeername getsockname
  access faccessat euidaccess getuid geteuid getgid getegid getpid getppid setuid seteuid setgid
  getpwuid getpwuid_r getgrgid getgrgid_r getpwnam getpwnam_r
  setenv unsetenv putenv _exit sigaction signal sigprocmask pthread_sigmask
  inotify_init1 inotify_add_watch eventfd signalfd timerfd_create
  name_to_handle_at open_by_handle_at mount umount sysconf getrlimit setrlimit prctl uname
  gettimeofday clock_gettime nanosleep usleep sleep popen system)
# Of those, the ones no Qt class or function of ours is called by.
set(bare
  openat fstat fstatat lstat statx renameat renameat2 unlinkat mkdtemp mkstemp readlink realpath
  fchmod fchown lchown utimensat futimens utimes lgetxattr fgetxattr lsetxattr fsetxattr
  opendir fdopendir readdir closedir fdopen fileno fsync fdatasync ftruncate
  dup2 dup3 pipe2 fcntl ioctl mmap munmap
  fork vfork execv execve execvp posix_spawn posix_spawnp waitpid waitid setsid setpgid getcwd
  posix_openpt grantpt unlockpt ptsname tcsetattr tcgetattr socketpair getsockopt setsockopt
  getuid geteuid getgid getegid getpid getppid getpwuid getgrgid setenv unsetenv _exit
  sysconf gettimeofday clock_gettime)
list(JOIN anyway "|" anyNames)
list(JOIN bare "|" bareNames)
set(call "(^|[^A-Za-z0-9_:])::(${anyNames})[ \t]*\\(|(^|[^A-Za-z0-9_.>:])(${bareNames})[ \t]*\\(")

file(GLOB_RECURSE sources RELATIVE ${APP} ${APP}/*.h ${APP}/*.cpp)
list(SORT sources)
set(faults "")
set(count 0)
foreach(source IN LISTS sources)
  file(STRINGS ${APP}/${source} lines REGEX "${call}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(//|\\*)")
      continue()
    endif()
    string(STRIP "${line}" line)
    string(REPLACE ";" "\\;" line "${line}")
    string(REGEX MATCHALL "${call}" found "${line}")
    list(LENGTH found calls)
    list(APPEND faults "${source}: ${line}")
    math(EXPR count "${count} + ${calls}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} calls of the system in app/ (they belong in platform/, FileCore or FileOps):\n  ${text}")
endif()
message(STATUS "No file of app/ calls the system directly")
