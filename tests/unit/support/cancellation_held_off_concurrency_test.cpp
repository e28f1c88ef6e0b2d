// Functions that promise not to throw and pass cancellation points (reading a file, sleeping,
// waiting for a semaphore, writing trace output, joining a thread) hold a thread's cancellation off: a thread whose cancellation is already
// pending calls each, the call does its work, and the thread ends at its next cancellation point
// after it. Let through, the cancellation's unwinding would end the process inside the function.
// Each row runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "koivi/gxErrorsParser.h"
#include "support/ini_file.h"
#include "support/qvapal/thread.h"
#include "support/qvapal/trace.h"
#include "support/qvsysq.h"
#include "support/sync/synchronization.h"
#include "support/sync/wait.h"
#include "tests/files/fixture_files.h"
#include "tests/support/isolated.h"
#include "tests/support/pending_cancellation.h"

namespace {

class Nothing final : public nQVAPAL000::iThread {
  public:
    void run() override {}
};

struct Row {
    const char* name;
    // Lays out what the call needs (before the cancellation is pending); answers a file's path.
    std::function<std::string(qvtest::FixtureDir&)> prepare;
    // Runs the function on the calling thread; true when it did its work.
    std::function<bool(const std::string&)> call;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

std::string nothingToPrepare(qvtest::FixtureDir&) {
    return std::string();
}

const Row kRows[] = {
    {"ReadWholeFile", [](qvtest::FixtureDir& dir) { return dir.write("share.dir", "/somewhere\n"); },
     [](const std::string& path) {
         qvsysq::FileBuffer buffer;
         qverr::Status status;
         qvsysq::readWholeFile(path.c_str(), buffer, status);
         return !status.isError() && std::string(buffer.begin()) == "/somewhere\n";
     }},
    {"IniFileLoad", [](qvtest::FixtureDir& dir) { return dir.write("features.ini", "[qvAmporaX]\nValue=True\n"); },
     [](const std::string& path) {
         IniFile* file = IniFile::create();
         const bool loaded =
             file != nullptr && file->load(path.c_str()) == 0 && file->hasKey("qvAmporaX", "Value") == 1;
         IniFile::destroy(file);
         return loaded;
     }},
    {"ReadExplanationFile",
     [](qvtest::FixtureDir& dir) {
         return dir.write("codes.txt",
                          "<?xml version=\"1.0\"?>\n<qvdocument>\n<qverror code=\"-20\">\nTwenty.\n</qverror>\n"
                          "</qvdocument>\n");
     },
     [](const std::string& path) {
         qvhtl::BasicString text;
         qverr::Status status;
         gxErrorsParser::readExplanationFile(path.c_str(), -20, text, status);
         return !status.isError() && std::string(text.c_str(), text.length()) == "Twenty.";
     }},
    {"SleepMilliseconds", &nothingToPrepare,
     [](const std::string&) {
         const auto start = std::chrono::steady_clock::now();
         qv::dsc::sleepMilliseconds(20);
         return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(20);
     }},
    {"SemaphoreWait", &nothingToPrepare,
     [](const std::string&) {
         nQVAPAL000::tStatus status;
         nQVAPAL000::tSemaphore semaphore(1, status);
         semaphore.wait();
         return semaphore.exists();
     }},
    {"TraceOutput", &nothingToPrepare,
     [](const std::string&) {
         nQVAPAL000::tConsoleTraceDestination console;
         console.writeText("a trace line\n");
         console.writeBytes("a trace line\n", 13);
         return true;
     }},
    {"JoinThread", &nothingToPrepare,
     [](const std::string&) {
         Nothing body;
         nQVAPAL000::tThreadController controller;
         nQVAPAL000::tStatus status;
         controller.startDefault(body, status);
         controller.join();
         return !status.isError();
     }},
};

class CancellationHeldOff : public ::testing::TestWithParam<Row> {};

INSTANTIATE_TEST_SUITE_P(Functions, CancellationHeldOff, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_P(CancellationHeldOff, APendingCancellationWaitsUntilTheFunctionIsDone) {
    const Row& row = GetParam();
    qvtest::runBounded(std::chrono::seconds(60), [&] {
        qvtest::FixtureDir dir;
        const std::string path = row.prepare(dir);
        bool done = false;
        bool returned = false;
        EXPECT_TRUE(qvtest::endsCancelled([&] { done = row.call(path); }, returned));
        EXPECT_TRUE(returned && done) << "the function did not do its work";
    });
}

}  // namespace
