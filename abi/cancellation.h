// Holding a thread's cancellation off for a stretch of code that cannot pass its unwinding on:
// a function that promises not to throw (its unwinding would end the process there), or a
// destructor that joins a thread or closes a file (close is a cancellation point, and no
// unwinding may leave a destructor). A cancellation requested meanwhile stays pending and takes
// effect at the thread's next cancellation point after the stretch, so the thread still ends.
// Every library keeps this rule alike, the stand-ins too, which is why it lives here.
#pragma once

#include <pthread.h>

namespace qvapal {

class CancellationDeferred {
  public:
    CancellationDeferred() noexcept { (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationDeferred() { (void)pthread_setcancelstate(previous_, &previous_); }
    CancellationDeferred(const CancellationDeferred&) = delete;
    CancellationDeferred& operator=(const CancellationDeferred&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace qvapal
