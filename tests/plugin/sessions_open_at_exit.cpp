// A program that ends while it still uses the driver, as test programs do: with sessions left
// open, with threads still calling, with exit handlers and static objects of its own that use
// the driver, or with a forked child that calls exit. It is run by sessions_open_at_exit_test,
// which checks that the process ends with the program's own status and prints nothing.
//
//     sessions_open_at_exit <steps> <return|exit|quick_exit|_exit|thread_exit> <status>
//
// Steps, one letter each, in order; those before a '/' run in a constructor of the program,
// before main:
//     i  open one session over channels of two simulated instruments ("SimA/0-1,SimB/0")
//     j  open one session over a single channel ("SimA/0")
//     o  open an ordinary session on a simulated instrument ("SimC", all channels)
//     c  close the session opened last that is still open
//     f  fail an opening (a model the instrument does not know) and leave its error unread
//     F  fail an opening and read its error
//     b  start a thread that configures and measures the session opened last, without end
//     B  the same for every session open, one thread each
//     r  start a thread that opens, uses and closes ordinary sessions, without end (the step
//        waits for its first session, so that the plug-ins are loaded before the program ends:
//        a library loaded while the process ends has the initialisers of libraries that
//        already ran their finalisers run again)
//     R  the same with sessions over independent channels
//     l  start a thread that opens, uses and closes ordinary sessions without end, and go on at
//        once: its first opening, which loads the plug-in, races the end of the program
//     L  the same with sessions over independent channels
//     w  wait 50 ms
//     v  wait between 0 and 30 ms, a time that differs from run to run
//     a  register an exit handler that finishes the program's work
//     S  arm the program's object made before main: its destructor finishes the work
//     t  make a static object now (a function-local one) whose destructor finishes the work
//     k  fork 25 children one after the other; each calls exit(0) at once
//     u  give the public library back to the loader (only when it was loaded at run time)
// Finishing the work, as a program that turns its supplies' outputs off at exit: read the
// error of calls without a session (the failed opening's when it was left unread, none
// otherwise), switch off the output of every session still open and close it. The first
// finisher closes the sessions; later ones find none open. A forked child finishes nothing.
// The endings: return from main, exit, quick_exit and _exit with the status, or exit called
// by another thread while main waits.
//
// Built three times: linked to the public library; (QV_LOAD_AT_RUN_TIME) loading it with dlopen
// from QV_LIBQVAMPORA_PATH at the first step that needs it; and (QV_STEPS_IN_LIBRARY) as a
// shared library linked to the public library, which a program linked to both in that order
// (sessions_open_at_exit_main.cpp) runs, so that the steps before a '/' run in the constructor of
// that library, before the program has started. A step or finisher that fails prints what failed
// and ends with 90; a forked child that hangs or fails, with 93.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qvAmpora.h"

#ifdef QV_LOAD_AT_RUN_TIME
#include <dlfcn.h>
#endif

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr const char* kUnknownModel = "Simulate=1,DriverSetup=Model:NOPE";
constexpr int kFailed = 90;
constexpr int kChildFailed = 93;
// Forks among the busy threads' calls, each run: the windows inside a call are staged by the fork
// tests of their own; here every fork is one more chance that a child's exit meets what a call left.
constexpr int kChildren = 10;
constexpr int kChildDeadlineMs = 10000;

// Plain pointers, so that nothing of the program's own is destroyed at exit but its finisher.
struct Driver {
    decltype(&qvAmpora_InitializeWithIndependentChannels) openIndependent;
    decltype(&qvAmpora_InitializeWithChannels) openChannels;
    decltype(&qvAmpora_close) close;
    decltype(&qvAmpora_GetError) getError;
    decltype(&qvAmpora_ConfigureVoltageLevel) configureVoltage;
    decltype(&qvAmpora_ConfigureOutputEnabled) configureOutput;
    decltype(&qvAmpora_Measure) measure;
};
Driver driver;
bool bound;
#ifdef QV_LOAD_AT_RUN_TIME
void* library;
#endif

struct OpenSession {
    ViSession vi;
    const char* channel;  // one channel to measure
};
// Touched by the thread that runs the steps and by the finishers only.
OpenSession sessions[32];
int openCount;
bool unreadFailure;
pid_t mainProcess;

int fail(const char* what, long status) {
    std::fprintf(stderr, "%s failed: %lx\n", what, status);
    return kFailed;
}

#ifdef QV_LOAD_AT_RUN_TIME
template <typename F>
void lookUp(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
}
#endif

bool bind() {
    if (bound) {
        return true;
    }
#ifdef QV_LOAD_AT_RUN_TIME
    library = dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    lookUp(driver.openIndependent, "qvAmpora_InitializeWithIndependentChannels");
    lookUp(driver.openChannels, "qvAmpora_InitializeWithChannels");
    lookUp(driver.close, "qvAmpora_close");
    lookUp(driver.getError, "qvAmpora_GetError");
    lookUp(driver.configureVoltage, "qvAmpora_ConfigureVoltageLevel");
    lookUp(driver.configureOutput, "qvAmpora_ConfigureOutputEnabled");
    lookUp(driver.measure, "qvAmpora_Measure");
#else
    driver = Driver{qvAmpora_InitializeWithIndependentChannels,
                    qvAmpora_InitializeWithChannels,
                    qvAmpora_close,
                    qvAmpora_GetError,
                    qvAmpora_ConfigureVoltageLevel,
                    qvAmpora_ConfigureOutputEnabled,
                    qvAmpora_Measure};
#endif
    bound = driver.openIndependent != nullptr && driver.openChannels != nullptr && driver.close != nullptr &&
            driver.getError != nullptr && driver.configureVoltage != nullptr &&
            driver.configureOutput != nullptr && driver.measure != nullptr;
    return bound;
}

[[noreturn]] void finisherFailed(const char* what, long status) {
    std::fprintf(stderr, "at exit: %s failed: %lx\n", what, status);
    std::fflush(stderr);
    _exit(kFailed);
}

void finish() {
    if (getpid() != mainProcess || !bound) {
        return;
    }
    ViStatus code = 0;
    char description[1024] = "";
    const ViStatus read = driver.getError(0, &code, sizeof description, description);
    if (read != 0) {
        finisherFailed("GetError", read);
    }
    if (unreadFailure ? code >= 0 || description[0] == '\0' : code != 0) {
        finisherFailed("the error of the failed opening", code);
    }
    unreadFailure = false;
    while (openCount > 0) {
        const OpenSession open = sessions[--openCount];
        const ViStatus off = driver.configureOutput(open.vi, "", VI_FALSE);
        if (off != 0) {
            finisherFailed("switching the output off", off);
        }
        const ViStatus closed = driver.close(open.vi);
        if (closed != 0) {
            finisherFailed("close", closed);
        }
    }
}

struct Finisher {
    bool armed = false;
    ~Finisher() {
        if (armed) {
            finish();
        }
    }
};

// Made before main, and so before the library when that is loaded at run time.
Finisher finisherMadeBeforeMain;

void useWithoutEnd(ViSession vi, const char* channel) {
    for (;;) {
        ViReal64 value = 0.0;
        driver.configureVoltage(vi, "", 1.5);
        driver.measure(vi, channel, 1, &value);
        std::this_thread::yield();
    }
}

std::atomic<int> churning{0};

void openAndCloseWithoutEnd(bool independent) {
    for (bool first = true;; first = false) {
        ViSession vi = 0;
        const ViStatus opened = independent
                                    ? driver.openIndependent("SimA/0-1,SimB/0", VI_FALSE, kOptions, &vi)
                                    : driver.openChannels("SimD", "", VI_FALSE, kOptions, &vi);
        if (opened == 0) {
            ViReal64 value = 0.0;
            driver.configureVoltage(vi, "", 2.0);
            driver.measure(vi, independent ? "SimB/0" : "0", 1, &value);
            driver.close(vi);
        }
        if (first) {
            churning.fetch_add(1);
        }
    }
}

int openSession(const char* step) {
    ViSession vi = 0;
    ViStatus status = 0;
    const char* channel = "SimA/0";
    switch (*step) {
        case 'i':
            status = driver.openIndependent("SimA/0-1,SimB/0", VI_FALSE, kOptions, &vi);
            break;
        case 'j':
            status = driver.openIndependent("SimA/0", VI_FALSE, kOptions, &vi);
            break;
        default:
            status = driver.openChannels("SimC", "", VI_FALSE, kOptions, &vi);
            channel = "0";
            break;
    }
    if (status != 0 || vi == 0) {
        return fail("open", status);
    }
    if (openCount == static_cast<int>(sizeof sessions / sizeof sessions[0])) {
        return fail("too many sessions", openCount);
    }
    sessions[openCount++] = OpenSession{vi, channel};
    return 0;
}

int failOpening(bool read) {
    ViSession vi = 0;
    const ViStatus status = driver.openChannels("SimE", "", VI_FALSE, kUnknownModel, &vi);
    if (status >= 0) {
        return fail("the opening that must fail", status);
    }
    unreadFailure = !read;
    if (read) {
        ViStatus code = 0;
        char description[1024] = "";
        const ViStatus got = driver.getError(0, &code, sizeof description, description);
        if (got != 0 || code != status) {
            return fail("reading the failed opening's error", code);
        }
    }
    return 0;
}

// Forks children that call exit while the other threads go on; each must end, at once.
int forkChildren() {
    for (int n = 0; n < kChildren; ++n) {
        const pid_t child = fork();
        if (child < 0) {
            return fail("fork", errno);
        }
        if (child == 0) {
            std::exit(0);
        }
        // By the clock, not by turns: on a loaded machine each sleep lasts longer than asked, and
        // counted turns would let a hung child outlast the runner's deadline without a word.
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildDeadlineMs);
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            usleep(1000);
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            std::fprintf(stderr, "forked child %d of %d hung in exit\n", n + 1, kChildren);
            return kChildFailed;
        }
        if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "forked child %d of %d ended with %x\n", n + 1, kChildren, status);
            return kChildFailed;
        }
    }
    return 0;
}

int runSteps(const char* step, const char* end) {
    for (; step != end; ++step) {
        if (std::strchr("ijocfFbBrRlLk", *step) != nullptr && !bind()) {
            return fail("binding the driver", 0);
        }
        int failed = 0;
        switch (*step) {
            case 'i':
            case 'j':
            case 'o':
                failed = openSession(step);
                break;
            case 'c':
                if (openCount == 0) {
                    return fail("close of nothing", 0);
                }
                if (const ViStatus closed = driver.close(sessions[--openCount].vi); closed != 0) {
                    return fail("close", closed);
                }
                break;
            case 'f':
            case 'F':
                failed = failOpening(*step == 'F');
                break;
            case 'b':
            case 'B':
                if (openCount == 0) {
                    return fail("busy thread without a session", 0);
                }
                for (int k = *step == 'B' ? 0 : openCount - 1; k < openCount; ++k) {
                    std::thread(useWithoutEnd, sessions[k].vi, sessions[k].channel).detach();
                }
                break;
            case 'r':
            case 'R': {
                const int before = churning.load();
                std::thread(openAndCloseWithoutEnd, *step == 'R').detach();
                while (churning.load() == before) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                break;
            }
            case 'l':
            case 'L':
                std::thread(openAndCloseWithoutEnd, *step == 'L').detach();
                break;
            case 'w':
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                break;
            case 'v':
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::chrono::steady_clock::now().time_since_epoch().count() / 1000 % 30000));
                break;
            case 'a':
                if (std::atexit(finish) != 0) {
                    return fail("atexit", 0);
                }
                break;
            case 'S':
                finisherMadeBeforeMain.armed = true;
                break;
            case 't': {
                static Finisher madeNow;
                madeNow.armed = true;
                break;
            }
            case 'k':
                failed = forkChildren();
                break;
            case 'u':
#ifdef QV_LOAD_AT_RUN_TIME
                if (dlclose(library) != 0) {
                    return fail("dlclose", 0);
                }
#endif
                break;
            default:
                return fail("unknown step", *step);
        }
        if (failed != 0) {
            return failed;
        }
    }
    return 0;
}

// Runs the steps before a '/' before main.
__attribute__((constructor)) void runStepsBeforeMain(int argc, char** argv, char** /*environment*/) {
    mainProcess = getpid();
    if (argc == 4) {
        if (const char* slash = std::strchr(argv[1], '/')) {
            if (const int failed = runSteps(argv[1], slash)) {
                std::fflush(stderr);
                _exit(failed);
            }
        }
    }
}

}  // namespace

#ifndef QV_STEPS_IN_LIBRARY
// Asked by LeakSanitizer (when the program runs under it) before its check at exit. A forked
// child has none of the other threads of its parent, so the blocks those threads held on their
// stacks in the middle of a call would read as leaked there.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return getpid() != mainProcess ? 1 : 0;
}

int main(int argc, char** argv) {
#else
extern "C" __attribute__((visibility("default"))) int sessionsOpenAtExitMain(int argc, char** argv) {
#endif
    if (argc != 4) {
        return fail("start", argc);
    }
    const char* steps = argv[1];
    if (const char* slash = std::strchr(steps, '/')) {
        steps = slash + 1;
    }
    if (const int failed = runSteps(steps, steps + std::strlen(steps))) {
        return failed;
    }
    const int status = std::atoi(argv[3]);
    const char* ending = argv[2];
    if (std::strcmp(ending, "exit") == 0) {
        std::exit(status);
    }
    if (std::strcmp(ending, "quick_exit") == 0) {
        std::quick_exit(status);
    }
    if (std::strcmp(ending, "_exit") == 0) {
        _exit(status);
    }
    if (std::strcmp(ending, "thread_exit") == 0) {
        std::thread([status] { std::exit(status); }).detach();
        for (;;) {
            pause();
        }
    }
    return status;
}
