// The language lookup and the text functions keep no state of their own (the host
// function addresses are the one shared write): many threads may run them at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/messageLanguage.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace {

TEST(TextLayerConcurrency, ThreadsShareNothingButTheHostLookup) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                failures[t] += qvmxl::detectHostLanguage() != qvmxl::kLanguageEnglish;
                std::string out;
                failures[t] += qvsstutf8::mbsToUtf8("abc", out) != 0 || out != "abc";
                failures[t] += qvsstutf8::compareNoCase(
                                   "Stra\xC3\x9F"
                                   "e",
                                   "STRASSE") != 0;
                failures[t] += hedron::addDriverSetupTag("Simulate=1", "ParentSession", std::to_string(i)) !=
                               "Simulate=1,DriverSetup=ParentSession:" + std::to_string(i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

}  // namespace
