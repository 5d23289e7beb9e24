#include "cmd/interrupts.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

namespace cmd {
namespace {

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

interruptHold::interruptHold() {
  const sigset_t held = interrupts();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

interruptHold::~interruptHold() {
  // Only ones that are still held and pending: after the view they act as they come.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigset_t drop;
  sigemptyset(&drop);
  for (const int sig : {SIGINT, SIGTERM}) {
    if (sigismember(&mask, sig) == 1 && sigismember(&saved_, sig) == 0) sigaddset(&drop, sig);
  }
  const timespec now{};
  while (sigtimedwait(&drop, nullptr, &now) > 0 || errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void letInterruptsThrough() {
  const sigset_t let = interrupts();
  pthread_sigmask(SIG_UNBLOCK, &let, nullptr);
}

}  // namespace cmd
