// Sessions of a gRPC server through the public library, on the gRPC kind of the simulated
// instrument plug-in: attached and opened sessions are served by that plug-in until they are
// detached or closed. Each scenario runs in a child process, as the plug-in cache lives for
// the process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/zel_test_plugin.h"

namespace {

using qvtest::pointerText;
using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
// Returned when the plug-in lacks the entry point a call needs, for openings and detaches alike.
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kDllFailedToLoad = static_cast<ViStatus>(0xBFFA9170u);
constexpr ViStatus kMissingOptionName = static_cast<ViStatus>(0xBFFA0049u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kInvalidDriverSetup = static_cast<ViStatus>(0xBFFA8CF0u);
// Positive, so it needs no cast; the tests treat it as a success that still registers the session.
constexpr ViStatus kWarning = 0x3FFA0001;
// Written into a message buffer before a call, so that the buffer afterwards shows whether the
// call wrote to it.
constexpr const char* kUntouched = "untouched";

// The variant selects which simulated plug-in stands behind the one library name; "grpc_minimal"
// is the one without the gRPC session entries.
SimulatedPlugin loadGrpc(const char* variant = "grpc") {
    return SimulatedPlugin(variant, "libqvamporagrpc.so", "qvAmporaGRPC_");
}

// Replaces the first `mark` in a copy of the line. The mark must be present: otherwise find gives
// npos and replace throws std::out_of_range.
std::string replaced(std::string line, const char* mark, const std::string& text) {
    return line.replace(line.find(mark), std::strlen(mark), text);
}

// One way to get a gRPC session, with the journal line it must leave behind, so that the same
// checks run over each opening.
struct GrpcOpening {
    const char* name;
    // Takes the handle to fill, the buffer size and the message buffer; the other arguments are
    // fixed inside the lambda and reappear in `journalLine`.
    std::function<ViStatus(ViSession*, ViInt32, ViChar*)> open;
    // The plug-in's journal line, "%p" and "%m" for the addresses of the handle and buffer.
    std::string journalLine;
};

// The journal lines contain errorBufferSize=64, so a test that compares them must pass a 64-byte
// buffer; tests that only look at the status may use another size.
std::vector<GrpcOpening> grpcOpenings() {
    return {
        {"AttachGrpcSession",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_AttachGrpcSession("bench-7", "10.0.0.5", 31763, vi, size, message);
         },
         "Gx_AttachGrpcSession(serverSessionName=\"bench-7\", serverAddress=\"10.0.0.5\", serverPort=31763, "
         "newViPtr=%p, errorBufferSize=64, errorMessage=%m)"},
        {"InitializeWithIndependentChannelsForGrpcSession",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             // The port -1 and the reset flag are expected to arrive as given, the journal showing
             // serverPort=-1 and reset=1.
             return Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
                 "Dev1/0", VI_TRUE, "Simulate=1", "bench-8", "grpc.example", -1, vi, size, message);
         },
         "Gx_InitializeWithIndependentChannelsForGrpcSession(resourceName=\"Dev1/0\", reset=1, "
         "optionsString=\"Simulate=1\", serverSessionName=\"bench-8\", serverAddress=\"grpc.example\", "
         "serverPort=-1, newViPtr=%p, errorBufferSize=64, errorMessage=%m)"},
    };
}

// Follows a session through its whole life: the opening, one ordinary driver call and the close
// must each appear in the gRPC plug-in's journal with the handle the caller was given.
TEST(GrpcSession, AnAttachedOrOpenedSessionIsServedByTheGrpcPluginUntilItIsClosed) {
    for (const GrpcOpening& o : grpcOpenings()) {
        SCOPED_TRACE(o.name);
        runIsolated([&] {
            const SimulatedPlugin grpc = loadGrpc();
            grpc.journalOn();
            ViSession vi = 0;
            char message[64] = {};
            // Filled beforehand so that the empty text checked below proves the plug-in wrote to
            // the buffer on success.
            std::strcpy(message, kUntouched);
            ASSERT_EQ(o.open(&vi, sizeof message, message), 0);
            // Cuts the entry name off the expected line, for example "Gx_AttachGrpcSession", to
            // pick the matching calls from the journal.
            const std::string call = o.journalLine.substr(0, o.journalLine.find('('));
            // The addresses are known only at run time, so they are put in here. Comparing them
            // shows that the plug-in received the caller's own handle and buffer, not temporaries.
            EXPECT_EQ(grpc.calls(call),
                      std::vector<std::string>{replaced(replaced(o.journalLine, "%p", pointerText(&vi)), "%m",
                                                        pointerText(message))});
            EXPECT_STREQ(message, "") << "the plug-in's own text";
            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.5), 0);
            EXPECT_EQ(grpc.calls("ConfigureVoltageLevel"),
                      std::vector<std::string>{"ConfigureVoltageLevel(vi=" + std::to_string(vi) +
                                               ", channelName=\"0\", level=2.5)"});
            EXPECT_EQ(qvAmpora_close(vi), 0);
            EXPECT_EQ(grpc.calls("close"), std::vector<std::string>{"close(vi=" + std::to_string(vi) + ")"});
            // The plug-in's own count shows that closing the handle also ended the session on its
            // side.
            EXPECT_EQ(grpc.sessionCount(), 0);
        });
    }
}

// Two option strings on one plug-in: null must be passed on as an empty string, while a malformed
// one must be refused before the plug-in sees it.
TEST(GrpcSession, TheOpeningHandsOnTheCallersOptionStringAndRefusesAMalformedOne) {
    runIsolated([] {
        const SimulatedPlugin grpc = loadGrpc();
        grpc.journalOn();
        ViSession vi = 0;
        char message[64] = {};
        // A null option string reaches the plug-in as "" (which the simulated instrument refuses).
        (void)Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
            "Dev1/0", VI_FALSE, nullptr, "s", "a", 1, &vi, sizeof message, message);
        const std::vector<std::string> calls =
            grpc.calls("Gx_InitializeWithIndependentChannelsForGrpcSession");
        ASSERT_EQ(calls.size(), 1u);
        // The closing quote and comma belong to the pattern, so a longer option string would not
        // match.
        EXPECT_NE(calls[0].find("optionsString=\"\","), std::string::npos) << calls[0];
        grpc.clearJournal();
        // The trailing comma announces another option that has no name, which is what the refusal
        // reports.
        EXPECT_EQ(Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
                      "Dev1/0", VI_FALSE, "Simulate=1,", "s", "a", 1, &vi, sizeof message, message),
                  kMissingOptionName);
        // The journal was cleared just before, so an empty one means that the malformed string
        // caused no plug-in call.
        EXPECT_TRUE(grpc.journal().empty());
        char expected[256] = {};
        ASSERT_EQ(qvAmpora_error_message(0, kMissingOptionName, expected), 0);
        // The 64-byte buffer holds 63 characters and the terminator, so only the first 63
        // characters of the full text are looked for; a longer text is expected to arrive cut.
        EXPECT_NE(std::string(message).find(std::string(expected).substr(0, sizeof message - 1)),
                  std::string::npos)
            << message;
    });
}

// The scripted status must come back unchanged, and whether the handle can be closed afterwards
// tells if the session was registered.
TEST(GrpcSession, ThePluginsResultIsReturnedAndOnlySuccessRegisters) {
    struct Case {
        const char* name;
        ViStatus scripted;
        bool registered;
    };
    const Case cases[] = {
        {"warning", kWarning, true},
        {"failure", kInvalidValue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const SimulatedPlugin grpc = loadGrpc();
            grpc.journalOn();
            grpc.script("Gx_AttachGrpcSession", c.scripted);
            // A nonzero start value, so that the failure case tries to close something other than
            // a null handle and must still be told that no such session exists.
            ViSession vi = 4242;
            char message[64] = {};
            std::strcpy(message, kUntouched);
            EXPECT_EQ(Gx_qvAmpora_AttachGrpcSession("bench-7", "localhost", 1, &vi, sizeof message, message),
                      c.scripted);
            if (c.registered) {
                // A warning counts as success: the handle must be usable, and closing it also
                // leaves no session open in the child.
                EXPECT_EQ(qvAmpora_close(vi), 0);
            } else {
                EXPECT_STREQ(message, kUntouched) << "a plug-in failure leaves the buffer to the plug-in";
                EXPECT_EQ(qvAmpora_close(vi), kInvalidSession);
                // The close was refused by the library itself; had the failed session been
                // registered, the plug-in would have been called.
                EXPECT_TRUE(grpc.calls("close").empty());
            }
        });
    }
}

// The two ways a gRPC plug-in can be unusable, each tried with both openings, must give their own
// code and the matching error text.
TEST(GrpcSession, APluginThatCannotServeFailsBeforeAnyCall) {
    struct Case {
        const char* name;
        const char* variant;  // null: no gRPC plug-in installed
        ViStatus expected;
    };
    const Case cases[] = {
        {"no gRPC plug-in installed", nullptr, kDllFailedToLoad},
        {"a gRPC plug-in without the entries", "grpc_minimal", kNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            // Held by pointer because one case installs no plug-in at all; the object must live
            // until both openings have run.
            std::unique_ptr<SimulatedPlugin> grpc;
            if (c.variant != nullptr) {
                grpc = std::make_unique<SimulatedPlugin>(loadGrpc(c.variant));
            }
            // Both openings run in the same child, so the second meets whatever the first left in
            // the plug-in cache and must fail in the same way.
            for (const GrpcOpening& o : grpcOpenings()) {
                SCOPED_TRACE(o.name);
                ViSession vi = 0;
                char message[256] = {};
                EXPECT_EQ(o.open(&vi, sizeof message, message), c.expected);
                char expected[256] = {};
                ASSERT_EQ(qvAmpora_error_message(0, c.expected, expected), 0);
                // The message may carry more than the standard description, so this searches for
                // the description instead of comparing the whole text.
                EXPECT_NE(std::string(message).find(expected), std::string::npos) << message;
            }
        });
    }
}

TEST(GrpcSession, DetachingUnregistersBeforeThePluginRunsAndOnlyOnce) {
    runIsolated([] {
        const SimulatedPlugin grpc = loadGrpc();
        grpc.journalOn();
        ViSession vi = 0;
        char message[256] = {};
        ASSERT_EQ(Gx_qvAmpora_AttachGrpcSession("bench-7", "localhost", 1, &vi, sizeof message, message), 0);
        // The attach has already used this buffer; the marker makes the empty text after the
        // detach a result of the detach alone.
        std::strcpy(message, kUntouched);
        EXPECT_EQ(Gx_qvAmpora_DetachGrpcSession(vi, sizeof message, message), 0);
        EXPECT_EQ(
            grpc.calls("Gx_DetachGrpcSession"),
            std::vector<std::string>{"Gx_DetachGrpcSession(vi=" + std::to_string(vi) +
                                     ", errorBufferSize=256, errorMessage=" + pointerText(message) + ")"});
        // As with the openings, a successful detach leaves the plug-in's empty text in place of
        // the marker.
        EXPECT_STREQ(message, "");
        EXPECT_EQ(grpc.sessionCount(), 0);
        // The second detach finds no session and reaches no plug-in.
        grpc.clearJournal();
        // The same handle again: the first detach took it out of the registry, so the library
        // refuses it and supplies the message itself.
        EXPECT_EQ(Gx_qvAmpora_DetachGrpcSession(vi, sizeof message, message), kInvalidSession);
        EXPECT_TRUE(grpc.journal().empty());
        char expected[256] = {};
        ASSERT_EQ(qvAmpora_error_message(0, kInvalidSession, expected), 0);
        EXPECT_NE(std::string(message).find(expected), std::string::npos) << message;
    });
}

// A refused detach must not cost the caller the session: it has to stay registered so that it can
// still be closed.
TEST(GrpcSession, DetachingASessionOfAPluginWithoutTheEntryKeepsIt) {
    runIsolated([] {
        // The independent-channels plug-in has no DetachGrpcSession.
        const qvtest::ZelTestPlugin zel;
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("Dev1/0", VI_FALSE, "", &vi), 0);
        char message[256] = {};
        // The session is valid, so the code names the missing entry and not an invalid session.
        EXPECT_EQ(Gx_qvAmpora_DetachGrpcSession(vi, sizeof message, message), kNotSupported);
        char expected[256] = {};
        ASSERT_EQ(qvAmpora_error_message(0, kNotSupported, expected), 0);
        EXPECT_NE(std::string(message).find(expected), std::string::npos) << message;
        // This close is the proof that the session was kept; had the detach dropped the handle, it
        // would return the invalid-session code.
        EXPECT_EQ(qvAmpora_close(vi), 0);
        // The plug-in agrees that nothing is left open, so the refused detach did not disturb the
        // later close.
        EXPECT_EQ(zel.openCount(), 0);
    });
}

// A DriverSetup the opening cannot read is refused in the language its Language tag names, as
// the plain independent-channels opening refuses the same option string: the same code and the
// same text, handed back before any plug-in is asked.
TEST(GrpcSession, ARefusedDriverSetupSpeaksItsOwnLanguageAsThePlainOpeningDoes) {
    const struct {
        // Value of the Language tag; empty means that no such tag is added, and the text then
        // follows the host's language, which must be English for the last row to hold.
        const char* code;
        const char* marker;  // of the repeated tag's description
    } languages[] = {
        {"de", "Wiederholtes DriverSetup-Tag"},
        {"fr", "Tag DriverSetup répété"},
        {"jp", "ドライバセットアップタグが繰り返されています"},
        {"", "Repeated DriverSetup tag"},
    };
    // Three ways to be refused with the same code: a tag given twice, "Colour:red", and a tag
    // without a value. The first must stay first, as the marker check below refers to it by
    // position.
    const char* const refusedTags[] = {"Model:K301;Model:K301", "Colour:red", "Model"};
    runIsolated([&] {
        const SimulatedPlugin grpc = loadGrpc();
        grpc.journalOn();
        for (const auto& language : languages) {
            for (const char* tags : refusedTags) {
                // Puts the Language tag in front of the refused ones, for example
                // "Simulate=1,DriverSetup=Language:de;Model:K301;Model:K301"; with an empty code
                // the Language part is left out.
                const std::string options =
                    std::string("Simulate=1,DriverSetup=") +
                    (*language.code != 0 ? "Language:" + std::string(language.code) + ";" : std::string()) +
                    tags;
                SCOPED_TRACE(options);
                ViSession vi = 0;
                char handed[1024] = {};
                const ViStatus status = Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
                    "Dev1/0", VI_FALSE, options.c_str(), "bench-8", "localhost", 1, &vi, sizeof handed,
                    handed);
                char plain[1024] = {};
                // The plain opening serves as the reference. It gets its own buffer of the same
                // size, so a difference in code or text comes from the gRPC opening's own path.
                EXPECT_EQ(status, Gx_qvAmpora_InitializeWithIndependentChannels(
                                      "Dev1/0", VI_FALSE, options.c_str(), &vi, sizeof plain, plain));
                EXPECT_EQ(status, kInvalidDriverSetup);
                EXPECT_STREQ(handed, plain);
                // Compares pointers, not text, which works because `tags` is a copy of the array's
                // element. The markers describe a repeated tag, so they apply to that entry alone.
                if (tags == refusedTags[0]) {
                    EXPECT_NE(std::string(handed).find(language.marker), std::string::npos) << handed;
                }
            }
        }
        // Checked once after all twelve combinations: not one of them may have reached the gRPC
        // plug-in.
        EXPECT_TRUE(grpc.journal().empty());
    });
}

}  // namespace
