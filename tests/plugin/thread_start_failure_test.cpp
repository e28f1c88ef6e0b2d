// A call of an independent-channels session over 8 channels, whose per-channel threads the
// system does not all start: the call fails with 0xBFFA0000, and its description gives the
// system's reason and names the channels the call changed and those it did not, which is what
// the channels then hold. The system refuses the first, a middle and the last thread.
//
// The test program stands between the libraries and the C library's pthread_create: while a case
// arms it, the k-th thread start of the process answers EAGAIN, as the system does out of threads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The start to refuse, counted from the arming (0: none), and the starts since.
std::atomic<int> gRefuseAt{0};
std::atomic<int> gStarts{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    const int refuseAt = gRefuseAt.load();
    if (refuseAt > 0 && gStarts.fetch_add(1) + 1 == refuseAt) {
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr ViStatus kGeneral = static_cast<ViStatus>(0xBFFA0000u);
const std::vector<std::string> kChannels = {"FcA/0", "FcA/1", "FcA/2", "FcA/3",
                                            "FcB/0", "FcB/1", "FcB/2", "FcB/3"};

struct RefusalCase {
    const char* name;
    // The thread start the system refuses, 1 for the first of the call's 8.
    int refused;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kCases[] = {{"FirstThread", 1}, {"MiddleThread", 4}, {"LastThread", 8}};

std::string joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto it = first; it != last; ++it) {
        text += (it != first ? ", " : "") + *it;
    }
    return text;
}

class ThreadStartRefused : public ::testing::TestWithParam<RefusalCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ThreadStartRefused, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ThreadStartRefused, TheDescriptionGivesTheReasonAndTheChannelsChangedAndNot) {
    const RefusalCase c = GetParam();
    qvtest::runIsolated([&] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("FcA/0-3,FcB/0-3", VI_FALSE, kOptions, &vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 1.0), 0);

        gStarts = 0;
        gRefuseAt = c.refused;
        const ViStatus status = qvAmpora_ConfigureVoltageLevel(vi, "", 2.0);
        gRefuseAt = 0;
        EXPECT_EQ(status, kGeneral);

        ViStatus code = 0;
        char text[2048] = {};
        ASSERT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        EXPECT_EQ(code, kGeneral);
        const std::string description = text;
        const auto split = kChannels.begin() + (c.refused - 1);
        const std::string changed = c.refused == 1 ? "none" : joined(kChannels.begin(), split);
        EXPECT_NE(description.find("could not start a thread for " + *split), std::string::npos)
            << description;
        EXPECT_NE(description.find(std::strerror(EAGAIN)), std::string::npos) << description;
        EXPECT_NE(description.find("Changed: " + changed + "."), std::string::npos) << description;
        EXPECT_NE(description.find("Not changed: " + joined(split, kChannels.end()) + "."), std::string::npos)
            << description;

        // What the description says is what the channels hold.
        for (auto it = kChannels.begin(); it != kChannels.end(); ++it) {
            ViReal64 level = -1.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, it->c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, it < split ? 2.0 : 1.0) << *it;
        }
        // The session goes on: with every thread started, the call changes every channel.
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 2.0), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
