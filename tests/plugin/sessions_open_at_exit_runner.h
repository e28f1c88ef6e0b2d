// Runs the program of sessions_open_at_exit.cpp as a process of its own and checks how it ended:
// with the program's own status, printing nothing. Shared by the tests that end it in every way
// (sessions_open_at_exit_test.cpp) and those whose first calls race the end or come before the
// program starts (first_calls_at_exit_concurrency_test.cpp).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace qvtest {

// How the program reaches the public library.
enum class Program {
    kLinked,          // linked to it
    kLoading,         // loading it with dlopen at its first step that needs it
    kStepsInLibrary,  // its steps in a shared library linked before it (constructor steps run there)
};

struct Ending {
    const char* name;
    Program program;
    const char* steps;
    const char* how;
    int status;
    int runs = 1;
};

inline void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.steps << " " << e.how << " " << e.status;
}

struct Outcome {
    int waitStatus = 0;
    std::string output;
    bool hung = false;
};

// A program that has not ended by then hangs.
constexpr auto kProgramDeadline = std::chrono::seconds(120);

// The plug-ins are found by their bare file names, as in an installed driver.
inline std::string libraryPath() {
    std::string path = QV_PLUGIN_DIRS;
    if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) {
        path += ":";
        path += inherited;
    }
    return path;
}

inline const char* programFile(Program program) {
    switch (program) {
        case Program::kLoading:
            return QV_PROGRAM_LOADING;
        case Program::kStepsInLibrary:
            return QV_PROGRAM_STEPS_IN_LIBRARY;
        case Program::kLinked:
            break;
    }
    return QV_PROGRAM_LINKED;
}

// What the threads of a program that hangs, and of the children it forked, are doing: their
// stacks where a debugger is at hand, so that a hang seen once on a loaded machine can be read.
inline std::string stacksOf(pid_t program) {
    std::vector<pid_t> processes{program};
    if (FILE* children = std::fopen(("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) +
                                     "/children").c_str(),
                                    "r")) {
        int child = 0;
        while (std::fscanf(children, "%d", &child) == 1) {
            processes.push_back(child);
        }
        std::fclose(children);
    }
    std::string stacks;
    for (const pid_t process : processes) {
        stacks += "--- process " + std::to_string(process) + "\n";
        const std::string command = "gdb -p " + std::to_string(process) +
                                    " -batch -ex 'thread apply all bt 30' 2>&1 </dev/null | grep -E '^(Thread|#)'";
        if (FILE* gdb = popen(command.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, gdb) != nullptr && stacks.size() < 200000) {
                stacks += line;
            }
            pclose(gdb);
        }
    }
    return stacks;
}

// Runs the program; stdout and stderr come back together. A program that outlives the
// deadline is killed, so that a hang fails the test instead of stalling the run.
inline Outcome runProgram(const Ending& e) {
    Outcome outcome;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return outcome;
    }
    const std::string program = programFile(e.program);
    const std::string status = std::to_string(e.status);
    // The program ends on purpose while its threads are in calls: under the thread sanitizer,
    // threads that never were joined are no fault of it.
    std::string threadOptions = "TSAN_OPTIONS=report_thread_leaks=0";
    std::vector<std::string> environment{"LD_LIBRARY_PATH=" + libraryPath()};
    for (char** v = environ; *v != nullptr; ++v) {
        const std::string variable = *v;
        if (variable.rfind("TSAN_OPTIONS=", 0) == 0) {
            threadOptions = variable + ":report_thread_leaks=0";
        } else if (variable.rfind("LD_LIBRARY_PATH=", 0) != 0) {
            environment.push_back(variable);
        }
    }
    environment.push_back(threadOptions);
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
    const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            outcome.hung = true;
            outcome.output += "\nstacks at the deadline:\n" + stacksOf(child);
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

// Runs the program e.runs times; each run must end with e.status and print nothing.
inline void expectOwnEndEveryRun(const Ending& e) {
    for (int k = 1; k <= e.runs; ++k) {
        SCOPED_TRACE("run " + std::to_string(k) + " of " + std::to_string(e.runs));
        const Outcome outcome = runProgram(e);
        ASSERT_FALSE(outcome.hung) << "still running after the deadline; output:\n" << outcome.output;
        ASSERT_TRUE(WIFEXITED(outcome.waitStatus))
            << "ended by signal " << (WIFSIGNALED(outcome.waitStatus) ? WTERMSIG(outcome.waitStatus) : 0)
            << "; output:\n"
            << outcome.output;
        ASSERT_EQ(WEXITSTATUS(outcome.waitStatus), e.status) << outcome.output;
        ASSERT_EQ(outcome.output, "");
    }
}

}  // namespace qvtest
