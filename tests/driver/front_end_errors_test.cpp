// The error functions and the closing functions of the public library on the simulated
// instrument plug-in: handle 0 answers from the session-less error information, a session
// forwards to its plug-in, an unknown handle is refused before any plug-in is called.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/utf8_text.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004Cu);
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// Reads the record on handle 0 in two steps: a size query, then a copy into a buffer of exactly
// that size. The copy consumes the record, so a second call returns an empty string. The code is
// written by both steps.
std::string takeSessionlessText(ViStatus* code) {
    const ViStatus needed = qvAmpora_GetError(0, code, 0, nullptr);
    // Zero means that there is no record and a negative value is an error. Neither can serve as a
    // buffer size.
    if (needed <= 0) {
        return std::string();
    }
    std::vector<char> text(static_cast<size_t>(needed), '\0');
    EXPECT_EQ(qvAmpora_GetError(0, code, needed, text.data()), 0);
    // The size includes the terminating zero. Building the string from the pointer stops there and
    // leaves it out.
    return text.data();
}

// Leaves a front-end failure (an unknown model) on handle 0.
void failAnOpening() {
    ViSession vi = 0;
    ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, "Simulate=1,DriverSetup=Model:K999", &vi),
              kBadOptionValue);
}

TEST(FrontEndErrors, GetErrorOnHandleZeroFollowsTheBufferConvention) {
    runIsolated([] {
        ViStatus code = 0;
        EXPECT_EQ(qvAmpora_GetError(0, &code, 0, nullptr), 0) << "no error information yet";
        failAnOpening();
        const ViStatus needed = qvAmpora_GetError(0, &code, 0, nullptr);
        ASSERT_GT(needed, 5);
        EXPECT_EQ(code, kBadOptionValue);
        // A null buffer with a size is refused, and that refusal becomes the record.
        EXPECT_EQ(qvAmpora_GetError(0, &code, 10, nullptr), kNullPointer);
        // The code pointer is required as well, even with a good buffer. The temporary vector
        // lives until the whole expression is done, so the pointer is valid during the call.
        EXPECT_EQ(qvAmpora_GetError(0, nullptr, 10, std::vector<char>(10).data()), kNullPointer);
    });
    // A fresh process is needed, because the refusals above replaced the record of the failed
    // opening.
    runIsolated([] {
        failAnOpening();
        ViStatus code = 0;
        // A size query leaves the record in place, so the read that follows still finds it.
        const ViStatus needed = qvAmpora_GetError(0, &code, 0, nullptr);
        // A cut copy answers 0 on handle 0, not the size needed.
        char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof buffer, buffer), 0);
        // Five bytes hold four characters and the terminating zero.
        EXPECT_EQ(std::strlen(buffer), 4u);
        EXPECT_EQ(code, kBadOptionValue);
        // This proves that the copy above really was cut, since the whole text needs more than
        // five bytes.
        EXPECT_GT(needed, 5);
        // Reading with a buffer took the record.
        EXPECT_EQ(qvAmpora_GetError(0, &code, 0, nullptr), 0);
    });
    runIsolated([] {
        failAnOpening();
        ViStatus code = 0;
        char untouched[8] = "abcdefg";
        EXPECT_EQ(qvAmpora_GetError(0, &code, -1, untouched), kInvalidValue);
        // A negative size is refused before the buffer is touched.
        EXPECT_STREQ(untouched, "abcdefg");
    });
}

// A plug-in that refuses a call without a session may leave, beside its primary code, a
// secondary code that only says which parameter was wrong (the engine's position codes 1 to
// 9). The description on handle 0 leaves that code out, for a size query as for a copy;
// any other secondary code is described.
TEST(FrontEndErrors, GetErrorOnHandleZeroLeavesOutAParameterPositionCode) {
    constexpr ViStatus kPrimary = kBadOptionValue;
    constexpr const char* kElaboration = "the plug-in's own words";
    // The last field says whether the text of the secondary code belongs in the description.
    struct Case {
        const char* what;
        ViStatus secondary;
        bool described;
    };
    const Case cases[] = {
        {"position 1", Ivi_ParamPositionError(1), false},
        {"position 4", Ivi_ParamPositionError(4), false},
        {"position 9", Ivi_ParamPositionError(9), false},
        {"a code that is no position", kInvalidValue, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runIsolated([&] {
            char primaryText[256] = {};
            char secondaryText[256] = {};
            // The texts of both codes come from the library itself, so the test does not depend on
            // their wording.
            ASSERT_EQ(qvAmpora_error_message(0, kPrimary, primaryText), 0);
            ASSERT_EQ(qvAmpora_error_message(0, c.secondary, secondaryText), 0);
            // The expected layout is the primary text, a blank line, the secondary text with its
            // own blank line if it is described, and then the elaboration. A left-out code must
            // take its blank line with it.
            std::string expected = std::string(primaryText) + "\n\n";
            if (c.described) {
                expected += std::string(secondaryText) + "\n\n";
            }
            expected += kElaboration;

            // Puts the record straight into the engine under no session, as a plug-in would, so no
            // plug-in has to be loaded.
            ASSERT_EQ(Ivi_SetErrorInfo(VI_NULL, VI_TRUE, kPrimary, c.secondary, kElaboration), 0);
            ViStatus code = 0;
            // The size must match the shortened text, plus one for the terminating zero. A size
            // that still counted a left-out code would be too large.
            EXPECT_EQ(qvAmpora_GetError(0, &code, 0, nullptr), static_cast<ViStatus>(expected.size() + 1));
            EXPECT_EQ(code, kPrimary);
            EXPECT_EQ(takeSessionlessText(&code), expected);
            EXPECT_EQ(code, kPrimary);
        });
    }
}

TEST(FrontEndErrors, AnUnknownHandleIsRefusedAndDescribedUnderHandleZero) {
    // Every call gets valid pointers and sizes, so the handle is the only thing that can be
    // refused.
    const std::vector<std::pair<const char*, std::function<ViStatus(ViSession)>>> calls = {
        {"close", [](ViSession vi) { return qvAmpora_close(vi); }},
        {"CloseExtCal", [](ViSession vi) { return qvAmpora_CloseExtCal(vi, 0); }},
        {"ClearError", [](ViSession vi) { return qvAmpora_ClearError(vi); }},
        {"GetError",
         [](ViSession vi) {
             ViStatus code = 0;
             char text[64];
             return qvAmpora_GetError(vi, &code, sizeof text, text);
         }},
        {"error_message",
         [](ViSession vi) {
             char text[256];
             return qvAmpora_error_message(vi, 0, text);
         }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
            pal.clearJournal();
            // The test opens only one session in this process, so a handle 1000 above it belongs
            // to none.
            EXPECT_EQ(call.second(vi + 1000), kInvalidSession);
            EXPECT_TRUE(pal.journal().empty()) << "the plug-in was called";
            ViStatus code = 0;
            // The record is taken before the close below, so it can only come from the refused
            // call.
            EXPECT_FALSE(takeSessionlessText(&code).empty());
            EXPECT_EQ(code, kInvalidSession);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

TEST(FrontEndErrors, ErrorMessageAndClearErrorOnHandleZero) {
    runIsolated([] {
        char text[256];
        // The fill leaves no zero byte in the buffer, so the length checks below rest on the
        // terminator that the call writes.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(qvAmpora_error_message(0, kInvalidSession, text), 0);
        EXPECT_LT(std::strlen(text), 256u);
        EXPECT_GT(std::strlen(text), 0u);
        EXPECT_EQ(qvAmpora_error_message(0, kInvalidSession, nullptr), kNullPointer);
        ViStatus code = 0;
        // The refusal of the null buffer was itself recorded on handle 0, which gives ClearError
        // something to remove.
        EXPECT_EQ(qvAmpora_GetError(0, &code, 0, nullptr) > 0, true);
        EXPECT_EQ(code, kNullPointer);
        EXPECT_EQ(qvAmpora_ClearError(0), 0);
        EXPECT_EQ(qvAmpora_GetError(0, &code, 0, nullptr), 0);
    });
}

TEST(FrontEndErrors, ASessionsErrorFunctionsAreThePlugins) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // The failing call goes straight into the plug-in, past the public library. The error that
        // GetError finds afterwards was therefore recorded by the plug-in.
        const auto level =
            pal.entry<ViStatus (*)(ViSession, ViConstString, ViReal64)>("ConfigureVoltageLevel");
        ASSERT_EQ(level(vi, "0", 100.0), kInvalidValue);
        ViStatus code = 0;
        // The plug-in's size query comes back unchanged, positive size included.
        const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
        ASSERT_GT(needed, 0);
        std::vector<char> text(static_cast<size_t>(needed), '\0');
        EXPECT_EQ(qvAmpora_GetError(vi, &code, needed, text.data()), 0);
        EXPECT_EQ(code, kInvalidValue);
        EXPECT_NE(std::string(text.data()).find("100 V is out of range"), std::string::npos) << text.data();
        // One call is the size query and the other the copy. Both reached the plug-in, so the
        // front end keeps no text of its own.
        EXPECT_EQ(pal.calls("GetError").size(), 2u);

        // The copy above used up the first error, so this refusal of an unknown channel leaves a
        // new one for ClearError to remove.
        ASSERT_EQ(level(vi, "7", 1.0), static_cast<ViStatus>(0xBFFA0020u));
        EXPECT_EQ(qvAmpora_ClearError(vi), 0);
        EXPECT_EQ(qvAmpora_GetError(vi, &code, 0, nullptr), 0);
        char message[256];
        EXPECT_EQ(qvAmpora_error_message(vi, kInvalidValue, message), 0);
        EXPECT_EQ(pal.calls("error_message").size(), 1u);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A refusal whose elaboration names a long channel: the size query answers the whole text
// (every channel-name letter, beyond the engine's 256-byte message buffer), and a buffer of
// any size receives that same text's longest whole-character prefix.
TEST(FrontEndErrors, TheSizeQueryAnswersTheTextABufferOfThatSizeReceives) {
    // The two channels have 300 letters each but 300 and 600 bytes. Only the second can be cut in
    // the middle of a letter.
    struct Case {
        const char* what;
        std::string channel;
    };
    std::string accented;
    for (int i = 0; i < 300; ++i) {
        accented += "\xC3\xA9";  // "é"
    }
    const Case cases[] = {
        {"300 ASCII letters", std::string(300, 'q')},
        {"300 two-byte letters", accented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runIsolated([&c] {
            const SimulatedPlugin pal("pal");
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
            // Measuring on a channel that does not exist is refused and leaves the same error each
            // time, which the loop below needs.
            const auto measure = [&] {
                ViReal64 value = 0.0;
                return qvAmpora_Measure(vi, c.channel.c_str(), 1, &value);
            };
            const ViStatus refused = measure();
            ASSERT_LT(refused, 0);
            ViStatus code = 0;
            const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
            EXPECT_EQ(code, refused);
            ASSERT_GT(needed, 300);
            // The eight spare bytes keep their fill, so the length found afterwards shows where
            // the call put the terminator.
            std::string whole(static_cast<size_t>(needed) + 8, '#');
            ASSERT_EQ(qvAmpora_GetError(vi, &code, needed, whole.data()), 0);
            EXPECT_EQ(code, refused);
            whole.resize(std::strlen(whole.c_str()));
            // The size query must be exact: the text's bytes plus one for the terminator, with
            // nothing to spare.
            EXPECT_EQ(whole.size() + 1, static_cast<size_t>(needed)) << whole;
            EXPECT_NE(whole.find(c.channel), std::string::npos) << "the whole channel name in\n" << whole;
            EXPECT_TRUE(qvtest::isValidUtf8(whole)) << whole;

            // Sizes around the engine's message buffer and the text's own end.
            for (const ViInt32 size :
                 {1, 2, 100, 255, 256, 257, 258, needed - 2, needed - 1, needed, needed + 1, needed + 100}) {
                SCOPED_TRACE(size);
                // Every read takes the record, so the error has to be made again for each size.
                ASSERT_EQ(measure(), refused);
                ASSERT_EQ(qvAmpora_GetError(vi, &code, 0, nullptr), needed) << "the same text again";
                // The spare 200 bytes keep the check behind the buffer's end in range, even for
                // the largest size, needed + 100.
                std::string buffer(static_cast<size_t>(needed) + 200, '#');
                EXPECT_EQ(qvAmpora_GetError(vi, &code, size, buffer.data()), 0);
                EXPECT_EQ(code, refused);
                // One byte goes to the terminator, so size 256 leaves 255 for text. If the last of
                // these would be the first half of a two-byte letter, that letter is left out and
                // 254 remain. Size 1 yields an empty string.
                EXPECT_EQ(std::string(buffer.c_str()),
                          qvtest::longestWholeCharacterPrefix(whole, static_cast<size_t>(size) - 1));
                EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << "nothing beyond the size";
                EXPECT_EQ(qvAmpora_GetError(vi, &code, 0, nullptr), 0) << "the read took the record";
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

TEST(FrontEndErrors, APluginWithoutGetErrorAnswersNotSupportedOnTheSession) {
    runIsolated([] {
        const SimulatedPlugin partial("partial");
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        ViStatus code = 0;
        char text[64];
        // The handle is valid, so the answer is that the function is not supported, and not that
        // the session is unknown.
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), kNotSupported);
    });
}

TEST(FrontEndClosing, ClosingTakesTheHandleOutWhateverThePluginAnswers) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // The plug-in is made to refuse its own close. The caller must see that status, yet the
        // handle must be gone afterwards.
        pal.script("close", kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), kInvalidSession);
        EXPECT_EQ(qvAmpora_ClearError(vi), kInvalidSession);
        // The second close was refused in the front end, so the plug-in saw only the first.
        EXPECT_EQ(pal.calls("close").size(), 1u);
    });
    // The error functions accept handle 0, but it is no session, so it cannot be closed.
    runIsolated([] { EXPECT_EQ(qvAmpora_close(0), kInvalidSession); });
}

TEST(FrontEndClosing, CloseExtCalPassesTheActionUnchanged) {
    // The action -7 is one the instrument does not know. It must still arrive, which shows that
    // the front end does not check the range.
    for (const ViInt32 action : {0, 1, -7}) {
        SCOPED_TRACE(action);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            // InitExtCal takes no option string, so the simulation and the model have to come from
            // a logical name. It must be registered before the opening that uses it.
            ivistandin_AddLogicalName("SimCal", "Dev5", "Simulate=1,DriverSetup=Model:K401");
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitExtCal("SimCal", "pw", &vi), 0);
            const ViStatus result = qvAmpora_CloseExtCal(vi, action);
            const std::vector<std::string> lines = pal.calls("CloseExtCal");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0],
                      "CloseExtCal(vi=" + std::to_string(vi) + ", action=" + std::to_string(action) + ")");
            // The simulated instrument knows two actions; the handle is gone either way.
            EXPECT_EQ(result, action == -7 ? kInvalidValue : 0);
            // Even the refused action took the handle out, so a second try finds no session.
            EXPECT_EQ(qvAmpora_CloseExtCal(vi, action), kInvalidSession);
        });
    }
}

TEST(FrontEndClosing, TheGraphicalHostCloseDescribesWhatItReturns) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        char text[256];
        std::memset(text, 'x', sizeof text);
        // On success the text is the plug-in's, here an empty string written over the fill.
        EXPECT_EQ(Gx_qvAmpora_close(vi, sizeof text, text), 0);
        EXPECT_STREQ(text, "") << "the plug-in's own text";
        // An unknown handle: size 0 writes nothing, a buffer gets the text of 0xBFFA1190.
        std::memset(text, 'x', sizeof text);
        // The close above already removed this handle, so from here on it is an unknown one.
        EXPECT_EQ(Gx_qvAmpora_close(vi, 0, text), kInvalidSession);
        EXPECT_EQ(text[0], 'x');
        EXPECT_EQ(Gx_qvAmpora_close(vi, sizeof text, text), kInvalidSession);
        char expected[256];
        ASSERT_EQ(qvAmpora_error_message(0, kInvalidSession, expected), 0);
        // The returned text only has to contain the description, so it may carry more around it.
        EXPECT_NE(std::string(text).find(expected), std::string::npos) << text;
    });
    runIsolated([] {
        // A stale error on handle 0 never stands in for the status returned.
        const SimulatedPlugin partial("partial");
        failAnOpening();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // This puts a different error on handle 0 just before the close, so a text taken from the
        // old record would describe the wrong code.
        failAnOpening();
        char text[512] = {};
        // This plug-in lacks the function that this close needs, so the call fails with a status
        // that differs from the stale record.
        EXPECT_EQ(Gx_qvAmpora_close(vi, sizeof text, text), kNotSupported);
        char expected[256];
        ASSERT_EQ(qvAmpora_error_message(0, kNotSupported, expected), 0);
        EXPECT_NE(std::string(text).find(expected), std::string::npos) << text;
        // The session stays open for the ordinary close.
        EXPECT_EQ(qvAmpora_ClearError(vi), 0);
    });
}

}  // namespace
