// The one rule for a system call that a signal interrupts (it fails with EINTR): it is made
// again. No handler of this program restarts a call by itself, so that a blocking call returns
// at a signal that ends the run; the program's reads, writes, copies and waits go through here.
#pragma once

#include <cerrno>

namespace fmtio {

inline bool always_resume() { return true; }

// Makes the call until it does not fail with EINTR and gives its result. resume runs before each
// new attempt: there the main thread acts on a signal that ends the run (interrupt.h), and a false
// gives the interrupted result (-1, EINTR) back to the caller.
template <class Call, class Resume = bool (*)()>
auto retry_interrupted(Call call, Resume resume = always_resume) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR || !resume()) return result;
  }
}

}  // namespace fmtio
