// The language accessor's first use by two threads at once. Both look the host's language up
// before either makes the accessor (the lookup runs without the language mutex), and the host's
// stand-in holds each in that lookup until the other arrived, so that both are past the search for
// a made accessor. The second to make it finds the first's and keeps it: both threads get the same
// accessor, the one every later use finds, and a default set through one is what the other reads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gxhost/gxhost_language_control.h"
#include "koivi/languageaccessor.h"
#include "tests/support/isolated.h"
#include "tests/unit/koivi/test_session.h"

namespace {

// A session type of this test alone, so that its accessor is made here.
class RacedSession : public koivitest::TestSession {
    using TestSession::TestSession;
};
using Languages = koivi::LanguageAccessor<RacedSession>;

TEST(LanguageAccessorFirstUse, TwoFirstCallersMeetingInTheHostsLanguageLookupGetTheSameAccessor) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        const int32_t lookupsBefore = gxhostLanguage_Lookups();
        gxhostLanguage_HoldLookups(2);
        Languages* got[2] = {nullptr, nullptr};
        std::thread first([&] { got[0] = &Languages::instance(); });
        std::thread second([&] { got[1] = &Languages::instance(); });
        first.join();
        second.join();
        ASSERT_EQ(gxhostLanguage_Lookups() - lookupsBefore, 2)
            << "the callers did not both look the host's language up";
        ASSERT_EQ(gxhostLanguage_Met(), 2) << "the host let a caller through before the other one arrived";
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(got[0], got[1]) << "a later first caller replaced the accessor the other one holds";
        EXPECT_EQ(&Languages::instance(), got[0]);
        got[0]->setDefaultLanguage(3);
        EXPECT_EQ(got[1]->getLanguage(koivi::IviWrapper(0)), 3);
        EXPECT_EQ(Languages::instance().getLanguage(koivi::IviWrapper(0)), 3);
    });
}

}  // namespace
