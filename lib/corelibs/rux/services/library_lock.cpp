// The one lock of the library, for programs that call it from several
// threads.  It is held across fork, so that a child does not inherit it
// taken by a thread the child does not have; the child, alone, starts with
// it free (made anew: it is not the owner the lock remembers).
#include <pthread.h>

#include "ruxlib.h"

namespace {

pthread_mutex_t library_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void lock_for_fork() { ::pthread_mutex_lock(&library_mutex); }
void unlock_after_fork() { ::pthread_mutex_unlock(&library_mutex); }
void renew_in_child() {
  pthread_mutexattr_t recursive;
  ::pthread_mutexattr_init(&recursive);
  ::pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  ::pthread_mutex_init(&library_mutex, &recursive);
  ::pthread_mutexattr_destroy(&recursive);
}

const bool fork_handlers = [] {
  return ::pthread_atfork(lock_for_fork, unlock_after_fork, renew_in_child) == 0;
}();

}  // namespace

extern "C" {

void rux_lock(void) {
  (void)fork_handlers;
  ::pthread_mutex_lock(&library_mutex);
}

void rux_unlock(void) { ::pthread_mutex_unlock(&library_mutex); }

}  // extern "C"
