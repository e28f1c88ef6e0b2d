// Runs a test body in a child process, for behaviour of process-wide state that is set
// once per process (what is loaded, bound or cached on first use). The child's assertion
// failures are printed as usual and make the child fail, which fails the calling test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace qvtest {

namespace detail {

// Runs `body` in a child process that ends with it; answers the child's id in the parent
// (negative when no child could be made).
template <typename Body>
pid_t startChild(Body& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return child;
}

}  // namespace detail

template <typename Body>
void runIsolated(Body&& body) {
    const pid_t child = detail::startChild(body);
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the isolated body ended abnormally";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the isolated body failed (its messages are above)";
}

// Whether this build runs under a sanitizer (GCC names it; Clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The share of its table a body that only computes takes in this build: every case in the plain
// tree; under a sanitizer, which looks for memory and thread faults that a few cases meet as well
// as many, one in `stride` (the first among them), so that the body ends well within its bound on
// a machine other work keeps busy. A case is taken where its index times the golden ratio falls in
// the first `stride`-th of the unit interval: the cases taken spread evenly over the table, and
// unlike every `stride`-th case they take every value of an inner loop of a table made by nested
// loops.
inline bool caseRunsHere(size_t index, size_t stride) {
    const uint64_t turn = static_cast<uint32_t>(static_cast<uint32_t>(index) * 0x9E3779B9u);
    return !kSanitized || stride <= 1 || (turn * stride) >> 32 == 0;
}

// The last of the seeds `first` to `last` such a body plays in this build: `last` in the plain
// tree, at most `sanitized` seeds from `first` under a sanitizer.
inline uint32_t lastSeedHere(uint32_t first, uint32_t last, uint32_t sanitized) {
    return kSanitized ? std::min(last, first + sanitized - 1) : last;
}

// How many times longer a body takes in this build than in a plain one, at worst: the thread
// sanitizer checks every byte a large read or write moves (a body moving megabytes took 13 times
// its plain time, more under a loaded machine), the address sanitizer's build is unoptimised (a
// body that only computes, such as a run made step by step, takes about 10 times its plain time:
// 110 s against 11 s, beyond 240 s at load 26).
#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 5;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

// The same for a body that could hang (threads waiting for each other): a child still running
// after `limit` (stretched by the build's slowdown, short of the test runner's own 900 s) is
// killed and fails the test, so that a hang fails instead of stalling the run.
template <typename Body>
void runBounded(std::chrono::seconds limit, Body&& body) {
    limit = std::max(limit, std::min(limit * kBuildSlowdown, std::chrono::seconds(800)));
    const pid_t child = detail::startChild(body);
    ASSERT_GE(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the bounded body did not end within " << limit.count() << " s (killed)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the bounded body ended abnormally";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the bounded body failed (its messages are above)";
}

}  // namespace qvtest
