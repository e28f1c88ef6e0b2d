/*
 * Covers sessions, their registry and the language accessor from a single thread. Sessions are
 * registered under a handle, looked up, read, taken or removed, and a counter shows when the last
 * reference to one is gone. The accessor finds a session's language through the same registry and
 * falls back to a default for handles that are not in it. Registry and accessor are one object
 * each per process, so handles differ between tests and a changed default has to be put back.
 */
#include "koivi/sessionregistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "koivi/languageaccessor.h"
#include "test_session.h"

namespace {

using koivitest::makeSession;
using koivitest::TestSession;
using Registry = koivi::SessionRegistry<TestSession>;
using Languages = koivi::LanguageAccessor<TestSession>;

// Runs the operation and returns the code and report of what it raised, or 0 and an empty text
// when it raised nothing. Exceptions of other types pass through to the test framework.
std::pair<ViStatus, std::string> raised(const std::function<void()>& op) {
    try {
        op();
    } catch (const qverr::Exception& e) {
        return {e.status().code, e.what()};
    }
    return {0, ""};
}

TEST(SessionBase, KeepsWhatItWasGivenAndOwnsTheWrapper) {
    koivitest::TestSession plain(17, 3);
    EXPECT_EQ(plain.getLanguage(), 3);
    EXPECT_FALSE(plain.isGraphicalHostSession());
    ASSERT_NE(plain.getIviWrapper(), nullptr);
    EXPECT_EQ(plain.getIviWrapper()->getSession(), 17u);
    // The arguments are the handle, the language, no destruction counter, and the mark of a
    // graphical host session.
    koivitest::TestSession host(18, 0, nullptr, true);
    EXPECT_TRUE(host.isGraphicalHostSession());
    // The base class accepts a null wrapper and hands it back as null, so a caller of
    // getIviWrapper cannot count on having one.
    koivi::Session none(nullptr, 1, false);
    EXPECT_EQ(none.getIviWrapper(), nullptr);
}

TEST(SessionRegistry, IsOneObjectPerProcess) {
    EXPECT_EQ(&Registry::instance(), &Registry::instance());
}

TEST(SessionRegistry, AddGetRemove) {
    Registry& registry = Registry::instance();
    std::atomic<int> destroyed{0};
    registry.add(101, makeSession(101, 2, &destroyed));
    ASSERT_NE(registry.get(101).get(), nullptr);
    EXPECT_EQ(registry.get(101)->getLanguage(), 2);
    // Both lookups give the same object, not a copy. The temporary references end with each
    // statement, so they do not delay the destruction checked below.
    EXPECT_EQ(registry.getOrThrow(101).get(), registry.get(101).get());
    // Runs the function on the registered session and passes its result back, so the caller needs
    // no reference of its own.
    EXPECT_EQ(registry.readOrThrow(101, [](const TestSession& session) { return session.getLanguage(); }), 2);
    EXPECT_EQ(registry.get(102).get(), nullptr);

    registry.remove(102);  // absent: nothing happens
    EXPECT_NE(registry.get(101).get(), nullptr);
    registry.remove(101);
    EXPECT_EQ(registry.get(101).get(), nullptr);
    EXPECT_EQ(destroyed, 1);
}

// A second add under a used handle is ignored without an error. The newcomer is destroyed straight
// away because nothing else refers to it, and lookups still give the first session.
TEST(SessionRegistry, AddingAHandleTwiceKeepsTheFirstSession) {
    Registry& registry = Registry::instance();
    std::atomic<int> destroyed{0};
    auto first = makeSession(111, 1);
    registry.add(111, first);
    registry.add(111, makeSession(111, 4, &destroyed));
    EXPECT_EQ(destroyed, 1) << "the refused reference is dropped";
    EXPECT_EQ(registry.get(111).get(), first.get());
    registry.remove(111);
}

TEST(SessionRegistry, UnknownHandlesAreRefusedByGetOrThrowAndTake) {
    Registry& registry = Registry::instance();
    registry.add(121, makeSession(121));
    // The three ways of access that insist on a session must fail alike for handle 122: same code,
    // same error constant, same source named in the report. Plain get returns null instead.
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { registry.getOrThrow(122); }, [&] { registry.take(122); },
             [&] { registry.readOrThrow(122, [](const TestSession&) { return 0; }); }}) {
        const auto [code, report] = raised(op);
        EXPECT_EQ(code, static_cast<ViStatus>(0xBFFA1190u));
        EXPECT_NE(report.find("ivierrors::ERR_INVALID_SESSION_HANDLE"), std::string::npos) << report;
        EXPECT_NE(report.find("koivigen/includes/koivi/session/SessionRegistry"), std::string::npos)
            << report;
        EXPECT_NE(report.find("mxlator_qvAmpora"), std::string::npos) << report;
    }
    EXPECT_NE(registry.get(121).get(), nullptr) << "a refused take leaves the registry unchanged";

    std::atomic<int> destroyed{0};
    registry.add(123, makeSession(123, 0, &destroyed));
    {
        // The take moves the registry's reference to this variable, so the handle is unknown at
        // once while the session lives on until the block ends.
        auto taken = registry.take(123);
        ASSERT_TRUE(taken);
        EXPECT_EQ(registry.get(123).get(), nullptr);
        EXPECT_EQ(destroyed, 0) << "the taker holds the last reference";
        EXPECT_EQ(raised([&] { registry.take(123); }).first, static_cast<ViStatus>(0xBFFA1190u));
    }
    EXPECT_EQ(destroyed, 1);
    registry.remove(121);
}

// A thread that already holds a reader section can look sessions up and open further sections
// without blocking itself. Session 131 is not removed here: a removal needs the writer's side and
// would wait for the outer section, which this same thread holds until the test returns.
TEST(SessionRegistry, ReaderSectionsNest) {
    Registry& registry = Registry::instance();
    registry.add(131, makeSession(131));
    koivi::ReadSection outer(registry.readersWriterLock());
    EXPECT_NE(registry.get(131).get(), nullptr);
    EXPECT_NE(registry.getOrThrow(131).get(), nullptr);
    // A section opened by hand has to be closed by hand; this pair sits inside the outer section
    // and leaves that one open.
    registry.readersWriterLock().beginRead();
    Registry::endRead(registry.readersWriterLock());
}

TEST(LanguageAccessor, SessionsKeepTheirLanguageAndEverythingElseGetsTheDefault) {
    Registry& registry = Registry::instance();
    Languages& languages = Languages::instance();
    EXPECT_EQ(&languages, &Languages::instance());
    EXPECT_EQ(languages.getLanguage(koivi::IviWrapper(0)), 0) << "no graphical host: English";

    registry.add(141, makeSession(141, 3));
    // Session 141 keeps its own language 3, while the unregistered 142 and the null handle 0 both
    // get the new default 5.
    languages.setDefaultLanguage(5);
    EXPECT_EQ(languages.getLanguage(koivi::IviWrapper(141)), 3);
    EXPECT_EQ(languages.getLanguage(koivi::IviWrapper(142)), 5);
    EXPECT_EQ(languages.getLanguage(koivi::IviWrapper(0)), 5);
    languages.setDefaultLanguage(77);  // no range test
    EXPECT_EQ(languages.getLanguage(koivi::IviWrapper(0)), 77);
    // Puts the default back to English, which the first check of this test expects and other tests
    // may rely on.
    languages.setDefaultLanguage(0);
    registry.remove(141);
    // Once its session is gone, the handle is treated like an unknown one and gets the default,
    // now 0, instead of the 3 it had.
    EXPECT_EQ(languages.getLanguage(koivi::IviWrapper(141)), 0);
}

}  // namespace
