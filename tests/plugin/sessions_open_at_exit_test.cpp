// A program may end with sessions of both kinds still open: it ends with its own status and
// prints nothing, however it ends and however it loaded the driver. Each case runs the program
// of sessions_open_at_exit.c as a process of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.steps << " " << e.how << " " << e.status;
}

struct Outcome {
    int waitStatus = 0;
    std::string output;
};

// The plug-ins are found by their bare file names, as in an installed driver.
std::string libraryPath() {
    std::string path = QV_PLUGIN_DIRS;
    if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) {
        path += ":";
        path += inherited;
    }
    return path;
}

// Runs the program; stdout and stderr come back together.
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
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) {
            outcome.output.append(buffer, static_cast<size_t>(got));
        } else if (errno != EINTR) {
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
    const Outcome outcome = run(e);
    ASSERT_TRUE(WIFEXITED(outcome.waitStatus))
        << "ended by signal " << (WIFSIGNALED(outcome.waitStatus) ? WTERMSIG(outcome.waitStatus) : 0)
        << "; output:\n"
        << outcome.output;
    EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), e.status) << outcome.output;
    EXPECT_EQ(outcome.output, "");
}

// i: "SimA/0-1,SimB/0" over independent channels; j: "SimA/0" over independent channels;
// o: an ordinary session; c: close the session opened last; u: dlclose the public library.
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
};

INSTANTIATE_TEST_SUITE_P(Endings, SessionsOpenAtExit, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
