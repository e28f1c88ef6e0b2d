/*
 * Tests how a session finds translators by name, creates each once, keeps them until it ends and
 * asks them for static and dynamic descriptions. Registered names are served inside the process;
 * other names lead to the manager library, which cannot be loaded here, so that path is tested
 * through its failure. The registrations below create translators of localxlator, whose shared
 * config steers their behaviour and records the calls, and the fixture resets it before each test.
 * A dlopen of the test's own counts the loader calls.
 */
#include "koivi/xlator.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>

#include "local_translators.h"
#include "support/qvapal_codes.h"
#include "tests/support/report_text.h"

namespace {

// Calls of the dynamic loader that open a library, by anyone in the process.
std::atomic<int> gLoads{0};

}  // namespace

// The test's own dlopen stands before the C library's, so that it sees who calls the loader.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    // RTLD_NEXT looks for the next dlopen after this one in the search order; a plain call by name
    // would come back here and recurse. The static is set once, on the first call, even when
    // several threads arrive together.
    static const auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    // Counted before the real call, so an attempt that fails to load counts as well.
    ++gLoads;
    return real(file, mode);
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

qvxlator::LocalXlatorRegistration gFirst("test_first", "{\"a\":1}", &localxlator::create);
qvxlator::LocalXlatorRegistration gSecond("test_second", "{}", &localxlator::create);
qvxlator::LocalXlatorRegistration gStaticOnly("test_static_only", "{}", &localxlator::create);
qvxlator::LocalXlatorRegistration gDynamicOnly("test_dynamic_only", "{}", &localxlator::create);
// Repeats the name of gFirst with other information and another creator, so that a test can tell
// which of the two was used.
qvxlator::LocalXlatorRegistration gFirstAgain("test_first", "{\"a\":2}", &localxlator::createSecond);

using qvtest::reportOf;

// Lets the smart pointer end a session through destroySession, so the session and its translators
// are released even when a failed ASSERT leaves the test early.
struct SessionDeleter {
    void operator()(qvxlator::Session* s) const { qvxlator::destroySession(s); }
};
using SessionPtr = std::unique_ptr<qvxlator::Session, SessionDeleter>;

class XlatorSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // The config outlives a single test, so what an earlier one set or recorded is cleared
        // before the new session exists.
        localxlator::reset();
        session.reset(qvxlator::createSession(status));
        ASSERT_NE(session, nullptr);
    }
    qverr::Status status;
    // Declared after status and therefore destroyed before it.
    SessionPtr session;
};

TEST_F(XlatorSession, StartsEmptyWithRoomForFourTranslatorsAndGrowsToEight) {
    EXPECT_EQ(session->managerLibrary, nullptr);
    EXPECT_EQ(session->managerSession, nullptr);
    EXPECT_EQ(session->ownStatus.code, 0);
    EXPECT_EQ(session->xlators.size(), 0u);
    EXPECT_EQ(session->xlators.capacity(), 4u);
    // Four translators exactly fill the first capacity, so the list must not have grown after this
    // loop; the fifth one below takes it from 4 to 8.
    for (const char* name : {"test_first", "test_second", "test_static_only", "test_dynamic_only"}) {
        ASSERT_NE(qvxlator::getTranslator(session.get(), name, status), nullptr) << name;
    }
    EXPECT_EQ(session->xlators.capacity(), 4u);
    {
        // The inner block ends the life of this registration early, so that its removal from the
        // list can be checked after the brace.
        qvxlator::LocalXlatorRegistration fifth("test_fifth", "{}", &localxlator::create);
        EXPECT_EQ(qvxlator::LocalXlatorRegistration::find("test_fifth"), &fifth);
        ASSERT_NE(qvxlator::getTranslator(session.get(), "test_fifth", status), nullptr);
        EXPECT_EQ(session->xlators.capacity(), 8u);
        session.reset();  // before the registration goes away
    }
    // A registration leaves the list when it ends; the others stay linked.
    EXPECT_EQ(qvxlator::LocalXlatorRegistration::find("test_fifth"), nullptr);
    EXPECT_EQ(qvxlator::LocalXlatorRegistration::find("test_dynamic_only"), &gDynamicOnly);
}

// The second call is answered from the session's own list: the pointer is the same, the creator
// ran once and the list holds one entry.
TEST_F(XlatorSession, SameNameTwiceGivesTheSameTranslatorCreatedOnce) {
    qvxlator::Xlator* a = qvxlator::getTranslator(session.get(), "test_second", status);
    qvxlator::Xlator* b = qvxlator::getTranslator(session.get(), "test_second", status);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->interfaceSize, 32u);
    EXPECT_EQ(localxlator::config().creates, 1);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(session->xlators.size(), 1u);
    EXPECT_STREQ(session->xlators[0].name.c_str(), "test_second");
}

// Objects in one source file are constructed in the order of their definitions, so gFirst is
// registered before gFirstAgain. The creator must therefore receive the information with 1, not
// the one with 2.
TEST_F(XlatorSession, FirstRegistrationOfANameWinsAndGetsItsOwnInformation) {
    ASSERT_NE(qvxlator::getTranslator(session.get(), "test_first", status), nullptr);
    EXPECT_EQ(localxlator::config().lastRegistrationInfo, "{\"a\":1}");
    EXPECT_THAT(localxlator::config().events, ElementsAre("create test_first"));
}

// Translators belong to the session, not to the registration: one name asked for in two sessions
// gives two creations and two different pointers.
TEST_F(XlatorSession, AnotherSessionCreatesItsOwnTranslator) {
    qvxlator::Xlator* mine = qvxlator::getTranslator(session.get(), "test_second", status);
    SessionPtr other(qvxlator::createSession(status));
    qvxlator::Xlator* theirs = qvxlator::getTranslator(other.get(), "test_second", status);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(localxlator::config().creates, 2);
}

// The translator made first is released first, which is the reverse of how C++ destroys local
// objects. Three names in an order unlike that of the registrations show that the order of
// creation counts.
TEST_F(XlatorSession, DestroyingReleasesTranslatorsInCreationOrder) {
    qvxlator::getTranslator(session.get(), "test_second", status);
    qvxlator::getTranslator(session.get(), "test_first", status);
    qvxlator::getTranslator(session.get(), "test_static_only", status);
    // Drops the three create events, so that the comparison below sees the releases alone.
    localxlator::config().events.clear();
    session.reset();
    EXPECT_THAT(localxlator::config().events,
                ElementsAre("destroy test_second", "destroy test_first", "destroy test_static_only"));
    qvxlator::destroySession(nullptr);  // accepted
}

// Names compare exactly: anything but the registered bytes goes on to the manager,
// which this process does not have.
class ExactNames : public XlatorSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExactNames, NearMissesAreNotFoundAmongTheRegistrations) {
    EXPECT_EQ(qvxlator::getTranslator(session.get(), GetParam(), status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    // The library path in the report shows that the lookup went past the registrations and on to
    // the manager.
    EXPECT_THAT(reportOf(status), HasSubstr("\"path\":\"libqvxlator.so.1\""));
    EXPECT_EQ(localxlator::config().creates, 0);
}

// Nor among the translators a session already made: with "test_first" made, a name that is
// only a prefix of it (or empty) must not be handed that translator.
TEST_P(ExactNames, NearMissesAreNotFoundAmongTheSessionsTranslators) {
    ASSERT_NE(qvxlator::getTranslator(session.get(), "test_first", status), nullptr);
    EXPECT_EQ(qvxlator::getTranslator(session.get(), GetParam(), status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    // Still the single creation made for test_first above: the near miss created nothing.
    EXPECT_EQ(localxlator::config().creates, 1);
}

// Most of these differ from test_first in one respect: the case, a missing last letter, or a space
// at one end. The empty name is a prefix of every name, and the last two are not registered in any
// spelling.
INSTANTIATE_TEST_SUITE_P(Names, ExactNames,
                         ::testing::Values("TEST_FIRST", "Test_first", "test_firs", "test_first ",
                                           " test_first", "", "mxlator_qvAmpora", "MXLATOR_QVAMPORA"));

TEST_F(XlatorSession, WithoutTheManagerTheFailureIsRememberedForTheSession) {
    char* text = qvxlator::getStaticDescription(session.get(), -1, "mxlator_qvAmpora", 0,
                                                &qvxlator::reallocAllocator, nullptr, status);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(status.code, qvapalerr_invalidParameter);
    const std::string first = reportOf(status);
    EXPECT_THAT(first, HasSubstr("\"qvdynlib_debug\":{\"debug\":\"failed to qvdynlib_load library\""));
    EXPECT_THAT(first, HasSubstr("\"api\":\"dlerror\""));
    EXPECT_EQ(session->managerLibrary, nullptr);
    // The session keeps the failure in ownStatus, apart from the status of the caller. That is how
    // a later call with a fresh status can get the same code and the same report.
    EXPECT_EQ(session->ownStatus.code, qvapalerr_invalidParameter);

    // A second name in the same session fails with the same status.
    qverr::Status second;
    EXPECT_EQ(qvxlator::getTranslator(session.get(), "another_name", second), nullptr);
    EXPECT_EQ(second.code, qvapalerr_invalidParameter);
    EXPECT_EQ(reportOf(second), first);

    // Registered names still work in that session.
    qverr::Status third;
    // This name is served by a registration and has no need of the manager, so the kept failure
    // does not stand in its way.
    EXPECT_NE(qvxlator::getTranslator(session.get(), "test_first", third), nullptr);
    EXPECT_EQ(third.code, 0);

    // The next session starts without the failure.
    qverr::Status fresh;
    SessionPtr next(qvxlator::createSession(fresh));
    // Creating a session does not touch the manager; the failure appears only when a name needs
    // it, as the next lines show.
    EXPECT_EQ(next->ownStatus.code, 0);
    EXPECT_EQ(qvxlator::getTranslator(next.get(), "another_name", fresh), nullptr);
    EXPECT_EQ(fresh.code, qvapalerr_invalidParameter);
}

// A manager that could not be loaded is not looked for again in this process: descriptions run
// while a call holds its session's lock, where a call of the loader waits for the loader's lock,
// which a thread closing a library holds while that library's destructor closes the session.
// Every later session that needs the manager fails as the first did.
TEST_F(XlatorSession, AManagerThatCouldNotBeLoadedIsNotLookedForAgain) {
    EXPECT_EQ(qvxlator::getTranslator(session.get(), "mxlator_qvAmpora", status), nullptr);
    ASSERT_EQ(status.code, qvapalerr_invalidParameter);
    const std::string first = reportOf(status);
    // Taken after the first failure on purpose: the load may have been tried here or already in an
    // earlier test of the same process, and only the calls after this point matter.
    const int loadsBefore = gLoads.load();
    for (int later = 0; later < 3; ++later) {
        qverr::Status again;
        SessionPtr next(qvxlator::createSession(again));
        EXPECT_EQ(qvxlator::getTranslator(next.get(), "another_name", again), nullptr);
        EXPECT_EQ(again.code, qvapalerr_invalidParameter);
        // The equal text shows that these sessions repeat the report of the first failure instead
        // of producing one of their own.
        EXPECT_EQ(reportOf(again), first);
        EXPECT_EQ(next->ownStatus.code, qvapalerr_invalidParameter);
    }
    EXPECT_EQ(gLoads.load() - loadsBefore, 0) << "a later description called the loader";
}

TEST_F(XlatorSession, CreationFailuresReachTheCaller) {
    localxlator::config().createFailure = -7;
    EXPECT_EQ(qvxlator::getTranslator(session.get(), "test_first", status), nullptr);
    EXPECT_EQ(status.code, -7);
    // A failed creation leaves no entry behind, so the same name can be asked for again in this
    // session, as happens below.
    EXPECT_EQ(session->xlators.size(), 0u);

    // A creator that returns nothing and reports nothing still leaves a failure.
    localxlator::config().createFailure = 0;
    localxlator::config().createReturnsNothing = true;
    // A fresh status is needed, because the first one still holds -7 and a call does nothing on a
    // status with an error.
    qverr::Status quiet;
    EXPECT_EQ(qvxlator::getTranslator(session.get(), "test_first", quiet), nullptr);
    // The missing translator is reported as a lack of memory, so this null pointer comes with an
    // error code too.
    EXPECT_EQ(quiet.code, qvapalerr_memoryFull);
}

// The fixture made the session before the error was set, so the refusals here come from the status
// alone. The creation count stays at 0, and the code and the report are the same before and after
// the four calls.
TEST_F(XlatorSession, NothingHappensOnAStatusThatHoldsAnError) {
    const qverr::ErrorSite site{"t.cpp", 1, "test", "x"};
    status.setCode(-3, site);
    const std::string before = reportOf(status);
    EXPECT_EQ(qvxlator::createSession(status), nullptr);
    EXPECT_EQ(qvxlator::getTranslator(session.get(), "test_first", status), nullptr);
    EXPECT_EQ(qvxlator::getStaticDescription(session.get(), 1, "test_first", 0, &qvxlator::reallocAllocator,
                                             nullptr, status),
              nullptr);
    EXPECT_EQ(qvxlator::getDynamicDescription(session.get(), "{\"translator\":\"test_first\"}", 0, "json1",
                                              &qvxlator::reallocAllocator, nullptr, status),
              nullptr);
    EXPECT_EQ(localxlator::config().creates, 0);
    EXPECT_EQ(status.code, -3);
    EXPECT_EQ(reportOf(status), before);
}

TEST_F(XlatorSession, StaticDescriptionComesFromTheNamedTranslator) {
    localxlator::config().staticTexts[42] = "forty-two";
    char* text = qvxlator::getStaticDescription(session.get(), 42, "test_first", 0x0103,
                                                &qvxlator::reallocAllocator, nullptr, status);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "forty-two");
    // The language word reaches the translator as the caller passed it.
    EXPECT_EQ(localxlator::config().lastLanguageWord, 0x0103u);
    // The text was allocated through reallocAllocator, so it belongs to the caller and goes back
    // with free.
    std::free(text);
}

// No name is passed in: it is read from the translator member of the report. That translator is
// created on demand, and no other one is.
TEST_F(XlatorSession, DynamicDescriptionGoesToTheTranslatorTheReportNames) {
    localxlator::config().dynamicText = "{\"dynamic\":[]}";
    char* text = qvxlator::getDynamicDescription(session.get(), "{\"code\":1,\"translator\":\"test_second\"}",
                                                 2, "json1", &qvxlator::reallocAllocator, nullptr, status);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{\"dynamic\":[]}");
    EXPECT_EQ(localxlator::config().lastFormat, "json1");
    EXPECT_THAT(localxlator::config().events, ElementsAre("create test_second"));
    std::free(text);
}

struct UnsupportedCase {
    const char* label;
    bool dynamic;
    // A translator name for a static request, a whole JSON report for a dynamic one.
    const char* nameOrReport;
    // The line that the report must give as its origin. The cases share one error code, and this
    // number tells apart the three places it comes from.
    int32_t line;
    const char* expected;
};

// Google Test finds this overload through the argument type and prints the label where it would
// otherwise dump the bytes of the struct.
void PrintTo(const UnsupportedCase& c, std::ostream* os) {
    *os << c.label;
}

class UnsupportedDescriptions : public XlatorSession,
                                public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedDescriptions, FailWithResourceNotFoundAndSayWhy) {
    const UnsupportedCase& c = GetParam();
    char* text = c.dynamic ? qvxlator::getDynamicDescription(session.get(), c.nameOrReport, 0, "json1",
                                                             &qvxlator::reallocAllocator, nullptr, status)
                           : qvxlator::getStaticDescription(session.get(), 5, c.nameOrReport, 0,
                                                            &qvxlator::reallocAllocator, nullptr, status);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    // Constant, file and line are matched as one piece of text, so their order in the report is
    // checked as well.
    EXPECT_THAT(reportOf(status), HasSubstr("\"error_constant\":\"qvapalerr_resourceNotFound\","
                                            "\"file\":\"qvxlatorlua/includes/qvxlator/qvxlator\",\"line\":" +
                                            std::to_string(c.line)));
    EXPECT_THAT(reportOf(status), HasSubstr(c.expected));
}

// Three cases end at 559: no translator key, an empty name, and a name that sits only in a nested
// object. A dynamic request therefore needs a non-empty name at the top level of the report.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsupportedDescriptions,
    ::testing::Values(
        UnsupportedCase{"NoStatic", false, "test_dynamic_only", 511,
                        "\"qvxlator_debug\":{\"debug\":\"xlator doesn't support getStaticDesc\","
                        "\"xlatorName\":\"test_dynamic_only\"}"},
        UnsupportedCase{"NoDynamic", true, "{\"translator\":\"test_static_only\"}", 536,
                        "\"qvxlator_debug\":{\"debug\":\"xlator doesn't support getDynamicDesc\","
                        "\"xlatorName\":\"test_static_only\"}"},
        UnsupportedCase{"NoTranslatorKey", true, "{\"code\":1}", 559,
                        "\"qvxlator_debug\":{\"debug\":\"could not find translator key in json\","
                        "\"json\":\"{\\\"code\\\":1}\"}"},
        UnsupportedCase{"EmptyTranslatorName", true, "{\"translator\":\"\"}", 559,
                        "could not find translator key in json"},
        UnsupportedCase{"NameInANestedObjectOnly", true, "{\"x\":{\"translator\":\"test_first\"}}", 559,
                        "could not find translator key in json"}),
    [](const ::testing::TestParamInfo<UnsupportedCase>& info) { return info.param.label; });

// The arguments choose the action: a null pointer with a size allocates, a pointer with a size
// reallocates, and a size of 0 frees the block and returns null without an error.
TEST(ReallocAllocator, FreesReallocatesAndReportsFailure) {
    qverr::Status status;
    void* p = qvxlator::reallocAllocator(nullptr, 16, nullptr, &status);
    ASSERT_NE(p, nullptr);
    // The status may be null, and the allocation still works.
    p = qvxlator::reallocAllocator(p, 4096, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qvxlator::reallocAllocator(p, 0, nullptr, &status), nullptr);  // freed
    EXPECT_EQ(status.code, 0);

    qverr::Status failed;
    failed.setCode(-1, qverr::ErrorSite{"t.cpp", 1, "test", "x"});
    // A status that already holds an error stops the allocation, although 16 bytes would be
    // available.
    EXPECT_EQ(qvxlator::reallocAllocator(nullptr, 16, nullptr, &failed), nullptr);

    qverr::Status huge;
    // Half of the address range is more than realloc can provide, which forces the failure without
    // using up any memory.
    EXPECT_EQ(qvxlator::reallocAllocator(nullptr, SIZE_MAX / 2, nullptr, &huge), nullptr);
    EXPECT_EQ(huge.code, qvapalerr_memoryFull);
    EXPECT_THAT(reportOf(huge), HasSubstr("\"line\":164"));
    EXPECT_THAT(reportOf(huge), HasSubstr("\"qvxlator_debug\":{\"debug\":\"realloc failed\"}"));
}

}  // namespace
