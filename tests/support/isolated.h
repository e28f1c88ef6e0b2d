// Runs a test body in a child process, for behaviour of process-wide state that is set
// once per process (what is loaded, bound or cached on first use). The child's assertion
// failures are printed as usual and make the child fail, which fails the calling test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qvtest {

template <typename Body>
void runIsolated(Body&& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the isolated body ended abnormally";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the isolated body failed (its messages are above)";
}

}  // namespace qvtest
