// The program that runs sessions_open_at_exit.cpp built as a shared library (QV_STEPS_IN_LIBRARY).
// It is linked to that library before the public library, so that the library's constructor, and
// the first calls into the driver it makes, come before this program starts.
#include <unistd.h>

extern "C" int sessionsOpenAtExitMain(int argc, char** argv);

namespace {
pid_t mainProcess = getpid();
}  // namespace

// As in sessions_open_at_exit.cpp: a forked child's check at exit would see the blocks that the
// threads of its parent held as leaked.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return getpid() != mainProcess ? 1 : 0;
}

int main(int argc, char** argv) {
    return sessionsOpenAtExitMain(argc, argv);
}
