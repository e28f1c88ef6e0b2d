#include "koivi/entryguard.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "tests/support/report_text.h"
#include "tests/support/simulated_session.h"
#include "tests/support/utf8_text.h"

namespace {

constexpr int32_t kRaisedCode = static_cast<int32_t>(0xBFFA4321u);

// Describes a status as "<code>:<report>" unless told to fail or to give a fixed text;
// remembers what it was asked.
class RecordingTranslator : public koivi::MxlWrapperInterface {
  public:
    void translate(const qverr::Status& status, uint32_t language, uint32_t flags, qvhtl::BasicString& text,
                   qverr::Status& result) override {
        askedLanguage = language;
        askedFlags = flags;
        askedCode = status.code;
        askedReport = qvtest::reportOf(status);
        if (fail) {
            static const qverr::ErrorSite site{"unit/translator", 1, "test", "kTranslatorDown"};
            result.setCode(-9, site);
            text.assign("partial text", result);
            return;
        }
        qverr::Status local;
        text.assign(
            fixedText.empty() ? ("described " + std::to_string(status.code)).c_str() : fixedText.c_str(),
            local);
    }
    int32_t normaliseCode(qverr::Status& status) override {
        if (foldTo != 0) {
            status.code = foldTo;
        }
        return status.code;
    }

    bool fail = false;
    std::string fixedText;
    int32_t foldTo = 0;
    uint32_t askedLanguage = 0;
    uint32_t askedFlags = 0;
    int32_t askedCode = 0;
    std::string askedReport;
};

struct Recorded {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;
};

class EntryGuardTest : public qvtest::SimulatedSessionTest {
  protected:
    // The elaboration in full (the attribute), then the codes, clearing the record.
    Recorded takeRecord(ViSession vi) {
        Recorded r;
        std::string text(8192, '\0');
        EXPECT_EQ(
            Ivi_GetAttributeViString(vi, nullptr, 1050103, 0, static_cast<ViInt32>(text.size()), &text[0]),
            VI_SUCCESS);
        r.elaboration = text.c_str();
        EXPECT_EQ(Ivi_GetErrorInfo(vi, &r.primary, &r.secondary, nullptr), VI_SUCCESS);
        return r;
    }

    template <typename Thrower>
    int32_t recordThrown(Thrower thrower, ViSession vi, uint32_t language = 3) {
        qverr::Status status;
        koivi::IviWrapper wrapper(vi);
        try {
            thrower();
        } catch (...) {
            koivi::setIviErrorInfo(status, wrapper, translator_, language, koivi::kEntryTranslationFlags);
        }
        return status.code;
    }

    RecordingTranslator translator_;
};

TEST_F(EntryGuardTest, SessionLockHoldsTheEngineLockForItsScope) {
    koivi::IviWrapper wrapper(vi_);
    {
        koivi::SessionLock lock(wrapper);
        EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
    }
    EXPECT_EQ(ivistandin_LockDepth(vi_), 0);
}

// A call that gave its level back (a wait) holds none for the rest of it: the guard's end gives
// back nothing, so that a level the thread took with LockSession stays held, and the lock is
// free for other threads where the thread held nothing else. Each guard is found by its own
// thread's calls on its session alone, the innermost first.
TEST_F(EntryGuardTest, SessionLockGivenBackIsNotGivenBackAgain) {
    const ViSession other = vi_ + 1000;
    for (const bool lockedBefore : {false, true}) {
        SCOPED_TRACE(lockedBefore ? "the thread holds a level of its own" : "the thread holds none");
        if (lockedBefore) {
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        }
        const int own = lockedBefore ? 1 : 0;
        koivi::IviWrapper wrapper(vi_);
        EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), nullptr);
        {
            koivi::SessionLock outer(wrapper);
            EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), &outer);
            EXPECT_EQ(koivi::SessionLock::ofCallOn(other), nullptr);
            {
                koivi::SessionLock inner(wrapper);
                EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), &inner);
                EXPECT_EQ(ivistandin_LockDepth(vi_), own + 2);
                EXPECT_TRUE(inner.giveBack());
                EXPECT_FALSE(inner.giveBack()) << "a level given back twice";
                EXPECT_FALSE(inner.held());
                EXPECT_EQ(ivistandin_LockDepth(vi_), own + 1);
            }
            EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), &outer);
            EXPECT_EQ(ivistandin_LockDepth(vi_), own + 1);
            EXPECT_TRUE(outer.giveBack());
            EXPECT_EQ(ivistandin_IsLocked(vi_), own);
        }
        EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), nullptr);
        EXPECT_EQ(ivistandin_LockDepth(vi_), own);
        if (lockedBefore) {
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        }
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    }
}

TEST_F(EntryGuardTest, SessionLockRaisesTheEnginesRefusal) {
    koivi::IviWrapper wrapper(vi_ + 1000);
    try {
        koivi::SessionLock lock(wrapper);
        FAIL() << "nothing was raised";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, static_cast<int32_t>(0xBFFA1190u));
    }
}

// A refused guard never was the thread's call: the thread's later calls find none of it, neither
// at once nor once a later guard ended. The refused guard is made in storage that outlives its
// constructor, so that a pointer to it left behind would still read its session.
TEST_F(EntryGuardTest, ARefusedSessionLockLeavesNoCallOfTheThreadBehind) {
    const ViSession refused = vi_ + 1000;
    koivi::IviWrapper refusedWrapper(refused);
    alignas(koivi::SessionLock) unsigned char storage[sizeof(koivi::SessionLock)];
    EXPECT_THROW(new (storage) koivi::SessionLock(refusedWrapper), qverr::Exception);
    EXPECT_EQ(koivi::SessionLock::ofCallOn(refused), nullptr);
    koivi::IviWrapper wrapper(vi_);
    {
        koivi::SessionLock later(wrapper);
        EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), &later);
    }
    EXPECT_EQ(koivi::SessionLock::ofCallOn(vi_), nullptr);
    EXPECT_EQ(koivi::SessionLock::ofCallOn(refused), nullptr)
        << "the later call's end made the refused one current";
    EXPECT_EQ(ivistandin_LockDepth(vi_), 0);
}

TEST_F(EntryGuardTest, UnlockFailureIsNeverReported) {
    koivi::IviWrapper wrapper(vi_);
    {
        koivi::SessionLock lock(wrapper);
        ASSERT_EQ(ivistandin_InjectResult("Ivi_UnlockSession", static_cast<ViInt32>(0xBFFA1191u)), 0);
    }
    ivistandin_ClearInjection(nullptr);
    EXPECT_EQ(ivistandin_CallCount("Ivi_UnlockSession"), 1);
    Ivi_UnlockSession(vi_, nullptr);
}

TEST_F(EntryGuardTest, RecordsTheTranslatedDescriptionWithTheReturnedCode) {
    const int32_t code = recordThrown([] { throw std::runtime_error("boom"); }, vi_);
    EXPECT_EQ(code, static_cast<int32_t>(0xBFFA0000u));
    EXPECT_EQ(translator_.askedLanguage, 3u);
    EXPECT_EQ(translator_.askedFlags, 0x4000000Au);
    EXPECT_EQ(translator_.askedCode, code);
    EXPECT_NE(translator_.askedReport.find("\"std_exception_what\":\"boom\""), std::string::npos)
        << translator_.askedReport;
    const Recorded r = takeRecord(vi_);
    EXPECT_EQ(r.primary, code);
    EXPECT_EQ(r.secondary, 0);
    EXPECT_EQ(r.elaboration, "described " + std::to_string(code));
}

TEST_F(EntryGuardTest, StatusExceptionsKeepTheirCodeAndNormalisationRewritesIt) {
    EXPECT_EQ(recordThrown(
                  [] {
                      qverr::Status s;
                      static const qverr::ErrorSite site{"unit/raise", 3, "test", "kRaised"};
                      s.setCode(kRaisedCode, site);
                      qverr::throwStatus(s);
                  },
                  vi_),
              kRaisedCode);
    EXPECT_NE(translator_.askedReport.find("kRaised"), std::string::npos);
    EXPECT_EQ(takeRecord(vi_).primary, kRaisedCode);

    translator_.foldTo = -77;
    EXPECT_EQ(recordThrown([] { throw std::bad_alloc(); }, vi_), -77);
    EXPECT_EQ(translator_.askedCode, -77);
    EXPECT_EQ(takeRecord(vi_).primary, -77);
}

TEST_F(EntryGuardTest, TranslatorFailureRecordsTheFixedText) {
    translator_.fail = true;
    const int32_t code = recordThrown([] { throw 7; }, vi_);
    EXPECT_EQ(code, static_cast<int32_t>(0xBFFA0000u));
    const Recorded r = takeRecord(vi_);
    EXPECT_EQ(r.primary, code);
    EXPECT_EQ(r.elaboration, "Could not retrieve error description.");
}

// A description longer than 1022 bytes is cut at the last whole character within its first
// 1020 bytes and ends in "...": valid UTF-8 for every reader, and whole in the IVI 1024-byte
// buffer.
TEST_F(EntryGuardTest, LongDescriptionsEndInDotsAtTheIviBufferLimit) {
    const auto repeated = [](const char* piece, size_t count, const char* first = "") {
        std::string text = first;
        for (size_t i = 0; i < count; ++i) {
            text += piece;
        }
        return text;
    };
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string ascii = repeated("abcdefghijklmnopqrstuvwxyz", 120);
    const std::string kana = repeated("あ", 400, "x");  // 1 + 3k bytes: 1020 falls inside a character
    const std::string umlauts = repeated("ä", 600);     // 2 bytes each: 1020 is a boundary
    const std::string clef = repeated("𝄞", 300, "ab");  // 4 bytes each
    const Case cases[] = {
        {ascii.substr(0, 1021), ascii.substr(0, 1021)},
        {ascii.substr(0, 1022), ascii.substr(0, 1022)},
        {ascii.substr(0, 1023), ascii.substr(0, 1020) + "..."},
        {ascii, ascii.substr(0, 1020) + "..."},
        {kana, kana.substr(0, 1 + 3 * 339) + "..."},
        {umlauts, umlauts.substr(0, 1020) + "..."},
        {clef, clef.substr(0, 2 + 4 * 254) + "..."},
        {repeated("あ", 340, "xy"), repeated("あ", 340, "xy")},  // 1022 bytes: unchanged
    };
    for (const Case& c : cases) {
        translator_.fixedText = c.text;
        recordThrown([] { throw std::runtime_error("x"); }, vi_);
        const Recorded r = takeRecord(vi_);
        EXPECT_EQ(r.elaboration, c.expected) << "length " << c.text.size();
        EXPECT_TRUE(qvtest::isValidUtf8(r.elaboration)) << "length " << c.text.size();
        EXPECT_LE(r.elaboration.size(), 1023u);
    }
}

TEST_F(EntryGuardTest, AnEarlierErrorOnTheSessionStays) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, kRaisedCode, 0, "first"), VI_SUCCESS);
    recordThrown([] { throw std::runtime_error("second"); }, vi_);
    const Recorded r = takeRecord(vi_);
    EXPECT_EQ(r.primary, kRaisedCode);
    EXPECT_EQ(r.elaboration, "first");
}

TEST_F(EntryGuardTest, HandleZeroRecordsForTheCallingThread) {
    const int32_t code = recordThrown([] { throw std::bad_alloc(); }, 0);
    EXPECT_EQ(code, static_cast<int32_t>(0xBFFA0056u));
    const Recorded r = takeRecord(0);
    EXPECT_EQ(r.primary, code);
    EXPECT_EQ(r.elaboration, "described " + std::to_string(code));
}

// The language of this thread's session-less record is the one its error was described in: a
// later error there leaves the record, and so its language, as it was; a warning, a cleared
// record or a record on a session does not. Each case begins with the record cleared after an
// error in language 5, which it then still names.
TEST_F(EntryGuardTest, TheSessionlessRecordsLanguageIsThatOfTheErrorItHolds) {
    constexpr ViStatus kWarning = 0x3FFA0001;
    const auto error = [this](ViSession vi, uint32_t language) {
        recordThrown([] { throw std::runtime_error("x"); }, vi, language);
    };
    struct Case {
        const char* name;
        std::function<void()> records;
        int32_t language;
    };
    const Case cases[] = {
        {"nothing recorded", [] {}, 5},
        {"an error in English", [&] { error(0, 0); }, 0},
        {"an error in German", [&] { error(0, 2); }, 2},
        {"an error, then another in another language",
         [&] {
             error(0, 2);
             error(0, 1);
         },
         2},
        {"an error, cleared, then another",
         [&] {
             error(0, 2);
             Ivi_ClearErrorInfo(0);
             error(0, 1);
         },
         1},
        {"a warning left by another, then an error",
         [&] {
             ASSERT_EQ(Ivi_SetErrorInfo(0, VI_FALSE, kWarning, 0, "warned"), VI_SUCCESS);
             error(0, 1);
         },
         1},
        {"an error, then one on a session",
         [&] {
             error(0, 2);
             error(vi_, 1);
         },
         2},
        {"only an error on a session", [&] { error(vi_, 1); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ivi_ClearErrorInfo(0);
        error(0, 5);
        Ivi_ClearErrorInfo(0);
        Ivi_ClearErrorInfo(vi_);
        c.records();
        EXPECT_EQ(koivi::sessionlessRecordLanguage(), c.language);
    }
    Ivi_ClearErrorInfo(0);
}

}  // namespace
