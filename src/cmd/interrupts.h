#pragma once

#include <signal.h>

// SIGINT and SIGTERM during a run.
namespace cmd {

// Holds SIGINT and SIGTERM back on the calling thread, and so on every thread it starts, while
// it lives. A run takes one before its validation: the live view's loop, once it runs, takes
// whatever was held and acts on it as on a signal that comes later, so a signal means the same
// however early in the run it comes. A run that ends before its view (a failed validation or
// thumbnail) has ended already: what was held then is dropped, not acted on. The destructor
// puts the mask back as it found it.
class interruptHold {
 public:
  interruptHold();
  ~interruptHold();
  interruptHold(const interruptHold&) = delete;
  interruptHold& operator=(const interruptHold&) = delete;

 private:
  sigset_t saved_{};
};

// Lets SIGINT and SIGTERM act on the calling thread again, with their handlers as they are:
// after the live view, which hands them back, the run can be stopped as any program can.
void letInterruptsThrough();

}  // namespace cmd
