// A library whose destructor closes a session, as a program's own plug-in may when it is
// unloaded: the thread that unloads it with dlclose holds the loader's lock for the whole
// destructor, and the close waits there for the session's lock. The unloading program names the
// session with qvtest_closeAtUnload and learns the close's status through
// qvtest_closedAtUnload, when it defines that.
#include "qvAmpora.h"

extern "C" void qvtest_closedAtUnload(ViStatus status) __attribute__((weak));

namespace {

ViSession gSession = 0;

__attribute__((destructor)) void closeAtUnload() {
    if (gSession == 0) {
        return;
    }
    const ViStatus closed = qvAmpora_close(gSession);
    if (qvtest_closedAtUnload != nullptr) {
        qvtest_closedAtUnload(closed);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void qvtest_closeAtUnload(ViSession vi) {
    gSession = vi;
}
