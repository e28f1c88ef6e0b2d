// Translator sessions with the manager present: the stand-in manager creates
// translators from a translator library through qvxlator_exported_create.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "koivi/json1.h"
#include "koivi/mxlate.h"
#include "koivi/xlator.h"
#include "support/qvapal_codes.h"
#include "tests/support/isolated.h"
#include "tests/support/report_text.h"
#include "xlator/qvxlator_standin_hooks.h"

namespace {

std::vector<std::string> gEvents;
// Calls of the dynamic loader that open or close a library, by anyone in the process.
std::atomic<int> gLoaderCalls{0};

// Two threads' loads of the manager, staged in a test's own process: the first fails once the
// second has begun, and the second succeeds only after the first thread's description has ended,
// so that the process keeps the failure and the second load loses the race to it.
struct ManagerLoadRace {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> staged{false};
    int loads = 0;
    bool firstDescribed = false;
};
ManagerLoadRace gRace;

template <typename Fn>
Fn nextDefinition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void qvxlator_test_event(const char* event) {
    gEvents.emplace_back(event);
}

// The test's own dlopen and dlclose stand before the C library's for every library of the
// process, so that it sees who calls the loader.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    static const auto real = nextDefinition<void* (*)(const char*, int)>("dlopen");
    ++gLoaderCalls;
    if (gRace.staged && file != nullptr && std::strstr(file, "libqvxlator") != nullptr) {
        std::unique_lock<std::mutex> hold(gRace.lock);
        const int load = ++gRace.loads;
        gRace.changed.notify_all();
        if (load == 1) {
            gRace.changed.wait(hold, [] { return gRace.loads >= 2; });
            hold.unlock();
            return real("/nonexistent/libqvxlator.so.1", mode);  // fails with the loader's own message
        }
        if (load == 2) {
            gRace.changed.wait(hold, [] { return gRace.firstDescribed; });
        }
    }
    return real(file, mode);
}

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    static const auto real = nextDefinition<int (*)(void*)>("dlclose");
    ++gLoaderCalls;
    return real(handle);
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using qvtest::reportOf;

bool managerLoaded() {
    void* handle = dlopen("libqvxlator.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// Holds the manager open so that its hooks keep their settings between sessions.
class Manager : public ::testing::Test {
  protected:
    void SetUp() override {
        library = dlopen(QV_XLATOR_STANDIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        hook<void (*)()>("qvxlatorstandin_reset")();
        for (const char* name : {"fake_full", "fake_static_only", "fake_failing", "fake_unknown"}) {
            hook<void (*)(const char*, const char*, const char*)>("qvxlatorstandin_addProvider")(
                name, QV_FAKE_XLATOR_LIBRARY, nullptr);
        }
        hook<void (*)(const char*, const char*, const char*)>("qvxlatorstandin_addProvider")(
            "no_export", "libm.so.6", nullptr);
        hook<void (*)(const char*, const char*, const char*)>("qvxlatorstandin_addProvider")(
            "no_library", "/nonexistent/libnothing.so", nullptr);
        gEvents.clear();
    }
    void TearDown() override {
        hook<void (*)()>("qvxlatorstandin_reset")();
        dlclose(library);
    }
    template <typename F>
    F hook(const char* name) {
        return reinterpret_cast<F>(dlsym(library, name));
    }
    int32_t managerSessions() { return hook<int32_t (*)()>("qvxlatorstandin_sessionCount")(); }

    void* library = nullptr;
};

TEST_F(Manager, StandInCreatesATranslatorFromItsLibrary) {
    using CreateSession = void* (*)(qverr::Status&);
    using CreateXlator = qvxlator::Xlator* (*)(void*, const char*, qverr::Status&, int32_t);
    using DestroyXlator = void (*)(void*, qvxlator::Xlator*);
    using DestroySession = void (*)(void*);
    qverr::Status status;
    void* managerSession = hook<CreateSession>("qvxlatormgr_createSession")(status);
    ASSERT_NE(managerSession, nullptr);
    qvxlator::Xlator* xlator =
        hook<CreateXlator>("qvxlatormgr_createXlator")(managerSession, "fake_full", status, 0);
    ASSERT_NE(xlator, nullptr) << reportOf(status);
    EXPECT_EQ(xlator->interfaceSize, 32u);
    char* text = xlator->getStaticDesc(xlator, -4, 1, &qvxlator::reallocAllocator, nullptr, status);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Fake text of -4 in language 1");
    std::free(text);
    hook<DestroyXlator>("qvxlatormgr_destroyXlator")(managerSession, xlator);
    hook<DestroySession>("qvxlatormgr_destroySession")(managerSession);
    EXPECT_THAT(gEvents, ElementsAre("createSession", "createXlator fake_full", "fake destroy fake_full",
                                     "destroyXlator fake_full", "destroySession"));
}

TEST_F(Manager, SessionOpensTheManagerOnceForAllUnknownNames) {
    qverr::Status status;
    qvxlator::Session* session = qvxlator::createSession(status);
    qvxlator::Xlator* full = qvxlator::getTranslator(session, "fake_full", status);
    ASSERT_NE(full, nullptr) << reportOf(status);
    EXPECT_NE(session->managerLibrary, nullptr);
    EXPECT_EQ(qvxlator::getTranslator(session, "fake_full", status), full);
    EXPECT_NE(qvxlator::getTranslator(session, "fake_static_only", status), nullptr);
    EXPECT_EQ(managerSessions(), 1);
    EXPECT_EQ(session->xlators[0].deleter, &session->managerDeleter);
    qvxlator::destroySession(session);
    EXPECT_THAT(gEvents, ElementsAre("createSession", "createXlator fake_full",
                                     "createXlator fake_static_only", "fake destroy fake_full",
                                     "destroyXlator fake_full", "fake destroy fake_static_only",
                                     "destroyXlator fake_static_only", "destroySession"));
}

// Only the first session that needs the manager calls the loader, for the manager and for the
// library of the translator it makes: both stay loaded, and later descriptions, which run while a
// call holds its session's lock, never wait for the loader's lock.
TEST_F(Manager, OnlyTheFirstSessionThatNeedsTheManagerCallsTheLoader) {
    const auto describe = [] {
        qverr::Status status;
        qvxlator::Session* session = qvxlator::createSession(status);
        char* text = qvxlator::getStaticDescription(session, 12, "fake_full", 3, &qvxlator::reallocAllocator,
                                                    nullptr, status);
        EXPECT_NE(text, nullptr) << reportOf(status);
        std::free(text);
        qvxlator::destroySession(session);
    };
    describe();
    const int afterFirst = gLoaderCalls.load();
    describe();
    describe();
    EXPECT_EQ(gLoaderCalls.load() - afterFirst, 0);
    EXPECT_EQ(managerSessions(), 3);
}

TEST_F(Manager, DescriptionsComeThroughTheManagersTranslator) {
    qverr::Status status;
    qvxlator::Session* session = qvxlator::createSession(status);
    char* text = qvxlator::getStaticDescription(session, 12, "fake_full", 3, &qvxlator::reallocAllocator,
                                                nullptr, status);
    ASSERT_NE(text, nullptr) << reportOf(status);
    EXPECT_STREQ(text, "Fake text of 12 in language 3");
    std::free(text);
    EXPECT_EQ(qvxlator::getDynamicDescription(session, "{\"translator\":\"fake_static_only\"}", 0, "json1",
                                              &qvxlator::reallocAllocator, nullptr, status),
              nullptr);
    EXPECT_THAT(reportOf(status), HasSubstr("xlator doesn't support getDynamicDesc"));
    qvxlator::destroySession(session);

    qverr::Status description;
    description.code = -8;
    description.setReportText("{\"translator\":\"fake_full\"}");
    qverr::Status result;
    qvhtl::BasicString out;
    qvmxl::translateStatus(description, 0, 0x4000000B, out, result);
    EXPECT_STREQ(out.c_str(), "Fake text of -8 in language 0\n\nChannel: CH1");
    EXPECT_EQ(result.code, 0) << reportOf(result);
}

struct ManagerFailure {
    const char* label;
    const char* name;
    int32_t code;
    const char* reportPart;
};

void PrintTo(const ManagerFailure& c, std::ostream* os) {
    *os << c.label;
}

class ManagerFailures : public Manager, public ::testing::WithParamInterface<ManagerFailure> {};

TEST_P(ManagerFailures, ComeBackInTheStatusAndKeepTheManagerForOtherNames) {
    const ManagerFailure& c = GetParam();
    qverr::Status status;
    qvxlator::Session* session = qvxlator::createSession(status);
    EXPECT_EQ(qvxlator::getTranslator(session, c.name, status), nullptr);
    EXPECT_EQ(status.code, c.code);
    EXPECT_THAT(reportOf(status), HasSubstr(c.reportPart));
    EXPECT_EQ(session->xlators.size(), 0u);
    // The manager itself is fine: another name works in the same session.
    qverr::Status other;
    EXPECT_NE(qvxlator::getTranslator(session, "fake_full", other), nullptr) << reportOf(other);
    EXPECT_EQ(managerSessions(), 1);
    qvxlator::destroySession(session);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerFailures,
    ::testing::Values(
        ManagerFailure{"NoProvider", "nobody_provides_this", qvapalerr_resourceNotFound,
                       "no library provides this translator"},
        ManagerFailure{"LibraryMissing", "no_library", qvapalerr_invalidParameter,
                       "failed to load translator library"},
        ManagerFailure{"NoExport", "no_export", qvapalerr_invalidParameter, "lacks qvxlator_exported_create"},
        ManagerFailure{"LibraryRefusesTheName", "fake_unknown", qvapalerr_invalidParameter,
                       "\"qvxlator_exported\":\"could not find xlator\",\"name\":\"fake_unknown\""}),
    [](const ::testing::TestParamInfo<ManagerFailure>& info) { return info.param.label; });

TEST_F(Manager, AManagerSessionThatFailsIsRememberedUntilTheNextSession) {
    hook<void (*)(int32_t)>("qvxlatorstandin_failSessions")(-61);
    qverr::Status status;
    qvxlator::Session* session = qvxlator::createSession(status);
    EXPECT_EQ(qvxlator::getTranslator(session, "fake_full", status), nullptr);
    EXPECT_EQ(status.code, -61);
    EXPECT_EQ(session->managerLibrary, nullptr);
    EXPECT_EQ(session->managerCreateXlator, nullptr);

    qverr::Status second;
    EXPECT_EQ(qvxlator::getTranslator(session, "fake_static_only", second), nullptr);
    EXPECT_EQ(second.code, -61);
    EXPECT_EQ(reportOf(second), reportOf(status));
    EXPECT_EQ(managerSessions(), 1);  // no second attempt
    qvxlator::destroySession(session);

    hook<void (*)(int32_t)>("qvxlatorstandin_failSessions")(0);
    qverr::Status fresh;
    session = qvxlator::createSession(fresh);
    EXPECT_NE(qvxlator::getTranslator(session, "fake_full", fresh), nullptr) << reportOf(fresh);
    EXPECT_EQ(managerSessions(), 2);
    qvxlator::destroySession(session);
}

// Without a handle of the test's own, the session's opening is the only one: the manager stays
// loaded for the process when the session that loaded it ends, after its manager session.
TEST(ManagerLifetime, TheManagerSessionEndsAndTheManagerStaysLoaded) {
    ASSERT_FALSE(managerLoaded());
    gEvents.clear();
    qverr::Status status;
    qvxlator::Session* session = qvxlator::createSession(status);
    // The manager's own table names the public library as the provider of this name;
    // it is not installed beside the test, so the creation fails but the manager stays.
    EXPECT_EQ(qvxlator::getTranslator(session, "mxlator_qvAmpora", status), nullptr);
    EXPECT_THAT(reportOf(status), HasSubstr("\"library\":\"libqvampora.so\""));
    EXPECT_TRUE(managerLoaded());
    qvxlator::destroySession(session);
    EXPECT_TRUE(managerLoaded());
    EXPECT_THAT(gEvents, ElementsAre("createSession", "destroySession"));
}

// Two first descriptions race to load the manager and the one that fails publishes first: the
// process keeps that failure, which holds no library. The other thread's load succeeded, and its
// description goes on with that opening, which must stay its own for the manager to stay loaded.
TEST(ManagerLifetime, ALoadThatLostTheRaceToAFailedLoadKeepsItsOwnOpening) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        ASSERT_FALSE(managerLoaded()) << "the race needs a process where no description loaded the manager";
        gEvents.clear();
        gRace.staged = true;
        qverr::Status failed;
        qverr::Status loaded;
        qvxlator::Session* failedSession = qvxlator::createSession(failed);
        qvxlator::Session* loadedSession = qvxlator::createSession(loaded);
        ASSERT_NE(failedSession, nullptr);
        ASSERT_NE(loadedSession, nullptr);
        std::thread first([&] {
            EXPECT_EQ(qvxlator::getTranslator(failedSession, "mxlator_qvAmpora", failed), nullptr);
            std::lock_guard<std::mutex> hold(gRace.lock);
            gRace.firstDescribed = true;
            gRace.changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(gRace.lock);
            gRace.changed.wait(hold, [] { return gRace.loads >= 1; });
        }
        std::thread second([&] {
            EXPECT_EQ(qvxlator::getTranslator(loadedSession, "mxlator_qvAmpora", loaded), nullptr);
        });
        first.join();
        second.join();
        gRace.staged = false;
        EXPECT_EQ(gRace.loads, 2);

        EXPECT_EQ(failed.code, qvapalerr_invalidParameter);
        EXPECT_THAT(reportOf(failed), HasSubstr("failed to qvdynlib_load library"));
        EXPECT_EQ(failedSession->managerLibrary, nullptr);
        // The manager answered the second description: its table names a library not installed here.
        EXPECT_THAT(reportOf(loaded), HasSubstr("\"library\":\"libqvampora.so\""));
        EXPECT_NE(loadedSession->managerLibrary, nullptr);
        EXPECT_TRUE(managerLoaded());
        Dl_info where;
        EXPECT_NE(dladdr(reinterpret_cast<void*>(loadedSession->managerDestroySession), &where), 0)
            << "the session's manager functions lie in no loaded library";
        qvxlator::destroySession(loadedSession);
        qvxlator::destroySession(failedSession);
        EXPECT_THAT(gEvents, ElementsAre("createSession", "destroySession"));

        // The process keeps the failure that took the slot: later sessions fail as the first did.
        const int loaderCallsBefore = gLoaderCalls.load();
        qverr::Status later;
        qvxlator::Session* laterSession = qvxlator::createSession(later);
        EXPECT_EQ(qvxlator::getTranslator(laterSession, "another_name", later), nullptr);
        EXPECT_EQ(reportOf(later), reportOf(failed));
        EXPECT_EQ(gLoaderCalls.load() - loaderCallsBefore, 0);
        qvxlator::destroySession(laterSession);
    });
}

}  // namespace
