// Description requests on several threads share only the registration list; each has
// its own translator session and translators.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "koivi/mxlate.h"
#include "koivi/xlator.h"

namespace {

// The base is the first and only member, which lets destroy cast the Xlator pointer back to the
// Record that create allocated.
struct Record {
    qvxlator::Xlator base;
};

// Goes up in create and down in destroy, so zero at the end means that as many translators were
// released as were made.
std::atomic<int> gLive{0};

char* staticDesc(qvxlator::Xlator*, int32_t code, uint32_t, qvxlator::Allocator allocator, void* data,
                 qverr::Status& status) {
    const std::string text = "code " + std::to_string(code);
    // One byte more than the text, for the terminating zero that the copy below includes.
    auto* out = static_cast<char*>(allocator(nullptr, text.size() + 1, data, &status));
    if (out != nullptr) {
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return out;
}

void destroy(qvxlator::Xlator* xlator) {
    --gLive;
    delete reinterpret_cast<Record*>(xlator);
}

qvxlator::Xlator* create(const char*, const char*, qverr::Status&) {
    ++gLive;
    return &(new Record{{qvxlator::kXlatorInterfaceSize, &destroy, &staticDesc, nullptr}})->base;
}

// Built at namespace scope, so the name is in the list before a test starts its threads.
qvxlator::LocalXlatorRegistration gRegistration("threads", "{}", &create);

TEST(TranslationConcurrency, RequestsOnSeveralThreadsRunIndependently) {
    constexpr int kThreads = 4;
    constexpr int kRequests = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRequests; ++i) {
                qverr::Status status;
                // Gives each request a code of its own: thread 1 uses -1001 to -1200 and thread 2
                // -2001 to -2200, so a text that strays between threads shows up as wrong.
                status.code = -(t * 1000 + i + 1);
                status.setReportText("{\"translator\":\"threads\"}");
                qverr::Status result;
                qvhtl::BasicString text;
                qvmxl::translateStatus(status, 0, 1, text, result);
                if (result.code != 0 || text.c_str() != "code " + std::to_string(status.code)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(gLive.load(), 0);
}

}  // namespace
