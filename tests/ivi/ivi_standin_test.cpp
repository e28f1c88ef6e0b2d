// The stand-in IVI engine against what the libraries rely on of an engine.
#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "tests/support/simulated_session.h"

namespace {

// The tests add this id themselves and expect that to succeed, so it must be one that a new
// session does not define already. A second addition of it to the same session answers
// IVI_ERROR_ATTR_ALREADY_EXISTS.
constexpr ViAttr kUserAttr = 1150001;
constexpr ViAttr kOpenedByIndependentChannels = 1150111;

using qvtest::ErrorInfo;
using qvtest::takeErrorInfo;

// The error record as the attributes show it, which leaves it in place.
ErrorInfo peekErrorInfo(ViSession vi) {
    // Unlike takeErrorInfo, which empties the record, this can be called again and again with the
    // same answer. It also works with handle 0, where the attributes show the calling thread's own
    // record.
    ErrorInfo info;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, nullptr, IVI_ATTR_PRIMARY_ERROR, 0, &info.primary), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, nullptr, IVI_ATTR_SECONDARY_ERROR, 0, &info.secondary), VI_SUCCESS);
    // A size of 0 with a null buffer asks how many bytes the text takes, its terminating NUL
    // included. An empty elaboration therefore answers 1, which is why the check for more than 0
    // holds on a cleared record too.
    const ViStatus needed = Ivi_GetAttributeViString(vi, nullptr, IVI_ATTR_ERROR_ELABORATION, 0, 0, nullptr);
    EXPECT_GT(needed, 0);
    std::vector<ViChar> buffer(static_cast<size_t>(needed));
    EXPECT_EQ(Ivi_GetAttributeViString(vi, nullptr, IVI_ATTR_ERROR_ELABORATION, 0, needed, buffer.data()),
              VI_SUCCESS);
    info.elaboration = buffer.data();
    return info;
}

// Reads the text in two calls, as peekErrorInfo does: first the size with the NUL, then the text
// into a buffer of just that size. The returned string is built from the buffer before the buffer
// goes away. An empty setup comes back as an empty string, from a size of 1.
std::string driverSetupOf(ViSession vi) {
    const ViStatus needed = Ivi_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, 0, 0, nullptr);
    EXPECT_GT(needed, 0);
    std::vector<ViChar> buffer(static_cast<size_t>(needed));
    EXPECT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, 0, needed, buffer.data()), VI_SUCCESS);
    return buffer.data();
}

// Suite for the cases that work on a session already open, the inherited vi_. Cases about opening
// options, the thread's own error record or resource names are plain TESTs, which open their own
// sessions or need none.
class StandinTest : public qvtest::SimulatedSessionTest {};

// --- sessions ------------------------------------------------------------------------------

TEST_F(StandinTest, SpecificDriverNewGivesDistinctLiveHandlesAndDisposeEndsThem) {
    // The handle's whole life is followed on a second session, so that vi_ stays open and can be
    // compared with it. Once disposed of, the handle is refused by validation and by a second
    // disposal, and so is 0: a disposal is not something a caller may repeat without an error.
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, vi_);
    EXPECT_EQ(Ivi_SessionIsAvailable(other), VI_TRUE);
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    EXPECT_EQ(Ivi_SessionIsAvailable(other), VI_FALSE);
    EXPECT_EQ(Ivi_ValidateSession(other), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Ivi_Dispose(other), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Ivi_Dispose(0), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// One option string and what opening with it must give. The last two fields are checked only where
// status is VI_SUCCESS, since a refused opening leaves no session to ask; in the refused cases
// they are just filler.
struct OptionCase {
    const char* options;
    ViStatus status;
    ViBoolean simulate;
    const char* driverSetup;
};

TEST(StandinOptions, OptionStringIsParsedForSimulateAndDriverSetup) {
    // Names match in any case, with blanks around them dropped, and the first "=" ends the name:
    // "driversetup=a:1=2" gives the setup "a:1=2". A string that is one part without "=" is taken
    // as the setup itself, but next to another option such a part is an option lacking its value,
    // as in "Simulate=1,Cache". Empty parts, as in "Simulate=1,,", are passed over.
    const OptionCase cases[] = {
        {"", VI_SUCCESS, VI_FALSE, ""},
        {nullptr, VI_SUCCESS, VI_FALSE, ""},
        {"Simulate=1", VI_SUCCESS, VI_TRUE, ""},
        {" simulate = true , RangeCheck=0", VI_SUCCESS, VI_TRUE, ""},
        {"Simulate=VI_FALSE", VI_SUCCESS, VI_FALSE, ""},
        {"Simulate=1, DriverSetup=Model:4135;BoardType:PXIe", VI_SUCCESS, VI_TRUE,
         "Model:4135;BoardType:PXIe"},
        {"DriverSetup=Model:4135, Simulate=1", VI_SUCCESS, VI_TRUE, "Model:4135"},
        // The raw text up to the next "," or the end: blanks ending the string are the value's.
        {"DriverSetup= Model:4135  , Simulate=1", VI_SUCCESS, VI_TRUE, " Model:4135  "},
        {" Simulate=1, DriverSetup= Model:4135  ", VI_SUCCESS, VI_TRUE, " Model:4135  "},
        {" Simulate=1 \t", VI_SUCCESS, VI_TRUE, ""},
        {"  Model:4135  ", VI_SUCCESS, VI_FALSE, "Model:4135"},
        {"driversetup=a:1=2", VI_SUCCESS, VI_FALSE, "a:1=2"},
        {"Model:4135;BoardType:PXIe", VI_SUCCESS, VI_FALSE, "Model:4135;BoardType:PXIe"},
        {"Simulate=1,,", VI_SUCCESS, VI_TRUE, ""},
        {"Simulate=maybe", IVI_ERROR_BAD_OPTION_VALUE, VI_FALSE, ""},
        {"Simulate=1,Colour=1", IVI_ERROR_BAD_OPTION_NAME, VI_FALSE, ""},
        {"Simulate=1,Cache", IVI_ERROR_MISSING_OPTION_VALUE, VI_FALSE, ""},
        {"=1", IVI_ERROR_MISSING_OPTION_NAME, VI_FALSE, ""},
    };
    // The count is compared with what it was at the start rather than with 0, so sessions that
    // happen to be open already do not matter. At the end it shows both that each opened session
    // was disposed of and that no refused opening left one behind.
    const ViInt32 openBefore = ivistandin_OpenSessionCount();
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.options == nullptr ? "(null)" : c.options);
        // Starts as a value other than 0, so that the check after a refusal proves that the engine
        // wrote 0 into the handle, not merely that it left the variable alone.
        ViSession vi = 1234;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", c.options, &vi), c.status);
        if (c.status != VI_SUCCESS) {
            EXPECT_EQ(vi, 0u);
            continue;
        }
        EXPECT_EQ(Ivi_Simulating(vi), c.simulate);
        EXPECT_EQ(driverSetupOf(vi), c.driverSetup);
        Ivi_Dispose(vi);
    }
    EXPECT_EQ(ivistandin_OpenSessionCount(), openBefore);
    EXPECT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", nullptr), IVI_ERROR_NULL_POINTER);
}

// A refused option string leaves the calling thread's error information, whose elaboration
// names the option, and the value when the value is wrong; the value of an unknown option
// is never repeated. An error recorded earlier on the thread stays, as the IVI rule wants.
TEST(StandinOptions, ARefusalNamesTheOptionInTheThreadsErrorInformation) {
    // The fragments in named must all appear in the elaboration; absent is a text that must not,
    // or null where there is nothing to look for. The quotes inside the fragments matter:
    // "Simulat" with its closing quote cannot be met by the longer word Simulate, which the first
    // case looks for separately.
    struct Case {
        const char* options;
        ViStatus status;
        std::vector<std::string> named;
        const char* absent;
    };
    const Case cases[] = {
        {"Simulate=1,Simulat=1", IVI_ERROR_BAD_OPTION_NAME, {"\"Simulat\"", "Simulate"}, nullptr},
        {"Simulate=1, Password = hunter2", IVI_ERROR_BAD_OPTION_NAME, {"\"Password\""}, "hunter2"},
        {"Simulate=maybe", IVI_ERROR_BAD_OPTION_VALUE, {"\"Simulate\"", "\"maybe\""}, nullptr},
        {"Simulate=1, Cache ", IVI_ERROR_MISSING_OPTION_VALUE, {"\"Cache\""}, nullptr},
        {"Simulate=1,=0", IVI_ERROR_MISSING_OPTION_NAME, {"\"0\""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // An error already on the thread's record would stay and hide the one under test, so the
        // record is emptied before each case. The handle is VI_NULL here and below because a
        // refused opening yields no session that could hold the error.
        ASSERT_EQ(Ivi_ClearErrorInfo(VI_NULL), VI_SUCCESS);
        ViSession vi = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", c.options, &vi), c.status);
        ViStatus primary = 0;
        // Starts at 1 so that the later check for 0 shows that the call filled it in.
        ViStatus secondary = 1;
        ViChar elaboration[IVI_MAX_MESSAGE_BUF_SIZE] = {};
        ASSERT_EQ(Ivi_GetErrorInfo(VI_NULL, &primary, &secondary, elaboration), VI_SUCCESS);
        EXPECT_EQ(primary, c.status);
        EXPECT_EQ(secondary, 0);
        for (const std::string& part : c.named) {
            EXPECT_NE(std::string(elaboration).find(part), std::string::npos)
                << part << " in " << elaboration;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(std::string(elaboration).find(c.absent), std::string::npos) << elaboration;
        }
    }

    // Overwriting is asked for (VI_TRUE), so this error is on the record whatever was there
    // before. The refused opening that follows still returns its own status to the caller; only
    // the record keeps the earlier error.
    ASSERT_EQ(Ivi_SetErrorInfo(VI_NULL, VI_TRUE, IVI_ERROR_INVALID_VALUE, 0, "earlier"), VI_SUCCESS);
    ViSession vi = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Colour=1", &vi), IVI_ERROR_BAD_OPTION_NAME);
    ViStatus primary = 0;
    ViChar elaboration[IVI_MAX_MESSAGE_BUF_SIZE] = {};
    // The secondary code may be left out by passing null. This read also empties the thread's
    // record, so the error planted above does not reach a later test on the same thread.
    ASSERT_EQ(Ivi_GetErrorInfo(VI_NULL, &primary, nullptr, elaboration), VI_SUCCESS);
    EXPECT_EQ(primary, IVI_ERROR_INVALID_VALUE);
    EXPECT_STREQ(elaboration, "earlier");
}

// The engine keeps the first 511 bytes of a DriverSetup value, given when opening or set later, cut
// at the last whole UTF-8 character that fits; bytes that only look like the start of one (a
// single-byte encoding's) are cut as bytes.
TEST(StandinOptions, DriverSetupIsKeptUpTo511BytesOfWholeCharacters) {
    const std::string e = "\xC3\xA9";              // é, 2 bytes
    const std::string euro = "\xE2\x82\xAC";       // €, 3 bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
    // How many leading bytes of value must be kept. With 509 bytes before it, a 2-byte character
    // ends exactly at 511 and stays; a 3-byte one would end at 512, so it goes whole and 509 bytes
    // are left. A lone 0xC3 followed by "yy" starts no character, so it counts as one byte: 510 +
    // 1 = 511.
    const struct {
        std::string value;
        size_t kept;  // bytes
    } cases[] = {
        {std::string(510, 'x'), 510},
        {std::string(511, 'x'), 511},
        {std::string(512, 'x'), 511},
        {std::string(2000, 'x'), 511},
        {std::string(509, 'x') + e, 511},
        {std::string(510, 'x') + e + "yy", 510},
        {std::string(509, 'x') + euro, 509},
        {std::string(508, 'x') + euro + "y", 511},
        {std::string(508, 'x') + smile, 508},
        {std::string(507, 'x') + smile + "y", 511},
        {"Language:x" +
             [&e] {
                 // "Language:x" is 10 bytes and 251 characters of 2 bytes are 502, which makes
                 // 512, one too many. A cut at 511 would split the last character, so 510 bytes
                 // stay. Here the limit falls in a long run of multi-byte characters rather than
                 // after plain letters.
                 std::string many;
                 for (int k = 0; k < 251; ++k) {
                     many += e;
                 }
                 return many;
             }(),
         510},
        {std::string(510, 'x') + "\xC3" + "yy", 511},
        {std::string(510, 'x') + "\xE9\xE9", 511},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value.size() << " bytes, kept " << c.kept);
        const std::string kept = c.value.substr(0, c.kept);
        ViSession vi = 0;
        // The values must hold no comma, since a comma would end the DriverSetup value inside the
        // option string and start another option.
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", ("Simulate=1,DriverSetup=" + c.value).c_str(), &vi),
                  VI_SUCCESS);
        EXPECT_EQ(driverSetupOf(vi), kept);
        // The same value now goes in through the attribute, without the option parser, and must be
        // cut at the same place. The write is marked as a direct user call, which this attribute
        // accepts.
        ASSERT_EQ(Ivi_SetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, IVI_VAL_DIRECT_USER_CALL,
                                           c.value.c_str()),
                  VI_SUCCESS);
        EXPECT_EQ(driverSetupOf(vi), kept);
        Ivi_Dispose(vi);
    }
}

// --- locks ---------------------------------------------------------------------------------

TEST_F(StandinTest, LockNestsForTheHoldingThread) {
    // Each call with a null flag adds a level, so two locks need two unlocks. The third unlock
    // finds nothing held and is refused with IVI_ERROR_SESSION_NOT_LOCKED instead of taking the
    // depth below zero.
    EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 2);
    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
    // The outer lock outlives the inner unlock.
    EXPECT_EQ(ivistandin_IsLocked(vi_), 1);
    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
    EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), IVI_ERROR_SESSION_NOT_LOCKED);
}

TEST_F(StandinTest, CallerHasLockFlagTakesAndReleasesTheLockOnce) {
    // The flag stands for the caller's one level of the lock. The first call takes the lock and
    // sets it; the second sees it set and adds no level, so the depth is 1 and not 2. The first
    // unlock gives the lock back and clears the flag, and the second, seeing it clear, does
    // nothing and still succeeds, where an unlock with a null flag would be refused.
    ViBoolean hasLock = VI_FALSE;
    EXPECT_EQ(Ivi_LockSession(vi_, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_TRUE);
    EXPECT_EQ(Ivi_LockSession(vi_, &hasLock), VI_SUCCESS);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
    EXPECT_EQ(Ivi_UnlockSession(vi_, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_FALSE);
    EXPECT_EQ(Ivi_UnlockSession(vi_, &hasLock), VI_SUCCESS);
    EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
}

TEST_F(StandinTest, LockingAHandleNeverIssuedFails) {
    // Handle 0 names the calling thread's record in the error functions, but there is no session
    // behind it to lock, so here it is refused just like a handle that was not issued.
    EXPECT_EQ(Ivi_LockSession(0, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Ivi_LockSession(0x7FFFFFF0u, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Ivi_UnlockSession(0x7FFFFFF0u, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
}

TEST_F(StandinTest, AnotherThreadCannotUnlockTheHoldersLock) {
    ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
    ViStatus fromOther = 0;
    // The thread is joined in the same statement that starts it, so fromOther is written before it
    // is read and needs no atomic. The refusal must also leave the holder's level alone, hence the
    // depth of 1 checked next.
    std::thread([&] { fromOther = Ivi_UnlockSession(vi_, nullptr); }).join();
    EXPECT_EQ(fromOther, IVI_ERROR_SESSION_NOT_LOCKED);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
}

TEST_F(StandinTest, HolderMayDisposeOfItsLockedSession) {
    // A session of its own is used because the case ends it, while vi_ has to stay open. After the
    // disposal there is no level left to give back: the unlock is refused for the handle, not for
    // a missing lock, so a caller that disposes of a session it has locked must not count on a
    // matching unlock.
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    ASSERT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    EXPECT_EQ(Ivi_UnlockSession(other, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// --- error information -----------------------------------------------------------------------

TEST_F(StandinTest, WithoutOverwriteAnEarlierErrorStays) {
    // The top bit of 0xBFFA0042 makes it negative as a ViStatus, and a negative status is an
    // error; 0x3FFA0001 is positive, a warning. Neither the warning nor the second error displaces
    // the first error, yet both calls answer VI_SUCCESS, so the status of Ivi_SetErrorInfo does
    // not tell whether anything was recorded.
    const ViStatus error = static_cast<ViStatus>(0xBFFA0042u);
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, error, 3, "first"), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, 0x3FFA0001, 0, "warning"), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, static_cast<ViStatus>(0xBFFA0043u), 0, "second"), VI_SUCCESS);
    const ErrorInfo info = takeErrorInfo(vi_);
    EXPECT_EQ(info.primary, error);
    EXPECT_EQ(info.secondary, 3);
    EXPECT_EQ(info.elaboration, "first");
}

TEST_F(StandinTest, AWarningIsReplacedAndOverwriteReplacesAnError) {
    // Without overwriting, an error may still take the place of a warning, the opposite of the
    // order in the case above. A null elaboration is accepted and reads back as an empty text, so
    // the old "warning" text does not linger beside the new code. Only the last step, over an
    // error, needs VI_TRUE.
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, 0x3FFA0001, 0, "warning"), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, static_cast<ViStatus>(0xBFFA0042u), 0, nullptr), VI_SUCCESS);
    EXPECT_EQ(peekErrorInfo(vi_).primary, static_cast<ViStatus>(0xBFFA0042u));
    EXPECT_EQ(peekErrorInfo(vi_).elaboration, "");
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, static_cast<ViStatus>(0xBFFA0043u), 0, "forced"), VI_SUCCESS);
    EXPECT_EQ(takeErrorInfo(vi_).primary, static_cast<ViStatus>(0xBFFA0043u));
}

TEST_F(StandinTest, AttributesReadTheRecordWithoutClearingAndGetErrorInfoClearsIt) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, static_cast<ViStatus>(0xBFFA0042u), 9, "details"), VI_SUCCESS);
    // Two rounds, because a single one could not tell a read that clears the record from one that
    // leaves it: the second round would then find zeros. After takeErrorInfo the codes are 0 and
    // the text is empty.
    for (int i = 0; i < 2; ++i) {
        const ErrorInfo peeked = peekErrorInfo(vi_);
        EXPECT_EQ(peeked.primary, static_cast<ViStatus>(0xBFFA0042u));
        EXPECT_EQ(peeked.secondary, 9);
        EXPECT_EQ(peeked.elaboration, "details");
    }
    EXPECT_EQ(takeErrorInfo(vi_).elaboration, "details");
    const ErrorInfo cleared = peekErrorInfo(vi_);
    EXPECT_EQ(cleared.primary, 0);
    EXPECT_EQ(cleared.secondary, 0);
    EXPECT_EQ(cleared.elaboration, "");
}

TEST_F(StandinTest, LongElaborationIsReadWholeThroughTheAttributeAndCutByGetErrorInfo) {
    // The text needs 1501 bytes with its NUL. A buffer of 1024 receives 1023 characters and the
    // NUL, and the positive answer 1501 tells the caller that the copy was cut and how much room
    // the whole needs. The cut read leaves the record in place, so takeErrorInfo can then show the
    // shorter limit of its fixed buffer.
    const std::string text(1500, 'e');
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, -1, 0, text.c_str()), VI_SUCCESS);
    std::vector<ViChar> buffer(1024);
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, nullptr, IVI_ATTR_ERROR_ELABORATION, 0, 1024, buffer.data()),
              1501);
    EXPECT_EQ(std::string(buffer.data()), text.substr(0, 1023));
    EXPECT_EQ(takeErrorInfo(vi_).elaboration, text.substr(0, IVI_MAX_MESSAGE_BUF_SIZE - 1));
}

TEST_F(StandinTest, ClearErrorInfoEmptiesTheRecord) {
    // The status recorded is just any negative number. Clearing puts the primary code back to 0,
    // the value of a record with no error. An unknown handle has no record to write to and is
    // refused, unlike handle 0.
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, -5, 0, "x"), VI_SUCCESS);
    EXPECT_EQ(Ivi_ClearErrorInfo(vi_), VI_SUCCESS);
    EXPECT_EQ(peekErrorInfo(vi_).primary, 0);
    EXPECT_EQ(Ivi_SetErrorInfo(0x7FFFFFF0u, VI_FALSE, -5, 0, "x"), IVI_ERROR_INVALID_SESSION_HANDLE);
}

TEST(StandinErrorInfo, HandleZeroKeepsOneRecordPerThread) {
    // The other thread looks before it writes: finding 0 shows that it does not see this thread's
    // -100. It then records and takes an error of its own, which must neither alter nor empty the
    // record here.
    ASSERT_EQ(Ivi_SetErrorInfo(0, VI_FALSE, -100, 1, "main"), VI_SUCCESS);
    ErrorInfo seenByOther;
    ErrorInfo otherOwn;
    // What the thread saw is kept in the outer variables and checked only after the join, so there
    // is no race on them.
    std::thread([&] {
        seenByOther = peekErrorInfo(0);
        Ivi_SetErrorInfo(0, VI_FALSE, -200, 2, "other");
        otherOwn = takeErrorInfo(0);
    }).join();
    EXPECT_EQ(seenByOther.primary, 0);
    EXPECT_EQ(otherOwn.primary, -200);
    EXPECT_EQ(otherOwn.elaboration, "other");
    const ErrorInfo mine = peekErrorInfo(0);
    EXPECT_EQ(mine.primary, -100);
    EXPECT_EQ(mine.secondary, 1);
    EXPECT_EQ(mine.elaboration, "main");
    EXPECT_EQ(takeErrorInfo(0).primary, -100);
    EXPECT_EQ(peekErrorInfo(0).primary, 0);
}

TEST(StandinErrorInfo, HandleZeroReachesOnlyTheErrorAttributes) {
    // The two refusals differ for a reason. The channel count belongs to a session, so handle 0 is
    // invalid for it. The elaboration does exist under handle 0, so that request gets as far as
    // the type check and fails only because a text is asked for as a ViInt32.
    ViInt32 value = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(0, nullptr, IVI_ATTR_CHANNEL_COUNT, 0, &value),
              IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Ivi_GetAttributeViInt32(0, nullptr, IVI_ATTR_ERROR_ELABORATION, 0, &value),
              IVI_ERROR_TYPES_DO_NOT_MATCH);
}

// --- attribute store -------------------------------------------------------------------------

TEST_F(StandinTest, EveryAttributeTypeStoresItsValue) {
    // Its address serves twice: as the value addr starts with, so that reading the null default
    // must change it, and later as the address that is stored.
    int marker = 0;
    EXPECT_EQ(Ivi_AddAttributeViInt32(vi_, 1, "I32", -3, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViInt64(vi_, 2, "I64", -4, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViReal64(vi_, 3, "R64", 0.5, 0, nullptr, nullptr, nullptr, 0), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViString(vi_, 4, "STR", "dflt", 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViBoolean(vi_, 5, "BOOL", VI_TRUE, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViSession(vi_, 6, "SES", 77, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViAddr(vi_, 7, "ADDR", nullptr, 0, nullptr, nullptr), VI_SUCCESS);

    // The variables start with values other than the defaults just added (0 against 0.5, VI_FALSE
    // against VI_TRUE), so a read that succeeded without writing its output would show in the
    // comparisons below.
    ViInt32 i32 = 0;
    ViInt64 i64 = 0;
    ViReal64 r64 = 0;
    ViChar str[16];
    ViBoolean b = VI_FALSE;
    ViSession ses = 0;
    ViAddr addr = &marker;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, 1, 0, &i32), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViInt64(vi_, nullptr, 2, 0, &i64), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, nullptr, 3, 0, &r64), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, nullptr, 4, 0, sizeof str, str), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViBoolean(vi_, nullptr, 5, 0, &b), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViSession(vi_, nullptr, 6, 0, &ses), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViAddr(vi_, nullptr, 7, 0, &addr), VI_SUCCESS);
    EXPECT_EQ(i32, -3);
    EXPECT_EQ(i64, -4);
    EXPECT_EQ(r64, 0.5);
    EXPECT_STREQ(str, "dflt");
    EXPECT_EQ(b, VI_TRUE);
    EXPECT_EQ(ses, 77u);
    EXPECT_EQ(addr, nullptr);

    EXPECT_EQ(Ivi_CheckAttributeViInt32(vi_, nullptr, 1, 0, 10), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, 1, 0, 10), VI_SUCCESS);
    // 1LL << 40 has its low 32 bits all zero. If the value passed through a ViInt32 anywhere on
    // its way, it would come back as 0 instead of the number stored.
    EXPECT_EQ(Ivi_SetAttributeViInt64(vi_, nullptr, 2, 0, 1LL << 40), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi_, nullptr, 3, 0, -2.25), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViString(vi_, nullptr, 4, 0, "value"), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViBoolean(vi_, nullptr, 5, 0, VI_FALSE), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViSession(vi_, nullptr, 6, 0, 88), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViAddr(vi_, nullptr, 7, 0, &marker), VI_SUCCESS);
    Ivi_GetAttributeViInt32(vi_, nullptr, 1, 0, &i32);
    Ivi_GetAttributeViInt64(vi_, nullptr, 2, 0, &i64);
    Ivi_GetAttributeViReal64(vi_, nullptr, 3, 0, &r64);
    Ivi_GetAttributeViString(vi_, nullptr, 4, 0, sizeof str, str);
    Ivi_GetAttributeViBoolean(vi_, nullptr, 5, 0, &b);
    Ivi_GetAttributeViSession(vi_, nullptr, 6, 0, &ses);
    Ivi_GetAttributeViAddr(vi_, nullptr, 7, 0, &addr);
    EXPECT_EQ(i32, 10);
    EXPECT_EQ(i64, 1LL << 40);
    EXPECT_EQ(r64, -2.25);
    EXPECT_STREQ(str, "value");
    EXPECT_EQ(b, VI_FALSE);
    EXPECT_EQ(ses, 88u);
    EXPECT_EQ(addr, &marker);

    ViInt32 type = 0;
    EXPECT_EQ(Ivi_GetAttributeType(vi_, 4, &type), VI_SUCCESS);
    EXPECT_EQ(type, IVI_VAL_STRING);
}

TEST_F(StandinTest, AttributeAccessErrors) {
    // No flag is given, so the attribute has no channels: naming "ch1" is refused, while a null
    // channel is fine. The case goes through the refusals one fault at a time, with the other
    // arguments valid, so that each status can be traced to a single cause.
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi_, kUserAttr, "ATTR", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    ViInt32 i32 = 0;
    ViReal64 r64 = 0;
    EXPECT_EQ(Ivi_AddAttributeViInt32(vi_, kUserAttr, "AGAIN", 0, 0, nullptr, nullptr, nullptr),
              IVI_ERROR_ATTR_ALREADY_EXISTS);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, 424242, 0, &i32), IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, nullptr, kUserAttr, 0, &r64), IVI_ERROR_TYPES_DO_NOT_MATCH);
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, "ch1", kUserAttr, 0, 1), IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, kUserAttr, 0, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, IVI_ATTR_PRIMARY_ERROR, 0, 1),
              IVI_ERROR_ATTR_NOT_WRITABLE);
    EXPECT_EQ(Ivi_SetAttributeViInt32(0x7FFFFFF0u, nullptr, kUserAttr, 0, 1),
              IVI_ERROR_INVALID_SESSION_HANDLE);
    // A negative size is wrong in itself. A size of 5 promises a buffer, so null is refused; only
    // with size 0 does a null buffer mean a question about the size needed.
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, -1, nullptr),
              IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, 5, nullptr),
              IVI_ERROR_NULL_POINTER);
    // After the deletion the id is as unknown as 424242 above: the same read that failed for a
    // null output before now fails for the attribute.
    EXPECT_EQ(Ivi_DeleteAttribute(vi_, kUserAttr), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, kUserAttr, 0, &i32), IVI_ERROR_INVALID_ATTRIBUTE);
}

TEST_F(StandinTest, HiddenAttributeRefusesDirectUserCallsOnly) {
    // The attribute is added with the flags 24, and what it refuses depends on the option of each
    // call. With option 0, as a driver's own code calls, the read works; with
    // IVI_VAL_DIRECT_USER_CALL both the read and the write are refused. The flags themselves read
    // back unchanged.
    ASSERT_EQ(
        Ivi_AddAttributeViBoolean(vi_, kOpenedByIndependentChannels,
                                  "QVAMPORA_ATTR_WAS_SESSION_OPENED_BY_INITIALIZE_WITH_INDEPENDENT_CHANNELS",
                                  VI_TRUE, 24, nullptr, nullptr),
        VI_SUCCESS);
    ViBoolean value = VI_FALSE;
    EXPECT_EQ(Ivi_GetAttributeViBoolean(vi_, nullptr, kOpenedByIndependentChannels, 0, &value), VI_SUCCESS);
    EXPECT_EQ(value, VI_TRUE);
    EXPECT_EQ(Ivi_GetAttributeViBoolean(vi_, nullptr, kOpenedByIndependentChannels, IVI_VAL_DIRECT_USER_CALL,
                                        &value),
              IVI_ERROR_ATTR_NOT_READABLE);
    EXPECT_EQ(
        Ivi_SetAttributeViBoolean(vi_, nullptr, kOpenedByIndependentChannels, IVI_VAL_DIRECT_USER_CALL, 0),
        IVI_ERROR_ATTR_NOT_WRITABLE);
    IviAttrFlags flags = 0;
    EXPECT_EQ(Ivi_GetAttributeFlags(vi_, kOpenedByIndependentChannels, &flags), VI_SUCCESS);
    EXPECT_EQ(flags, 24);
}

TEST_F(StandinTest, NewPluginSessionStoresDriverSetupAndResourceDescriptor) {
    // Neither attribute is added first: a new session already has both, and an empty channel name
    // is accepted for them as a null one is elsewhere. A driver can therefore store these texts as
    // soon as it has the handle.
    EXPECT_EQ(Ivi_SetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 4, "Model:4135"), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViString(vi_, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 4, "PXI1Slot2"), VI_SUCCESS);
    EXPECT_EQ(driverSetupOf(vi_), "Model:4135");
    ViChar resource[32];
    EXPECT_EQ(
        Ivi_GetAttributeViString(vi_, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, sizeof resource, resource),
        VI_SUCCESS);
    EXPECT_STREQ(resource, "PXI1Slot2");
}

TEST_F(StandinTest, StringSizeConvention) {
    // Six characters and the NUL make 7. Asked with room for 4, the engine copies "abc" and a NUL
    // and answers 7, the size needed; with room for exactly 7 it answers VI_SUCCESS. A positive
    // answer is thus neither an error nor a whole copy, and callers must tell the three apart.
    ASSERT_EQ(Ivi_SetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, "abcdef"), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, 0, nullptr), 7);
    // Filled beforehand so that the cut copy has to write its own NUL: without one, the comparison
    // would run on into the old letters.
    ViChar buffer[7] = "zzzzzz";
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, 4, buffer), 7);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, 7, buffer), VI_SUCCESS);
    EXPECT_STREQ(buffer, "abcdef");
    ViChar name[64];
    // The name follows the same convention as a value: 21 characters and the NUL make 22.
    EXPECT_EQ(Ivi_GetAttributeName(vi_, IVI_ATTR_DRIVER_SETUP, 0, nullptr), 22);
    EXPECT_EQ(Ivi_GetAttributeName(vi_, IVI_ATTR_DRIVER_SETUP, sizeof name, name), VI_SUCCESS);
    EXPECT_STREQ(name, "IVI_ATTR_DRIVER_SETUP");
}

TEST_F(StandinTest, ChannelBasedAttributesKeepOneValuePerChannel) {
    // The list is split at the comma and blanks are dropped, so the second channel is "1", not "
    // 1". The attribute's default of 1.0 holds on each channel until that channel is written.
    ASSERT_EQ(Ivi_BuildChannelTable(vi_, "0, 1", VI_FALSE, nullptr), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeViReal64(vi_, kUserAttr, "LEVEL", 1.0, IVI_VAL_MULTI_CHANNEL, nullptr, nullptr,
                                       nullptr, 0),
              VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi_, "1", kUserAttr, 0, 5.0), VI_SUCCESS);
    ViReal64 value = 0;
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, "0", kUserAttr, 0, &value), VI_SUCCESS);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, "1", kUserAttr, 0, &value), VI_SUCCESS);
    EXPECT_EQ(value, 5.0);
    // A name that is not in the table and no name at all are different errors. With two channels
    // the engine cannot choose one for the caller, so the empty name is refused; a table of a
    // single channel lets the name be left out.
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, "7", kUserAttr, 0, &value), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, "", kUserAttr, 0, &value), IVI_ERROR_CHANNEL_NAME_REQUIRED);
    EXPECT_EQ(Ivi_AttributeIsAvailable(vi_, "1", kUserAttr), VI_TRUE);
    EXPECT_EQ(Ivi_AttributeIsAvailable(vi_, "7", kUserAttr), VI_FALSE);
    EXPECT_EQ(Ivi_AttributeIsAvailable(vi_, nullptr, 424242), VI_FALSE);
    // The mark is kept per channel, like the value: writing channel 1 does not mark channel 0,
    // which still has its default.
    EXPECT_EQ(Ivi_AttributeWasSetByUser(vi_, "1", kUserAttr), VI_TRUE);
    EXPECT_EQ(Ivi_AttributeWasSetByUser(vi_, "0", kUserAttr), VI_FALSE);
}

TEST_F(StandinTest, InvalidationClearsTheCachedState) {
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi_, 1, "A", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi_, 2, "B", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    // The direction counts: a write of attribute 1 clears the cached state of attribute 2, and not
    // the other way round. The pair is set up before the first write, so each step below can be
    // read as writing 2 to make it cached and then doing what should or should not clear it.
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi_, 1, 2, VI_TRUE), VI_SUCCESS);
    const auto cached = [&](ViAttr id) {
        ViBoolean isCached = VI_FALSE;
        EXPECT_EQ(Ivi_AttributeIsCached(vi_, nullptr, id, &isCached), VI_SUCCESS);
        return isCached;
    };
    // An attribute that still has its default is not cached; a write makes it so.
    EXPECT_EQ(cached(2), VI_FALSE);
    Ivi_SetAttributeViInt32(vi_, nullptr, 2, 0, 5);
    EXPECT_EQ(cached(2), VI_TRUE);
    Ivi_SetAttributeViInt32(vi_, nullptr, 1, 0, 5);
    // The attribute that was written becomes cached itself, even as it clears the other one.
    EXPECT_EQ(cached(1), VI_TRUE);
    EXPECT_EQ(cached(2), VI_FALSE);
    // A check of the invalidating attribute writes nothing, so it leaves the others cached; a
    // write the driver makes on its own account (not marked as the user's) still invalidates.
    Ivi_SetAttributeViInt32(vi_, nullptr, 2, 0, 6);
    EXPECT_EQ(Ivi_CheckAttributeViInt32(vi_, nullptr, 1, 0, 7), VI_SUCCESS);
    EXPECT_EQ(cached(2), VI_TRUE) << "a check invalidated";
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, 1, IVI_VAL_DONT_MARK_AS_SET_BY_USER, 7), VI_SUCCESS);
    EXPECT_EQ(cached(2), VI_FALSE) << "a write not marked as the user's kept the dependent cached";
    // Written again because the step before left attribute 2 uncached: without this, the direct
    // invalidation would be checked on a state it had not changed.
    Ivi_SetAttributeViInt32(vi_, nullptr, 2, 0, 6);
    EXPECT_EQ(Ivi_InvalidateAttribute(vi_, nullptr, 2), VI_SUCCESS);
    EXPECT_EQ(cached(2), VI_FALSE);
    EXPECT_EQ(Ivi_DeleteAttributeInvalidation(vi_, 1, 2), VI_SUCCESS);
    // With the pair deleted, the same two writes that cleared attribute 2 earlier now leave it
    // cached. Both attributes are then cached, which gives the invalidation of all of them
    // something to clear.
    Ivi_SetAttributeViInt32(vi_, nullptr, 2, 0, 6);
    Ivi_SetAttributeViInt32(vi_, nullptr, 1, 0, 6);
    EXPECT_EQ(cached(2), VI_TRUE);
    EXPECT_EQ(Ivi_InvalidateAllAttributes(vi_), VI_SUCCESS);
    EXPECT_EQ(cached(1), VI_FALSE);
    EXPECT_EQ(cached(2), VI_FALSE);
    // Both ends of a pair must exist: an unknown id is refused whether it stands as the attribute
    // that invalidates or as the one invalidated.
    EXPECT_EQ(Ivi_AddAttributeInvalidation(vi_, 1, 424242, VI_TRUE), IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(Ivi_AddAttributeInvalidation(vi_, 424242, 1, VI_TRUE), IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(Ivi_DeleteAttributeInvalidation(vi_, 424242, 1), IVI_ERROR_INVALID_ATTRIBUTE);
}

// An attribute that names several others invalidates every one of them, and deleting one of its
// invalidations leaves the rest in force.
TEST_F(StandinTest, InvalidationReachesEveryAttributeNamedAndADeletionOnlyTheOneAsked) {
    constexpr ViAttr kA = 1, kB = 2, kC = 3;
    for (const auto& [id, name] :
         {std::make_pair(kA, "A"), std::make_pair(kB, "B"), std::make_pair(kC, "C")}) {
        ASSERT_EQ(Ivi_AddAttributeViInt32(vi_, id, name, 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    }
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi_, kA, kB, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi_, kA, kC, VI_TRUE), VI_SUCCESS);
    // Writes B and C first, which makes both cached, and A last, whose write does the
    // invalidating. With A written first, B and C would come out cached whatever pairs were in
    // force.
    const auto cachedAfterSettingA = [&](ViInt32 value) {
        EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, kB, 0, value), VI_SUCCESS);
        EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, kC, 0, value), VI_SUCCESS);
        EXPECT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, kA, 0, value), VI_SUCCESS);
        // 9 is neither VI_TRUE nor VI_FALSE, so an answer that was not filled in fails every
        // comparison made with the pair.
        std::pair<ViBoolean, ViBoolean> cached{9, 9};
        EXPECT_EQ(Ivi_AttributeIsCached(vi_, nullptr, kB, &cached.first), VI_SUCCESS);
        EXPECT_EQ(Ivi_AttributeIsCached(vi_, nullptr, kC, &cached.second), VI_SUCCESS);
        return cached;
    };
    EXPECT_EQ(cachedAfterSettingA(5), std::make_pair(ViBoolean{VI_FALSE}, ViBoolean{VI_FALSE}))
        << "(B, C) cached after setting A, which invalidates both";
    ASSERT_EQ(Ivi_DeleteAttributeInvalidation(vi_, kA, kB), VI_SUCCESS);
    EXPECT_EQ(cachedAfterSettingA(6), std::make_pair(ViBoolean{VI_TRUE}, ViBoolean{VI_FALSE}))
        << "(B, C) cached after setting A, which now invalidates C alone";
}

// A write of an attribute invalidates the attributes it names under every channel, whichever
// channel the write named, or none.
TEST_F(StandinTest, InvalidationReachesTheOtherAttributeOnEveryChannel) {
    ASSERT_EQ(Ivi_BuildChannelTable(vi_, "0, 1", VI_FALSE, nullptr), VI_SUCCESS);
    // The dependent attribute has a cached state on each channel. It is named both by an attribute
    // with channels and by one without, so that a write that names channel 0, channel 1 or none
    // can be tried against it.
    constexpr ViAttr kPerChannel = 1, kWhole = 2, kDependent = 3;
    ASSERT_EQ(
        Ivi_AddAttributeViInt32(vi_, kPerChannel, "A", 0, IVI_VAL_MULTI_CHANNEL, nullptr, nullptr, nullptr),
        VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi_, kWhole, "W", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    ASSERT_EQ(
        Ivi_AddAttributeViInt32(vi_, kDependent, "B", 0, IVI_VAL_MULTI_CHANNEL, nullptr, nullptr, nullptr),
        VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi_, kPerChannel, kDependent, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi_, kWhole, kDependent, VI_TRUE), VI_SUCCESS);
    struct Case {
        const char* name;
        ViAttr written;
        ViConstString channel;
    };
    const Case cases[] = {
        {"a multi-channel attribute written on channel 0", kPerChannel, "0"},
        {"a multi-channel attribute written on channel 1", kPerChannel, "1"},
        {"an attribute without channels", kWhole, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both channels are written anew for each case, because the case before left them
        // uncached. Without this the checks would pass from the second case on even if the write
        // invalidated nothing.
        for (ViConstString channel : {"0", "1"}) {
            ASSERT_EQ(Ivi_SetAttributeViInt32(vi_, channel, kDependent, 0, 4), VI_SUCCESS);
        }
        ASSERT_EQ(Ivi_SetAttributeViInt32(vi_, c.channel, c.written, 0, 5), VI_SUCCESS);
        for (ViConstString channel : {"0", "1"}) {
            ViBoolean cached = VI_TRUE;
            EXPECT_EQ(Ivi_AttributeIsCached(vi_, channel, kDependent, &cached), VI_SUCCESS);
            EXPECT_EQ(cached, VI_FALSE) << "still cached on channel " << channel;
        }
    }
}

// Sessions that add the same attributes (as every session of a driver does) each keep their own
// flags, invalidations, deletions and default texts, and every default reads back as it was added,
// doubles to the bit.
TEST_F(StandinTest, SessionsAddingTheSameAttributesKeepTheirOwnDefinitions) {
    // The two sessions add attributes with the same ids, names and types, so an engine that shared
    // definitions between sessions could give one of them the other's defaults. Each step below
    // changes something in vi_ and looks at whether other kept its own state.
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    // The caller chooses a text, a double and an address, which differ between the sessions, and
    // attribute 5 has the session's own handle as its default. The flags start at 0 for all of
    // them.
    const auto addAll = [](ViSession vi, ViConstString text, ViReal64 real, ViAddr context) {
        EXPECT_EQ(Ivi_AddAttributeViInt32(vi, 1, "A", 7, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_AddAttributeViInt32(vi, 2, "B", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_AddAttributeViString(vi, 3, "TEXT", text, 0, nullptr, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_AddAttributeViReal64(vi, 4, "REAL", real, 0, nullptr, nullptr, nullptr, 0), VI_SUCCESS);
        // A session's handle as its own default: the same attribute in every other respect.
        EXPECT_EQ(Ivi_AddAttributeViSession(vi, 5, "PEER", vi, 0, nullptr, nullptr), VI_SUCCESS);
        // So is an address of the session's own.
        EXPECT_EQ(Ivi_AddAttributeViAddr(vi, 6, "CONTEXT", context, 0, nullptr, nullptr), VI_SUCCESS);
    };
    int contexts[2] = {};
    // -0.0 and 0.0 compare equal with ==, so defaults matched that way would be mixed up between
    // the sessions. That is also why they are checked further down by their sign bit and not with
    // EXPECT_EQ.
    addAll(vi_, "mine", -0.0, &contexts[0]);
    addAll(other, "yours", 0.0, &contexts[1]);
    for (ViSession vi : {vi_, other}) {
        ViSession peer = 0;
        EXPECT_EQ(Ivi_GetAttributeViSession(vi, nullptr, 5, 0, &peer), VI_SUCCESS);
        EXPECT_EQ(peer, vi);
        ViAddr context = nullptr;
        EXPECT_EQ(Ivi_GetAttributeViAddr(vi, nullptr, 6, 0, &context), VI_SUCCESS);
        EXPECT_EQ(context, vi == vi_ ? &contexts[0] : &contexts[1]);
    }

    // The flag does not stop the writes of attribute 1 further down: they are made with option 0
    // and not as direct user calls.
    ASSERT_EQ(Ivi_SetAttributeFlags(vi_, 1, IVI_VAL_NOT_USER_WRITABLE), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi_, 1, 2, VI_TRUE), VI_SUCCESS);
    // Starts at 1, so that the 0 expected of the other session has to come from the engine.
    IviAttrFlags flags = 1;
    EXPECT_EQ(Ivi_GetAttributeFlags(other, 1, &flags), VI_SUCCESS);
    EXPECT_EQ(flags, 0);
    // The same two writes run in both sessions. In vi_, writing attribute 1 clears the cached
    // state of attribute 2; in other, where no invalidation was added, attribute 2 stays cached.
    for (ViSession vi : {vi_, other}) {
        ASSERT_EQ(Ivi_SetAttributeViInt32(vi, nullptr, 2, 0, 5), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetAttributeViInt32(vi, nullptr, 1, 0, 5), VI_SUCCESS);
        ViBoolean cached = VI_FALSE;
        EXPECT_EQ(Ivi_AttributeIsCached(vi, nullptr, 2, &cached), VI_SUCCESS);
        EXPECT_EQ(cached, vi == other ? VI_TRUE : VI_FALSE);
    }

    ViChar text[16];
    ViReal64 real = 1.0;
    EXPECT_EQ(Ivi_GetAttributeViString(vi_, nullptr, 3, 0, sizeof text, text), VI_SUCCESS);
    EXPECT_STREQ(text, "mine");
    EXPECT_EQ(Ivi_GetAttributeViString(other, nullptr, 3, 0, sizeof text, text), VI_SUCCESS);
    EXPECT_STREQ(text, "yours");
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi_, nullptr, 4, 0, &real), VI_SUCCESS);
    EXPECT_TRUE(std::signbit(real));
    EXPECT_EQ(Ivi_GetAttributeViReal64(other, nullptr, 4, 0, &real), VI_SUCCESS);
    EXPECT_FALSE(std::signbit(real));

    // Deleted and added again, an attribute starts afresh, in that session only.
    ASSERT_EQ(Ivi_DeleteAttribute(vi_, 1), VI_SUCCESS);
    ViInt32 value = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, 1, 0, &value), IVI_ERROR_INVALID_ATTRIBUTE);
    // The other session still has the 5 that the loop above wrote, so the deletion reached neither
    // its definition nor its value.
    EXPECT_EQ(Ivi_GetAttributeViInt32(other, nullptr, 1, 0, &value), VI_SUCCESS);
    EXPECT_EQ(value, 5);
    // Added with the same id and name as before, the attribute must not get its old flags or its
    // old invalidation back. The flags read 0, and writing attribute 1 now leaves attribute 2
    // cached, where the same write cleared it before the deletion.
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi_, 1, "A", 7, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Ivi_GetAttributeFlags(vi_, 1, &flags), VI_SUCCESS);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, 2, 0, 6), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi_, nullptr, 1, 0, 6), VI_SUCCESS);
    ViBoolean cached = VI_FALSE;
    EXPECT_EQ(Ivi_AttributeIsCached(vi_, nullptr, 2, &cached), VI_SUCCESS);
    EXPECT_EQ(cached, VI_TRUE);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, 1, 0, &value), VI_SUCCESS);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
}

TEST_F(StandinTest, NthAttributeAnswersOutOfRangeIndexesWithoutTouchingTheId) {
    // Indexes run from 1 to count, both ends included, so the first and the last are read with
    // success before the values just outside are tried. The count is asked of the engine because a
    // new session already has attributes of its own.
    ViInt32 count = 0;
    ASSERT_EQ(Ivi_GetNumAttributes(vi_, &count), VI_SUCCESS);
    ASSERT_GT(count, 0);
    ViAttr first = 0;
    ASSERT_EQ(Ivi_GetNthAttribute(vi_, 1, &first), VI_SUCCESS);
    ViAttr last = 0;
    ASSERT_EQ(Ivi_GetNthAttribute(vi_, count, &last), VI_SUCCESS);
    const struct {
        ViInt32 index;
        ViStatus expected;
    } cases[] = {
        {0, IVI_ERROR_INDEX_IS_ONE_BASED},
        {-1, IVI_ERROR_INDEX_IS_ONE_BASED},
        {count + 1, IVI_ERROR_INDEX_IS_TOO_HIGH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // A mark that must still be there after the refused call: a caller's variable is left as
        // it was, not set to 0.
        ViAttr id = 0x5A5A;
        EXPECT_EQ(Ivi_GetNthAttribute(vi_, c.index, &id), c.expected);
        EXPECT_EQ(id, 0x5A5A);
    }
}

// --- channel table -------------------------------------------------------------------------

TEST_F(StandinTest, ChannelTableCoercesIndexesAndLists) {
    // The channels are numbered from 1 in the order they were added, and an addition goes to the
    // end: Dev1/0 is 1, Dev1/1 is 2 and Dev2/0 is 3. Names are compared without regard to case,
    // which is why "dev1/1" counts as a duplicate.
    ASSERT_EQ(Ivi_BuildChannelTable(vi_, "Dev1/0, Dev1/1", VI_FALSE, nullptr), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddToChannelTable(vi_, "Dev2/0"), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddToChannelTable(vi_, "dev1/1"), IVI_ERROR_DUPLICATE_CHANNEL_STRING);
    // The empty name between the two commas makes the whole list invalid; "a" is not added either,
    // as the count of 3 further down shows.
    EXPECT_EQ(Ivi_AddToChannelTable(vi_, "a,,b"), IVI_ERROR_INVALID_VALUE);
    ViConstString coerced = nullptr;
    // The answer is the spelling in the table, not the caller's: " dev2/0 " loses its blanks and
    // comes back as "Dev2/0". Code that uses the name as a key should therefore use the coerced
    // one.
    EXPECT_EQ(Ivi_CoerceChannelName(vi_, " dev2/0 ", &coerced), VI_SUCCESS);
    EXPECT_STREQ(coerced, "Dev2/0");
    EXPECT_EQ(Ivi_CoerceChannelName(vi_, "Dev3/0", &coerced), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
    EXPECT_EQ(Ivi_CoerceChannelName(vi_, "", &coerced), IVI_ERROR_CHANNEL_NAME_REQUIRED);
    ViInt32 index = 0;
    EXPECT_EQ(Ivi_GetChannelIndex(vi_, "Dev1/1", &index), VI_SUCCESS);
    EXPECT_EQ(index, 2);
    ViConstString nth = nullptr;
    EXPECT_EQ(Ivi_GetNthChannelString(vi_, 3, &nth), VI_SUCCESS);
    EXPECT_STREQ(nth, "Dev2/0");
    EXPECT_EQ(Ivi_GetNthChannelString(vi_, 0, &nth), IVI_ERROR_INDEX_IS_ONE_BASED);
    EXPECT_EQ(Ivi_GetNthChannelString(vi_, 4, &nth), IVI_ERROR_INDEX_IS_TOO_HIGH);
    ViInt32 count = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, IVI_ATTR_CHANNEL_COUNT, 0, &count), VI_SUCCESS);
    EXPECT_EQ(count, 3);

    // A rebuilt table replaces the old one; names handed out before stay readable.
    ASSERT_EQ(Ivi_BuildChannelTable(vi_, "only", VI_FALSE, nullptr), VI_SUCCESS);
    // nth was last filled for index 3, and the two refused calls after that left it alone. It
    // points to a name of the replaced table, so the engine must keep such names alive after a
    // rebuild.
    EXPECT_STREQ(nth, "Dev2/0");
    // With one channel in the table, a null name stands for that channel; with three, an empty
    // name was refused above.
    EXPECT_EQ(Ivi_CoerceChannelName(vi_, nullptr, &coerced), VI_SUCCESS);
    EXPECT_STREQ(coerced, "only");
}

// --- record queues ---------------------------------------------------------------------------

TEST_F(StandinTest, EachReadRemovesTheRecordItDeliveredWhole) {
    using Reader = ViStatus (*)(ViSession, ViInt32, ViChar*);
    const std::pair<Reader, std::function<void(const char*)>> queues[] = {
        {&Ivi_GetNextCoercionString, [&](const char* t) { ivistandin_QueueCoercionRecord(vi_, t); }},
        {&Ivi_GetNextInterchangeCheckString, [&](const char* t) { Ivi_LogInterchangeWarning(vi_, t); }},
    };
    for (const auto& [read, add] : queues) {
        add("first record");
        add("second");
        // "first record" needs 13 bytes with its NUL. The size query and the copy cut to 6 bytes
        // both answer 13 and leave the record at the front; the first read with enough room takes
        // it away, and the next one gets "second". An empty queue is no error: it answers
        // VI_SUCCESS with an empty text.
        ViChar buffer[64];
        EXPECT_EQ(read(vi_, 0, nullptr), 13);  // a size query leaves the record
        ViChar small[6];
        EXPECT_EQ(read(vi_, sizeof small, small), 13);  // so does a cut copy
        EXPECT_STREQ(small, "first");
        EXPECT_EQ(read(vi_, sizeof buffer, buffer), VI_SUCCESS);
        EXPECT_STREQ(buffer, "first record");
        EXPECT_EQ(read(vi_, sizeof buffer, buffer), VI_SUCCESS);
        EXPECT_STREQ(buffer, "second");
        EXPECT_EQ(read(vi_, sizeof buffer, buffer), VI_SUCCESS);
        EXPECT_STREQ(buffer, "");
    }
    Ivi_LogInterchangeWarning(vi_, "dropped");
    EXPECT_EQ(Ivi_ClearInterchangeWarnings(vi_), VI_SUCCESS);
    // The size needed for an empty queue is 1, the NUL alone. Had "dropped" survived the clearing,
    // the answer would be 8.
    EXPECT_EQ(Ivi_GetNextInterchangeCheckString(vi_, 0, nullptr), 1);
}

// --- resource names and parameter positions --------------------------------------------------

TEST(StandinResourceNames, NamesAreNotLogicalUnlessConfigured) {
    // The configured names belong to the engine and not to a session, so they outlast a test. They
    // are removed here in case an earlier test left some, and again at the end, where the same
    // name must stop being logical.
    ivistandin_Reset();
    ViChar resource[IVI_MAX_MESSAGE_BUF_SIZE];
    ViChar options[IVI_MAX_MESSAGE_BUF_SIZE];
    ViBoolean isLogical = VI_TRUE;
    EXPECT_EQ(Ivi_GetInfoFromResourceName("PXI1Slot2", "Simulate=1", resource, options, &isLogical),
              VI_SUCCESS);
    EXPECT_EQ(isLogical, VI_FALSE);
    EXPECT_STREQ(resource, "PXI1Slot2");
    EXPECT_STREQ(options, "Simulate=1");

    // The lookup ignores case: "mysupply" finds this entry and gives back its resource and its
    // options. An entry without options of its own, like the next one, passes on those of the
    // caller, "Cache=0".
    ASSERT_EQ(ivistandin_AddLogicalName("MySupply", "PXI1Slot5", "Simulate=1,DriverSetup=Model:4135"), 0);
    ASSERT_EQ(ivistandin_AddLogicalName("Other", "PXI1Slot6", nullptr), 0);
    EXPECT_EQ(Ivi_GetInfoFromResourceName("mysupply", "", resource, options, &isLogical), VI_SUCCESS);
    EXPECT_EQ(isLogical, VI_TRUE);
    EXPECT_STREQ(resource, "PXI1Slot5");
    EXPECT_STREQ(options, "Simulate=1,DriverSetup=Model:4135");
    EXPECT_EQ(Ivi_GetInfoFromResourceName("Other", "Cache=0", resource, options, &isLogical), VI_SUCCESS);
    EXPECT_STREQ(resource, "PXI1Slot6");
    EXPECT_STREQ(options, "Cache=0");
    EXPECT_EQ(Ivi_GetInfoFromResourceName(nullptr, "", resource, options, &isLogical),
              IVI_ERROR_NULL_POINTER);
    ivistandin_Reset();
    EXPECT_EQ(Ivi_GetInfoFromResourceName("MySupply", "", resource, options, &isLogical), VI_SUCCESS);
    EXPECT_EQ(isLogical, VI_FALSE);
}

TEST(StandinParamPosition, EachPositionHasItsOwnNegativeCode) {
    std::vector<ViStatus> codes;
    for (ViInt32 position = 1; position <= 9; ++position) {
        const ViStatus code = Ivi_ParamPositionError(position);
        EXPECT_LT(code, 0);
        // Counted before the code is added to the list, so each position is compared with all
        // those before it, and at the end all nine codes are known to differ. Positions 0 and 10,
        // just outside the range, get one common error instead.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0);
        codes.push_back(code);
    }
    EXPECT_EQ(Ivi_ParamPositionError(0), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(Ivi_ParamPositionError(10), IVI_ERROR_INVALID_VALUE);
}

// --- functions the stand-in does not implement, and the hooks ---------------------------------

TEST_F(StandinTest, UnsupportedFunctionsReportItAndDoNothingElse) {
    // Functions that return a status say so with IVI_ERROR_NOT_SUPPORTED_BY_ENGINE. The two that
    // return a handle or a pointer have no room for a status and answer 0 and null, so callers
    // must check for those. None of the calls leaves an error on the session's record.
    EXPECT_EQ(Ivi_ApplyDefaultSetup(vi_), IVI_ERROR_NOT_SUPPORTED_BY_ENGINE);
    EXPECT_EQ(Ivi_WriteInstrData(vi_, "*RST"), IVI_ERROR_NOT_SUPPORTED_BY_ENGINE);
    EXPECT_EQ(Ivi_GetErrorMessage(0, nullptr), IVI_ERROR_NOT_SUPPORTED_BY_ENGINE);
    EXPECT_EQ(Ivi_IOSession(vi_), 0u);
    EXPECT_EQ(Ivi_GetPtrToSpecialViReal64Value(1), nullptr);
    EXPECT_EQ(peekErrorInfo(vi_).primary, 0);
}

TEST_F(StandinTest, HooksCountCallsAndInjectResults) {
    // The sums below start from 0, so a call of Ivi_ValidateSession placed before this line would
    // upset them. The count goes on under an injected result, too: the third call answers -77 and
    // is still counted.
    EXPECT_EQ(ivistandin_CallCount("Ivi_ValidateSession"), 0);
    Ivi_ValidateSession(vi_);
    Ivi_ValidateSession(vi_);
    EXPECT_EQ(ivistandin_CallCount("Ivi_ValidateSession"), 2);
    EXPECT_EQ(ivistandin_InjectResult("Ivi_ValidateSession", -77), 0);
    EXPECT_EQ(Ivi_ValidateSession(vi_), -77);
    EXPECT_EQ(ivistandin_CallCount("Ivi_ValidateSession"), 3);
    EXPECT_EQ(ivistandin_ClearInjection("Ivi_ValidateSession"), 0);
    EXPECT_EQ(Ivi_ValidateSession(vi_), VI_SUCCESS);
    // A name the engine does not have is refused with -1 by the injection and by the count alike,
    // so a misspelt name in a test shows as an error and not as a count of 0.
    EXPECT_EQ(ivistandin_InjectResult("Ivi_NoSuchFunction", -1), -1);
    EXPECT_EQ(ivistandin_CallCount("Ivi_NoSuchFunction"), -1);
    EXPECT_EQ(ivistandin_CallCount(nullptr), -1);
}

// A signal a test arms for the thread's next lookup, or its next opening or disposal, lands inside
// that one call: the thread's later calls run undisturbed (a test whose handler forks would fork
// again at each of them).
std::atomic<int> gArmedSignals{0};

// Runs in the middle of whatever engine call the signal interrupted, so it does no more than add
// to an atomic. A handler that took a lock or allocated memory could wait for something the
// interrupted call holds.
void countArmedSignal(int) {
    gArmedSignals.fetch_add(1);
}

TEST_F(StandinTest, AnArmedSignalLandsInsideOneCallOnly) {
    // Each entry pairs the hook that arms the signal with a call that should receive it. The
    // second call opens a session and disposes of it, so it offers two places where the signal
    // could land, and one arming must still give one signal.
    const struct {
        const char* name;
        void (*arm)(ViInt32);
        std::function<void()> call;
    } cases[] = {
        {"lookup", &ivistandin_RaiseInsideLookup, [this] { EXPECT_EQ(Ivi_ValidateSession(vi_), VI_SUCCESS); }},
        {"opening and disposal", &ivistandin_RaiseInsideChange,
         [] {
             ViSession other = 0;
             ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
             EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
         }},
    };
    struct sigaction action = {};
    action.sa_handler = &countArmedSignal;
    sigemptyset(&action.sa_mask);
    // Keeps the handling that SIGUSR2 had, which is put back at the end. Until then
    // countArmedSignal must stay installed, because the default action of this signal ends the
    // process.
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gArmedSignals = 0;
        c.arm(SIGUSR2);
        // The first round receives the signal and the other two show that it does not come again.
        // In the second case that makes three openings and three disposals, and still a count of
        // 1.
        for (int k = 0; k < 3; ++k) {
            c.call();
        }
        EXPECT_EQ(gArmedSignals.load(), 1);
        c.arm(0);
    }
    sigaction(SIGUSR2, &before, nullptr);
}

TEST(StandinExports, EveryCatalogueFunctionIsExported) {
    std::ifstream catalogue(QV_IVI_CATALOGUE);
    ASSERT_TRUE(catalogue.good());
    // RTLD_NOW resolves the library's undefined functions at once, so one that cannot be resolved
    // fails the test here, with the loader's message, and not in the middle of a later call.
    // RTLD_LOCAL keeps its symbols from serving other libraries.
    void* library = dlopen(QV_IVI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Matches a line that starts with a word, a second word that may hold hyphens, a return type
    // of one word with or without stars, and then a name directly followed by "(". From "a b-c
    // ViStatus Ivi_Dispose(" the group takes Ivi_Dispose. A return type of two words would not
    // match, and its line would be skipped like a heading.
    const std::regex prototype(R"(^\w+\s+[-\w]+\s+[\w*]+\s+(\w+)\()");
    std::string line;
    int count = 0;
    while (std::getline(catalogue, line)) {
        std::smatch m;
        if (std::regex_search(line, m, prototype)) {
            ++count;
            EXPECT_NE(dlsym(library, m[1].str().c_str()), nullptr) << m[1];
        }
    }
    // Lines that do not match are passed over in silence, so without this count a change in the
    // catalogue's layout could leave nothing to look up and the test would pass. A function added
    // to the catalogue or taken out of it needs this number changed as well.
    EXPECT_EQ(count, 234);
    dlclose(library);
}

}  // namespace
