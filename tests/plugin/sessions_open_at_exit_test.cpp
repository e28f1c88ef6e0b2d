// A program may end any way it likes while it still uses the driver: with sessions of both
// kinds open, with threads still calling or opening and closing sessions, with exit handlers
// and static objects of its own that read errors, switch outputs off and close sessions
// (registered or made before or after the driver was loaded and the first session opened), or
// with forked children that call exit. It ends with its own status and prints nothing,
// however it ends and however it loaded the driver. Each case runs the program of
// sessions_open_at_exit.cpp as a process of its own, several times: an ending that races
// with a running call goes wrong in some runs only.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Ending {
    const char* name;
    bool loadedAtRunTime;
    const char* steps;
    const char* how;
    int status;
    int runs = 1;
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.steps << " " << e.how << " " << e.status;
}

struct Outcome {
    int waitStatus = 0;
    std::string output;
    bool hung = false;
};

// A program that has not ended by then hangs.
constexpr auto kDeadline = std::chrono::seconds(120);

// The plug-ins are found by their bare file names, as in an installed driver.
std::string libraryPath() {
    std::string path = QV_PLUGIN_DIRS;
    if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) {
        path += ":";
        path += inherited;
    }
    return path;
}

// Runs the program; stdout and stderr come back together. A program that outlives the
// deadline is killed.
Outcome run(const Ending& e) {
    Outcome outcome;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return outcome;
    }
    const std::string program = e.loadedAtRunTime ? QV_PROGRAM_LOADING : QV_PROGRAM_LINKED;
    const std::string status = std::to_string(e.status);
    std::vector<std::string> environment{"LD_LIBRARY_PATH=" + libraryPath()};
    for (char** v = environ; *v != nullptr; ++v) {
        if (std::string(*v).rfind("LD_LIBRARY_PATH=", 0) != 0) {
            environment.emplace_back(*v);
        }
    }
    std::vector<char*> envp;
    for (std::string& v : environment) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(e.steps),
                            const_cast<char*>(e.how), const_cast<char*>(status.c_str()), nullptr};

    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    // The pipe closes when the program and every child it forked have ended.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            outcome.hung = true;
            kill(child, SIGKILL);
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            outcome.output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    EXPECT_EQ(waitpid(child, &outcome.waitStatus, 0), child);
    return outcome;
}

class SessionsOpenAtExit : public testing::TestWithParam<Ending> {};

TEST_P(SessionsOpenAtExit, TheProcessEndsWithItsOwnStatusAndPrintsNothing) {
    const Ending& e = GetParam();
    for (int k = 1; k <= e.runs; ++k) {
        SCOPED_TRACE("run " + std::to_string(k) + " of " + std::to_string(e.runs));
        const Outcome outcome = run(e);
        ASSERT_FALSE(outcome.hung) << "still running after the deadline; output:\n" << outcome.output;
        ASSERT_TRUE(WIFEXITED(outcome.waitStatus))
            << "ended by signal " << (WIFSIGNALED(outcome.waitStatus) ? WTERMSIG(outcome.waitStatus) : 0)
            << "; output:\n"
            << outcome.output;
        ASSERT_EQ(WEXITSTATUS(outcome.waitStatus), e.status) << outcome.output;
        ASSERT_EQ(outcome.output, "");
    }
}

// The steps are those of sessions_open_at_exit.cpp. i: "SimA/0-1,SimB/0" over independent
// channels; j: "SimA/0" over independent channels; o: an ordinary session; c: close the session
// opened last; f/F: a failed opening whose error is left unread/read; b: a thread busy on the
// session opened last; r/R: a thread opening and closing ordinary/independent-channels
// sessions; w: 50 ms; a: an exit handler that reads the error, switches outputs off and
// closes the sessions; S: the same in the destructor of an object made before main; t: of a
// static object made at this step; before '/': steps run in a constructor of the program;
// k: 25 forked children calling exit; u: dlclose the public library.
const Ending kEndings[] = {
    {"IndependentChannelsReturn", false, "i", "return", 0},
    {"OneChannelReturn", false, "j", "return", 0},
    {"OrdinaryReturn", false, "o", "return", 0},
    {"NothingOpenExit", false, "", "exit", 4},
    {"IndependentChannelsExit", false, "i", "exit", 3},
    {"OrdinaryThenIndependentExit", false, "oij", "exit", 5},
    {"IndependentThenOrdinaryReturn", false, "joi", "return", 6},
    {"SeveralOfEachReturn", false, "iojoio", "return", 7},
    {"SomeClosedFirstExit", false, "iojcic", "exit", 8},
    {"AllClosedReturn", false, "iocc", "return", 9},
    {"LoadedAtRunTimeReturn", true, "oij", "return", 10},
    {"LoadedAtRunTimeExit", true, "ji", "exit", 11},
    {"LoadedAtRunTimeGivenBackExit", true, "iou", "exit", 12},
    {"LoadedAtRunTimeGivenBackReturn", true, "ju", "return", 0},

    // Calls still running, sessions opened and closed on other threads.
    {"BusyIndependentChannelsReturn", false, "ibw", "return", 8, 8},
    {"BusyOrdinaryReturn", false, "obw", "return", 9, 8},
    {"BusyBothKindsExit", false, "ibjbobw", "exit", 10, 8},
    {"BusyBothKindsExitFromAnotherThread", false, "ibobw", "thread_exit", 11, 8},
    {"OpeningAndClosingReturn", false, "iobbrRw", "return", 12, 8},
    {"OpeningAndClosingExit", false, "rRrRw", "exit", 13, 8},
    {"BusyQuickExit", false, "ibobrRw", "quick_exit", 14, 4},
    {"BusyUnderscoreExit", false, "ibobrRw", "_exit", 15, 4},
    {"LoadedAtRunTimeBusyReturn", true, "ibobw", "return", 16, 8},
    {"LoadedAtRunTimeOpeningAndClosingExit", true, "obrRw", "exit", 17, 8},

    // Exit handlers registered before and after the first opening.
    {"HandlerBeforeFirstOpeningReturn", false, "aio", "return", 20, 3},
    {"HandlerBeforeOpeningFailureUnreadReturn", false, "aif", "return", 4, 3},
    {"HandlerBeforeOpeningFailureReadExit", false, "aoFi", "exit", 21, 3},
    {"HandlerAfterOpeningFailureUnreadReturn", false, "iofa", "return", 22, 3},
    {"HandlerAfterOpeningFailureReadExit", false, "iFa", "exit", 23, 3},
    {"HandlersOnBothSidesWhileBusyReturn", false, "aibobfaw", "return", 24, 6},
    {"LoadedAtRunTimeHandlerBeforeLoadReturn", true, "aiof", "return", 25, 3},
    {"LoadedAtRunTimeHandlerAfterOpeningExit", true, "iaFobw", "exit", 26, 6},

    // Static objects of the program made before main, before the first opening of a kind,
    // and from a constructor of the program.
    {"StaticBeforeMainReturn", false, "Siof", "return", 30, 3},
    {"StaticBeforeMainWhileBusyExit", false, "SibobFw", "exit", 31, 6},
    {"StaticBetweenTheKindsReturn", false, "otif", "return", 32, 3},
    {"StaticBeforeFirstOpeningExit", false, "tjo", "exit", 33, 3},
    {"StaticFromConstructorReturn", false, "ot/if", "return", 34, 3},
    {"LoadedAtRunTimeStaticBeforeMainReturn", true, "Sjof", "return", 35, 3},
    {"LoadedAtRunTimeStaticBetweenTheKindsExit", true, "otiF", "exit", 36, 3},
    {"LoadedAtRunTimeStaticFromConstructorReturn", true, "it/of", "return", 37, 3},

    // Forked children calling exit while four threads measure.
    {"ForkedChildrenExitWhileMeasuringReturn", false, "obbbbwk", "return", 38, 4},
    {"ForkedChildrenExitWhileMeasuringIndependentChannelsExit", false, "ibbjbbwk", "exit", 39, 4},
    {"LoadedAtRunTimeForkedChildrenExitReturn", true, "obbibbwk", "return", 40, 4},
};

INSTANTIATE_TEST_SUITE_P(Endings, SessionsOpenAtExit, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
