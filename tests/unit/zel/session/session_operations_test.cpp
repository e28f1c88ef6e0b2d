// Every generated operation of the independent-channels session against scripted children:
// which children it reaches and with which channel text, whether a child's warning is stored
// on the parent, how a child's error names the child, and how the children's outputs reach
// the caller. The expectations are transcribed from the operation tables of the interface
// description, grouped as it groups them; the calls themselves are generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using sessiontest::nameCode;
using sessiontest::recordByte;

// The sign bit is clear, so as a ViStatus this is a positive code and counts as a warning;
// operations whose status is a size hand it back as their result.
constexpr ViStatus kWarning = 0x3FFA2001;
// The top bit is set, so the literal needs the cast to become a negative ViStatus, which is what
// marks it as an error.
constexpr ViStatus kChildError = static_cast<ViStatus>(0xBFFA1234u);
// Kept unsigned, like kMultiInstrument, because both are compared with Raised::code, which holds
// the status cast to uint32_t.
constexpr uint32_t kDifferentValues = 0xBFFA9193u;
constexpr uint32_t kMultiInstrument = 0xBFFA8BF3u;
// Fill byte for output buffers. A buffer still full of 0xEE counts as unwritten, so a value made
// up entirely of 0xEE bytes could not be told apart from no write.
constexpr unsigned char kUntouched = 0xEE;

// The caller's side of one call: the channel text, the size given with sized buffers, and
// one buffer of eight elements per output, filled with kUntouched.
struct CallIo {
    // One output parameter of the call. The buffer is raw bytes, so outputs of different element
    // types can share one list and be compared bytewise with what a child should have produced.
    struct Output {
        std::string name;
        size_t elementSize = 0;
        bool text = false;
        bool record = false;
        std::vector<unsigned char> bytes;
        // Builds the bytes that the child with this base should return. It stays empty for text
        // outputs, whose expected value is built in the merge test instead, and calling it then
        // throws std::bad_function_call.
        std::function<std::vector<unsigned char>(int base)> element;  // a child's element
    };
    // Stands in for an input pointer of whatever type the called function declares. The conversion
    // operator deduces T from the parameter, so a call can pass the same object for different
    // pointer types.
    struct Input {
        void* p;
        template <typename T>
        operator T*() const {
            return static_cast<T*>(p);
        }
    };

    const char* channel = "";
    // Set by channelText(), so it tells after a call whether the operation takes a channel text at
    // all. expectedTargets() depends on it and must therefore run after the operation has been
    // invoked.
    bool channelUsed = false;
    ViInt32 size = 256;
    ViInt32 result = 0;
    // The entries live on the heap, so growing this list while a call's arguments are being
    // gathered moves only the pointers, and buffer addresses already handed out stay valid.
    std::vector<std::unique_ptr<Output>> outputs;
    // Shared by all input pointers of a call. It offers 64 bytes, so an input may read at most
    // eight doubles from it.
    double inputBlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // Reading the text has the side effect of recording that the operation takes one, so a test
    // that only wants the value should use the channel field.
    const char* channelText() {
        channelUsed = true;
        return channel;
    }
    Input input(const char*) { return Input{inputBlock}; }

    // Registers a buffer for one output and returns it typed as the parameter wants. The branches
    // on T pick how the expected value is computed later: text, record or scalar. The bool
    // argument is ignored.
    template <typename T>
    T* output(const char* name, bool) {
        auto o = std::make_unique<Output>();
        o->name = name;
        o->elementSize = sizeof(T);
        // A count of bytes, not of elements: an 8-byte type gets 4096 bytes, which is 512
        // elements. A test that raises size must stay within that.
        const size_t count = 512 * sizeof(T);  // room for every size the cases give
        o->bytes.assign(count, kUntouched);
        if constexpr (std::is_same_v<T, ViChar>) {
            o->text = true;
        } else if constexpr (std::is_same_v<T, QVLCRMeasurement_struct>) {
            o->record = true;
            // The name is copied into a std::string because the lambda outlives this call. All
            // bytes of the expected record are equal, so the comparison covers the whole struct,
            // padding included.
            o->element = [n = std::string(name)](int base) {
                return std::vector<unsigned char>(sizeof(T), static_cast<unsigned char>(recordByte(base, n)));
            };
        } else {
            o->element = [n = std::string(name)](int base) {
                // The hundreds follow the child: base 1 gives 100 plus the code of the name and
                // base 2 gives 200 plus the same code. Two children thus differ in the same
                // output, which is how the merge test sees who answered.
                const T v = static_cast<T>(100.0 * base + nameCode(n));
                std::vector<unsigned char> b(sizeof(T));
                std::memcpy(b.data(), &v, sizeof v);
                return b;
            };
        }
        outputs.push_back(std::move(o));
        // The pointer is taken from the stored entry, since o was moved from on the line before.
        return reinterpret_cast<T*>(outputs.back()->bytes.data());
    }

    // Cuts out element i by its byte range; for an 8-byte type element 2 is bytes 16 to 23. The
    // index is not checked and must stay below the 512 elements allocated.
    std::vector<unsigned char> element(const Output& o, size_t i) const {
        return std::vector<unsigned char>(o.bytes.begin() + static_cast<long>(i * o.elementSize),
                                          o.bytes.begin() + static_cast<long>((i + 1) * o.elementSize));
    }
    // Looks at whole buffers, so a write past the expected elements is noticed too. With no
    // outputs it returns true, which lets the refusal and error tests run it on any operation.
    bool untouched() const {
        for (const auto& o : outputs) {
            if (std::any_of(o->bytes.begin(), o->bytes.end(),
                            [](unsigned char b) { return b != kUntouched; })) {
                return false;
            }
        }
        return true;
    }
};

using Call = std::function<void(qvamporazel::Session&, CallIo&)>;

// Maps an operation name to a lambda that calls it with arguments drawn from CallIo. The entries
// come from the generated include, and the table is built on first use because the parameter
// generators need it before any test body runs.
const std::map<std::string, Call>& calls() {
    static const std::map<std::string, Call> table = {
#include "session/test_operation_calls.inc"
    };
    return table;
}

// Which children a call reaches. kAll goes to all of them without a channel text, kFirst to child
// 101, kSingle demands a session over one device, kChannel demands a text naming exactly one
// channel, and kChannels takes the named channels in the order of the text.
enum Selector { kAll, kFirst, kSingle, kChannel, kChannels };
// How the children's answers become the caller's outputs. The cases from kNone to kFirstRecord
// match the branches of the merge test one to one, so a new value needs a branch there as well.
enum Merge { kNone, kCopy, kEqual, kSum, kOr, kWriteBack, kTextSize, kArraySize, kBytes, kFirstRecord };

// What the tests expect of one operation. channelContext decides whether an error names the device
// with its channel, such as "A/0", or just "A". errorsOnly marks operations whose positive status
// is returned as the result and must not be stored on the parent as a warning.
struct Expect {
    Selector selector;
    bool channelContext;
    bool errorsOnly;
    Merge merge;
};

// Transcribed from the tables of the family descriptions.
const std::map<std::string, Expect>& expectations() {
    static const std::map<std::string, Expect> table = [] {
        std::map<std::string, Expect> t;
        // Gives all listed names the same expectation. A name listed twice fails here with its
        // name, because emplace would otherwise quietly keep the first entry and hide a
        // contradiction between two groups.
        auto put = [&t](std::initializer_list<const char*> names, Expect e) {
            for (const char* n : names) {
                EXPECT_TRUE(t.emplace(n, e).second) << n;
            }
        };
        // Channel configuration with scalar inputs.
        put({"ConfigureSourceModeWithChannels", "CreateAdvancedSequenceStepWithChannels",
             "CreateAdvancedSequenceCommitStepWithChannels", "SendSoftwareEdgeTriggerWithChannels",
             "WaitForEventWithChannels"},
            {kChannels, true, false, kNone});
        put({"ConfigureOutputFunction",
             "ConfigureOutputEnabled",
             "ConfigureVoltageLevel",
             "ConfigureCurrentLimit",
             "ConfigureVoltageLevelRange",
             "ConfigureCurrentLimitRange",
             "ConfigureOutputResistance",
             "ConfigureCurrentLevel",
             "ConfigureCurrentLevelRange",
             "ConfigureVoltageLimit",
             "ConfigureVoltageLimitRange",
             "ConfigurePulseVoltageLevel",
             "ConfigurePulseCurrentLimit",
             "ConfigurePulseBiasVoltageLevel",
             "ConfigurePulseBiasCurrentLimit",
             "ConfigurePulseVoltageLevelRange",
             "ConfigurePulseCurrentLimitRange",
             "ConfigurePulseCurrentLevel",
             "ConfigurePulseVoltageLimit",
             "ConfigurePulseBiasCurrentLevel",
             "ConfigurePulseBiasVoltageLimit",
             "ConfigurePulseCurrentLevelRange",
             "ConfigurePulseVoltageLimitRange",
             "ConfigureAutoZero",
             "ConfigureSense",
             "ClearLatchedOutputCutoffState"},
            {kChannels, false, false, kNone});
        // Device-level operations.
        put({"ResetAllAttributes", "Commit", "Initiate", "Abort", "ConfigureSoftwareEdgeStartTrigger",
             "DisableStartTrigger", "ConfigureSoftwareEdgeSequenceAdvanceTrigger",
             "DisableSequenceAdvanceTrigger", "ConfigureSoftwareEdgeSourceTrigger", "DisableSourceTrigger",
             "ConfigureSoftwareEdgeMeasureTrigger", "ConfigureSoftwareEdgePulseTrigger",
             "DisablePulseTrigger", "Disable", "reset", "ResetWithDefaults", "ClearInterchangeWarnings",
             "ResetInterchangeCheck", "ConfigureSourceMode"},
            {kAll, false, false, kNone});
        put({"ConnectInternalReference"}, {kFirst, false, false, kNone});
        // Shares its expectation with the configuration group above, unlike
        // SendSoftwareEdgeTriggerWithChannels, whose errors also name the channel.
        put({"SendSoftwareEdgeTrigger"}, {kChannels, false, false, kNone});
        // Channel-list actions.
        put({"CommitWithChannels", "InitiateWithChannels", "AbortWithChannels",
             "ConfigureSoftwareEdgeStartTriggerWithChannels", "DisableStartTriggerWithChannels",
             "ConfigureSoftwareEdgeSequenceAdvanceTriggerWithChannels",
             "DisableSequenceAdvanceTriggerWithChannels", "ConfigureSoftwareEdgeSourceTriggerWithChannels",
             "DisableSourceTriggerWithChannels", "ConfigureSoftwareEdgeMeasureTriggerWithChannels",
             "ConfigureSoftwareEdgePulseTriggerWithChannels", "DisablePulseTriggerWithChannels",
             "ConfigureSoftwareEdgeShutdownTriggerWithChannels", "DisableShutdownTriggerWithChannels",
             "ResetWithChannels"},
            {kChannels, true, false, kNone});
        put({"CalAdjustResidualVoltageOffset", "CalAdjustResidualCurrentOffset", "CalEndACFlatness"},
            {kFirst, false, false, kNone});
        put({"PerformLCROpenCustomCableCompensation", "PerformLCRShortCustomCableCompensation"},
            {kChannels, false, false, kNone});
        // Measurement operations.
        put({"Measure", "GetLiveMeasurements"}, {kChannel, true, false, kCopy});
        // Each target fills one element of the caller's arrays, and the element's place follows
        // the order of the channel text.
        put({"MeasureMultipleWithCompliance", "MeasureMultipleLCR", "GetLastRetrievedMeasurement",
             "GetLastRetrievedMeasurementLCR"},
            {kChannels, true, false, kWriteBack});
        put({"ConfigureApertureTime", "ConfigurePowerLineFrequency"}, {kChannels, false, false, kNone});
        // State and limit queries.
        put({"QueryInCompliance", "QueryOutputState", "QueryMaxCurrentLimit", "QueryMaxVoltageLevel",
             "QueryMinCurrentLimit"},
            {kChannel, false, false, kCopy});
        // These flags are combined with a bitwise OR, so children that differ are no error here,
        // in contrast to the kEqual group that follows.
        put({"QueryLatchedOutputCutoffState", "GetAlarmRaised"}, {kChannels, false, false, kOr});
        put({"GetSessionState", "DoesCommitStepExistForAdvancedSequence"}, {kChannels, false, false, kEqual});
        // Advanced sequence and alarm operations.
        put({"SetSequence", "MaskAlarm", "UnmaskAlarm", "ClearAlarm"}, {kChannels, false, false, kNone});
        put({"GetAdvancedSequenceAttributeWithOptionsViInt32",
             "GetAdvancedSequenceAttributeWithOptionsViReal64",
             "GetAdvancedSequenceAttributeWithOptionsViBoolean", "IsAdvancedSequenceAttributeUserAuthored",
             "IsAttributeSupportedInAdvancedSequence", "GetNumberOfStepsInAdvancedSequence"},
            {kChannels, false, false, kEqual});
        put({"GetNumberOfAdvancedSequences"}, {kChannels, false, false, kSum});
        put({"CreateAdvancedSequence", "CreateAdvancedSequenceStep", "DeleteAdvancedSequence"},
            {kAll, false, false, kNone});
        // The child's status is the size of the text, hence errorsOnly: a positive value is an
        // answer and not a warning. The same holds for the attribute ids below.
        put({"GetAdvancedSequenceName"}, {kChannels, false, true, kTextSize});
        put({"GetAdvancedSequenceAttributeIds"}, {kChannels, false, true, kArraySize});
        put({"CreateAdvancedSequenceWithChannels", "DeleteAdvancedSequenceWithChannels"},
            {kChannels, true, false, kNone});
        put({"CalBeginACFlatness"}, {kFirst, false, false, kCopy});
        put({"SetCalUserDefinedInfo"}, {kSingle, false, false, kNone});
        // Calibration operations.
        put({"CalAdjustVoltageLevel", "CalAdjustVoltageMeasurement", "CalAdjustCurrentLimit",
             "CalAdjustCurrentMeasurement", "CalAdjustOutputResistance", "CalAdjustInternalReference"},
            {kFirst, false, false, kNone});
        put({"CalConfigACFlatness", "CalAdjustACFlatness"}, {kFirst, false, false, kCopy});
        put({"ChangeExtCalPassword"}, {kSingle, false, false, kNone});
        put({"GetExtCalRecommendedInterval", "GetExtCalLastDateAndTime", "GetCalUserDefinedInfoMaxSize",
             "GetCalUserDefinedInfo", "ReadCurrentTemperature", "GetExtCalLastTemp",
             "GetSelfCalLastDateAndTime", "GetSelfCalLastTemp"},
            {kSingle, false, false, kCopy});
        put({"WaitForEvent"}, {kAll, false, false, kNone});
        // Trigger, event and signal export.
        put({"ConfigureDigitalEdgeStartTrigger", "ConfigureDigitalEdgeSequenceAdvanceTrigger",
             "ConfigureDigitalEdgeSourceTrigger", "ConfigureDigitalEdgeMeasureTrigger",
             "ConfigureDigitalEdgePulseTrigger", "ExportSignal"},
            {kAll, false, false, kNone});
        put({"ConfigureDigitalEdgeStartTriggerWithChannels",
             "ConfigureDigitalEdgeSequenceAdvanceTriggerWithChannels",
             "ConfigureDigitalEdgeSourceTriggerWithChannels",
             "ConfigureDigitalEdgeMeasureTriggerWithChannels", "ConfigureDigitalEdgePulseTriggerWithChannels",
             "ConfigureDigitalEdgeShutdownTriggerWithChannels"},
            {kChannels, true, false, kNone});
        put({"ExportSignalWithChannels"}, {kChannel, true, false, kNone});
        // LCR compensation.
        put({"GetLCRCompensationLastDateAndTime"}, {kChannel, true, false, kCopy});
        // Here errorsOnly goes with a single channel, so the one child's status is passed on as
        // the result and no agreement between children is needed.
        put({"GetConfiguredLCRCompensationData", "GetLCRCustomCableCompensationData",
             "GetLCRCompensationData"},
            {kChannel, true, true, kBytes});
        put({"PerformLCROpenCompensation", "PerformLCRShortCompensation", "PerformLCRLoadCompensation"},
            {kChannels, false, false, kNone});
        put({"ConfigureLCRCompensation", "ConfigureLCRCustomCableCompensation"},
            {kChannel, true, false, kNone});
        // Identification, error and interchange utilities.
        put({"revision_query"}, {kSingle, false, false, kCopy});
        put({"error_message"}, {kFirst, false, false, kCopy});
        // The children are asked one after another, which is why the reach test compares the order
        // of calls for this pair and sorts it for the others.
        put({"GetNextCoercionRecord", "GetNextInterchangeWarning"}, {kAll, false, true, kFirstRecord});
        return t;
    }();
    return table;
}

// Both tables are maps sorted by name, so the two lists can be compared directly and a mismatch
// shows the name that is extra or lacking.
TEST(SessionOperationTable, EveryGeneratedOperationHasATranscribedExpectation) {
    std::vector<std::string> generated;
    for (const auto& [name, call] : calls()) {
        generated.push_back(name);
    }
    std::vector<std::string> transcribed;
    for (const auto& [name, e] : expectations()) {
        transcribed.push_back(name);
    }
    // The fixed count guards against an operation vanishing from both tables at once, which the
    // comparison below would accept.
    EXPECT_EQ(generated.size(), 153u);
    EXPECT_EQ(generated, transcribed);
}

// One child addressed by a call: its handle and the channel text it received ("(none)" when
// the function takes none).
using Reached = std::vector<std::pair<ViSession, std::string>>;

// Outcome of one call. A code of 0 means that no exception was thrown; the items are the key and
// value pairs carried by the error's status.
struct Raised {
    uint32_t code = 0;
    std::vector<std::pair<std::string, std::string>> items;
};

// Runs one operation, named by the parameter. A test builds a session, invokes the operation
// through its entry in calls(), then reads the children's call log and the buffers in CallIo and
// compares them with the entry in expectations().
class GeneratedOperation : public ::testing::TestWithParam<std::string> {
  protected:
    // at() throws for a name without an expectation, so an operation added to the generated calls
    // cannot pass these tests unnoticed.
    const Expect& expect() const { return expectations().at(GetParam()); }
    // The children log and look up functions by this prefixed name, so it serves both for checking
    // the log and as the key into statuses.
    std::string function() const { return "qvAmpora_" + GetParam(); }

    // A session over A/0, A/1 and B/0 (handles 101, 102, 103); the single-device operations
    // get a session over A/0, A/1 and A/2 instead.
    std::unique_ptr<sessiontest::SessionUnderTest> makeSession(bool multiDevice) const {
        if (multiDevice) {
            return std::make_unique<sessiontest::SessionUnderTest>(
                std::vector<std::pair<std::string, std::string>>{{"A", "0,1"}, {"B", "0"}});
        }
        return std::make_unique<sessiontest::SessionUnderTest>(
            std::vector<std::pair<std::string, std::string>>{{"A", "0,1,2"}});
    }

    // The channel text each selector is given: two channels in reverse order, one channel, or
    // for the first child a channel of another child.
    static const char* channelFor(Selector s) {
        // The reversed pair shows that the order of the text counts and not the order of the
        // devices. For kFirst, "B/0" belongs to child 103, so finding it at child 101 proves that
        // the text was passed on unread.
        switch (s) {
            case kChannels:
                return "B/0,A/0";
            case kChannel:
                return "A/1";
            case kFirst:
                return "B/0";
            default:
                return "";
        }
    }

    Raised invoke(sessiontest::SessionUnderTest& t, CallIo& io) const {
        Raised r;
        try {
            // Only qverr::Exception is turned into a result. Any other exception leaves this
            // method and fails the test.
            calls().at(GetParam())(*t.session, io);
        } catch (const qverr::Exception& e) {
            r.code = static_cast<uint32_t>(e.status().code);
            r.items = qvtest::usageItems(e.status());
        }
        return r;
    }

    Reached reached(const sessiontest::SessionUnderTest& t) const {
        Reached out;
        // A call of another function is reported but still added to the list, so the caller's
        // comparison also shows which child it went to.
        for (const sessiontest::Call& c : t.children.calls()) {
            EXPECT_EQ(c.function, function()) << "a call of another function";
            out.emplace_back(c.vi, c.channel);
        }
        return out;
    }

    // The children the call must reach, in target order.
    Reached expectedTargets(const CallIo& io) const {
        const std::string none = "(none)";
        switch (expect().selector) {
            case kAll:
                return {{101, none}, {102, none}, {103, none}};
            case kFirst:
                // The first child gets the caller's text as it stands, even though it names a
                // channel of another child.
                return {{101, io.channelUsed ? std::string("B/0") : none}};
            case kSingle:
                return {{101, none}};
            case kChannel:
                // "A/1" is child 102. The child receives an empty text, because the parent has
                // used up the channel name to choose it.
                return {{102, ""}};
            case kChannels:
                // An operation in this group that takes no channel text reaches all three
                // children, the same as kAll.
                if (!io.channelUsed) {
                    return {{101, none}, {102, none}, {103, none}};
                }
                // The order follows "B/0,A/0": handle 103 first, then 101. The error test takes
                // the last entry and the write-back check takes the index, so both rely on it.
                return {{103, ""}, {101, ""}};
        }
        return {};
    }
};

// Handle 101 is child 0 (A/0), 102 child 1, 103 child 2 (B/0 or A/2); base = index + 1.
int baseOf(ViSession vi) {
    // Handle 101 gives 1 and 103 gives 3. The index passed to children.child() is one less, hence
    // the "- 101" in the tests.
    return static_cast<int>(vi) - 100;
}

TEST_P(GeneratedOperation, ReachesTheChildrenItsSelectorNames) {
    // Everything except kSingle uses the session over two devices, since kSingle operations refuse
    // it.
    auto t = makeSession(expect().selector != kSingle);
    // Makes the children give equal answers. Without it the operations that demand agreement would
    // raise kDifferentValues, as the merge test shows.
    t->children.agree = true;
    CallIo io;
    io.channel = channelFor(expect().selector);
    const Raised r = invoke(*t, io);
    ASSERT_EQ(r.code, 0u);
    Reached got = reached(*t);
    Reached want = expectedTargets(io);
    if (expect().merge != kFirstRecord) {
        // Several targets run at once: the log order is the order they happened to run in.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
}

// A suite of its own, so that the refusal test is instantiated with the kSingle operations and not
// with all of them.
class SingleDeviceOperation : public GeneratedOperation {};

TEST_P(SingleDeviceOperation, RefusesASessionOverTwoDevicesBeforeAnyChild) {
    ASSERT_EQ(expect().selector, kSingle);
    auto t = makeSession(true);
    CallIo io;
    const Raised r = invoke(*t, io);
    EXPECT_EQ(r.code, kMultiInstrument);
    // The empty log shows that the refusal came from the parent before any device was touched.
    EXPECT_TRUE(t->children.calls().empty());
    EXPECT_TRUE(io.untouched());
}

TEST_P(GeneratedOperation, AChildWarningIsStoredOnTheParentOnlyWhenItIsNoSize) {
    auto t = makeSession(expect().selector != kSingle);
    t->children.agree = true;
    CallIo io;
    io.channel = channelFor(expect().selector);
    // The log is the source here, so for targets that run at once the first one is whichever
    // logged first. That is enough, as the test just needs one child that is known to be reached.
    invoke(*t, io);  // learns the targets
    const Reached targets = reached(*t);
    const ViSession first = targets.front().first;
    t->children.clearCalls();
    // Where the children's statuses are sizes that must agree, every target answers alike.
    const bool sizes = expect().merge == kTextSize || expect().merge == kArraySize;
    for (const auto& target : targets) {
        // One warning is enough to see that the parent stores it. With sizes all targets must
        // warn, because a single odd status would look like a differing size and raise
        // kDifferentValues.
        if (target.first == first || sizes) {
            t->children.child(static_cast<size_t>(target.first - 101)).statuses[function()] = kWarning;
        }
    }
    // A fresh CallIo gives the second call its own unwritten buffers; the first call has already
    // filled those of io.
    CallIo again;
    again.channel = io.channel;
    const Raised r = invoke(*t, again);
    EXPECT_EQ(r.code, 0u);
    // For these operations the positive code has to come back as the result with nothing stored on
    // the parent; for the others it has to be found as the parent's primary error.
    if (expect().errorsOnly) {
        EXPECT_FALSE(t->ivi.hasInfo(sessiontest::kParent));
        EXPECT_EQ(again.result, kWarning) << "the first child's status is the result";
    } else {
        EXPECT_EQ(t->ivi.info(sessiontest::kParent).primary, kWarning);
    }
    EXPECT_FALSE(t->ivi.hasInfo(first)) << "the child's warning is consumed";
}

TEST_P(GeneratedOperation, AChildErrorNamesTheChildAndLeavesTheOutputsUnwritten) {
    auto t = makeSession(expect().selector != kSingle);
    t->children.agree = true;
    CallIo io;
    io.channel = channelFor(expect().selector);
    // This successful run also sets io.channelUsed, without which expectedTargets() below would
    // pick its targets as if the operation took no text.
    invoke(*t, io);
    const Reached targets = reached(*t);
    // The last target in target order fails; for the one-after-another readers that is the
    // last child asked.
    const ViSession failing = expectedTargets(io).back().first;
    ASSERT_FALSE(targets.empty());
    t->children.clearCalls();
    sessiontest::ChildState& child = t->children.child(static_cast<size_t>(failing - 101));
    // The other targets still succeed, so the check at the end proves that their results are held
    // back as well and not written piecemeal.
    child.statuses[function()] = kChildError;
    CallIo again;
    again.channel = io.channel;
    const Raised r = invoke(*t, again);
    EXPECT_EQ(r.code, static_cast<uint32_t>(kChildError));
    // For a kAll operation child 103 fails and the name is "B". For a kChannels operation given
    // "B/0,A/0" the last target is 101, so the name is "A/0" with channel context and "A" without.
    const std::string device = expect().channelContext ? child.device + "/" + child.channel : child.device;
    ASSERT_FALSE(r.items.empty());
    EXPECT_EQ(r.items.front(), (std::pair<std::string, std::string>{"kUsageTypeDevice", device}));
    EXPECT_TRUE(again.untouched());
}

class SingleChannelOperation : public GeneratedOperation {};

TEST_P(SingleChannelOperation, RefusesOtherThanOneChannelBeforeAnyChild) {
    ASSERT_EQ(expect().selector, kChannel);
    // The first text names two channels. The empty one stands for all channels of the session,
    // three here, so it is refused for the same reason.
    for (const char* text : {"A/0,B/0", ""}) {
        auto t = makeSession(true);
        CallIo io;
        io.channel = text;
        const Raised r = invoke(*t, io);
        EXPECT_EQ(r.code, 0xBFFA4086u) << text;
        EXPECT_TRUE(t->children.calls().empty()) << text;
        EXPECT_TRUE(io.untouched()) << text;
    }
}

// The children disagree: every output shows which child answered.
TEST_P(GeneratedOperation, MergesTheChildrenOutputsAsItsTableSays) {
    // agree is left unset in this test, so the children's answers differ and a wrong source, order
    // or combination changes the bytes.
    auto t = makeSession(expect().selector != kSingle);
    CallIo io;
    io.channel = channelFor(expect().selector);
    // Must exceed the 8 bytes of data a child has, so that the kBytes branch can check what
    // happens to the remainder.
    io.size = 16;
    const Raised r = invoke(*t, io);
    const Reached targets = expectedTargets(io);
    auto text = [&](ViSession vi, const std::string& name) {
        const sessiontest::ChildState& c = t->children.child(static_cast<size_t>(vi - 101));
        return c.device + "/" + c.channel + " " + name;
    };
    switch (expect().merge) {
        case kNone:
            EXPECT_EQ(r.code, 0u);
            // An operation listed with kNone that does have an output fails here, which catches a
            // wrong entry in the table.
            EXPECT_TRUE(io.outputs.empty());
            break;
        case kCopy:
            ASSERT_EQ(r.code, 0u);
            for (const auto& o : io.outputs) {
                if (o->text) {
                    // The expected text is the target's device, channel and output name, for
                    // example "A/1 " followed by the name, cut to 255 characters, which with the
                    // terminator is 256.
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(o->bytes.data())),
                              text(targets.front().first, o->name).substr(0, 255));
                } else {
                    EXPECT_EQ(io.element(*o, 0), o->element(baseOf(targets.front().first))) << o->name;
                    // Element 1 must still hold the fill bytes: a scalar output gets exactly one
                    // element.
                    EXPECT_EQ(io.element(*o, 1), std::vector<unsigned char>(o->elementSize, kUntouched));
                }
            }
            break;
        case kWriteBack:
            ASSERT_EQ(r.code, 0u);
            for (const auto& o : io.outputs) {
                // With "B/0,A/0" element 0 comes from handle 103 and holds 300 plus the name's
                // code, and element 1 comes from 101 and holds 100 plus it. The element after the
                // last target must be unwritten.
                for (size_t i = 0; i < targets.size(); ++i) {
                    EXPECT_EQ(io.element(*o, i), o->element(baseOf(targets[i].first))) << o->name << " " << i;
                }
                EXPECT_EQ(io.element(*o, targets.size()),
                          std::vector<unsigned char>(o->elementSize, kUntouched));
            }
            break;
        case kEqual:
        case kTextSize:
        case kArraySize:
            EXPECT_EQ(r.code, kDifferentValues);
            // The buffers are checked for kEqual alone. For the size merges the test asks for the
            // error code and says nothing about the buffer.
            if (expect().merge == kEqual) {
                EXPECT_TRUE(io.untouched());
            }
            break;
        case kSum: {
            ASSERT_EQ(r.code, 0u);
            const auto& o = *io.outputs.front();
            ViUInt32 sum = 0;
            for (const auto& target : targets) {
                // If the operation takes no channel text, the three targets add up to 600 plus
                // three times the name's code; with "B/0,A/0" it would be 400 plus twice the code.
                sum += static_cast<ViUInt32>(100 * baseOf(target.first) + nameCode(o.name));
            }
            ViUInt32 got = 0;
            std::memcpy(&got, o.bytes.data(), sizeof got);
            EXPECT_EQ(got, sum);
            break;
        }
        case kOr: {
            ASSERT_EQ(r.code, 0u);
            const auto& o = *io.outputs.front();
            ViBoolean merged = 0;
            for (const auto& target : targets) {
                // The OR is bitwise and not reduced to 0 or 1. Were the name's code 0, the values
                // 100, 200 and 300 would merge to 492. The outer cast is needed because | promotes
                // its operands to int.
                merged = static_cast<ViBoolean>(
                    merged | static_cast<ViBoolean>(100 * baseOf(target.first) + nameCode(o.name)));
            }
            ViBoolean got = 0;
            std::memcpy(&got, o.bytes.data(), sizeof got);
            EXPECT_EQ(got, merged);
            break;
        }
        case kBytes: {
            // The child has 8 bytes of data; the caller asked for 16.
            ASSERT_EQ(r.code, 0u);
            EXPECT_EQ(io.result, 0);
            const auto& o = *io.outputs.front();
            // The kBytes operations are all kChannel, so the target is handle 102 and the mark is
            // 0x42.
            const unsigned char mark = static_cast<unsigned char>(0x40 + baseOf(targets.front().first));
            EXPECT_EQ(std::vector<unsigned char>(o.bytes.begin(), o.bytes.begin() + 8),
                      std::vector<unsigned char>(8, mark));
            EXPECT_EQ(std::vector<unsigned char>(o.bytes.begin() + 8, o.bytes.begin() + 16),
                      std::vector<unsigned char>(8, 0))
                << "bytes the child did not write are zero, never left over";
            break;
        }
        case kFirstRecord:
            EXPECT_EQ(r.code, 0u);
            // No child has a status set here, so none has a record to give, and the call ends with
            // result 0 and an empty text.
            EXPECT_EQ(io.result, 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(io.outputs.front()->bytes.data())), "");
            break;
    }
}

// Taken from the generated calls and not from the expectations, so that an operation without an
// expectation still gets test cases and fails in them.
std::vector<std::string> generatedNames() {
    std::vector<std::string> names;
    for (const auto& [name, call] : calls()) {
        names.push_back(name);
    }
    return names;
}

// Filtering the expectations keeps this list in step with the table: changing a selector to
// kSingle adds the refusal test by itself.
std::vector<std::string> singleDeviceNames() {
    std::vector<std::string> names;
    for (const auto& [name, e] : expectations()) {
        if (e.selector == kSingle) {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<std::string> singleChannelNames() {
    std::vector<std::string> names;
    for (const auto& [name, e] : expectations()) {
        if (e.selector == kChannel) {
            names.push_back(name);
        }
    }
    return names;
}

// The operation name becomes the test's suffix. That works because the names are unique map keys
// made of letters, digits and underscores, which is all GoogleTest accepts there.
std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedOperation, ::testing::ValuesIn(generatedNames()), caseName);
INSTANTIATE_TEST_SUITE_P(All, SingleDeviceOperation, ::testing::ValuesIn(singleDeviceNames()), caseName);
INSTANTIATE_TEST_SUITE_P(All, SingleChannelOperation, ::testing::ValuesIn(singleChannelNames()), caseName);

}  // namespace
