// Forks a child that runs a test's code and says through a pipe whether it succeeded: the exit
// status of a child of a threaded parent is no witness under the thread sanitizer, which ends
// such a child with its own status. For what a child made by fork must find (locks free).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace qvtest {

// How a child made by childSucceeds ends once it has answered.
enum class ChildEnd {
    // By _exit: nothing of the process's own runs after the test's code.
    atOnce,
    // By exit, which destroys the process's statics: a child that hangs there (its deadline ends
    // it) or dies there fails, by the signal that ended it (its exit status is no witness).
    byExit,
};

// Runs `inChild` in a child made by fork, which has `seconds` to answer and end; `meanwhile` runs
// in the parent after the fork. Empty when the child answered that it succeeded (and ended by
// itself, for ChildEnd::byExit), else what happened.
inline std::string childSucceeds(const std::function<bool()>& inChild,
                                 const std::function<void()>& meanwhile = [] {}, unsigned seconds = 20,
                                 ChildEnd end = ChildEnd::atOnce) {
    int answer[2];
    if (pipe(answer) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == -1) {
        return "no child";
    }
    if (child == 0) {
        alarm(seconds);  // a bounded test's deadline ends its own process only, not this child
        const char said = inChild() ? 'y' : 'n';
        const bool told = write(answer[1], &said, 1) == 1;
        if (told && end == ChildEnd::byExit) {
            std::exit(0);
        }
        _exit(told ? 0 : 1);
    }
    close(answer[1]);
    meanwhile();
    char said = 0;
    const ssize_t got = read(answer[0], &said, 1);
    close(answer[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return "the child could not be waited for";
    }
    if (got != 1) {
        return "the child did not answer (status " + std::to_string(status) + ")";
    }
    if (said != 'y') {
        return "the child failed";
    }
    if (end == ChildEnd::byExit && WIFSIGNALED(status)) {
        return "the child ended by signal " + std::to_string(WTERMSIG(status));
    }
    return std::string();
}

// Waits for a child made by fork up to `deadline`; a child still running then is killed. Empty
// when the child exited with 0, else what went wrong (its exit status names the failed step).
inline std::string awaitChild(pid_t child, std::chrono::steady_clock::duration deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "hung (killed)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended != child) {
        return "could not be waited for";
    }
    if (!WIFEXITED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        return "failed at step " + std::to_string(WEXITSTATUS(status));
    }
    return std::string();
}

}  // namespace qvtest
