// The simulated source-measure channels: what every configuration function stores, the
// defaults a channel starts with, the limits the simulated hardware accepts and the
// measurement model (a resistive load on every output).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "state.h"

namespace simplugin {

// Largest output the simulated instrument sources, whatever the model.
constexpr double kMaxVoltage = 60.0;
constexpr double kMaxCurrent = 3.0;
// Smallest current limit a channel takes (CURRENT_LIMIT), whatever its level.
constexpr double kMinCurrentLimit = 1e-6;
// The ranges of the simulated hardware, rising; a range value is coerced up to the next one.
constexpr double kVoltageRanges[] = {0.6, 6.0, 20.0, kMaxVoltage};
constexpr double kCurrentRanges[] = {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0, kMaxCurrent};

// The simulated instrument warms up by kDegreesPerWatt for every watt its outputs deliver.
constexpr double kAmbientTemperature = 25.0;
constexpr double kDegreesPerWatt = 10.0;

// IviDCPwr values of Measure and QueryOutputState.
constexpr ViInt32 kMeasureCurrent = 0;
constexpr ViInt32 kMeasureVoltage = 1;
constexpr ViInt32 kOutputConstantVoltage = 0;
constexpr ViInt32 kOutputConstantCurrent = 1;

// The channels one call names, in the order named. Held in place for a few: every call makes
// one, and most name one channel or the few of a small instrument.
using ChannelPicks = boost::container::small_vector<ChannelState*, 8>;

struct EditedStep;

// A call on an open session: the session and the channels its channel string names, with
// the session's mutex held for the whole call. A failure leaves `status` negative, already
// stored as the session's error information.
class SessionCall {
  public:
    // An empty or null channel string names every channel of the session.
    SessionCall(ViSession vi, const char* channelName);
    // Wakes the threads that wait for a change of the session (run_waits.cpp).
    ~SessionCall();
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;
    ViStatus status() const noexcept { return status_; }
    bool ok() const noexcept { return status_ >= 0; }
    ChannelPicks& channels() noexcept { return channels_; }
    SimSession& session() noexcept { return *session_; }
    ViSession vi() const noexcept { return vi_; }
    // Stores a failure of this call on the session and answers its code.
    ViStatus fail(ViStatus code, const std::string& elaboration);
    // The hold of the session's mutex, for a call that waits on the session (run_waits.cpp).
    std::unique_lock<SessionMutex>& hold() noexcept { return hold_; }

    // Changes of running channels (running_changes.cpp). A running channel takes a change only
    // when Initiate would start its run as it then stands: before the call writes a channel,
    // keepForRun keeps what the write may change (its values, the step of its active sequence
    // that writes go to and, for SetSequence, that sequence) when one of the call's channels
    // runs; once the call wrote every channel, runsHold judges each kept channel that runs and,
    // when one could not run, gives every kept channel back what it had (and drops the
    // coercion records the call left) and stores the refusal on the call.
    void keepForRun(ChannelState& channel, bool setSequence = false);
    // The same for a choice of another step for writes to go to (ACTIVE_ADVANCED_SEQUENCE_STEP),
    // which changes no value but that choice: it alone is kept, not the channel whole.
    void keepForChoice(ChannelState& channel);
    // The same for a store of `attribute` alone (storeValue): keeps only what that store may
    // change. Requires: the call keeps the channel whole (keepForRun) before it stores what more
    // than one attribute's store changes, if it does.
    // Answers whether it found where writes of the channel's active sequence go now (`edited`),
    // so that the store need not look for it again.
    bool keepForStore(ChannelState& channel, ViAttr attribute, EditedStep& edited);
    bool runsHold();
    // An output that does not run but that a write changed (a finished run's held step giving way)
    // is looked at once the call wrote every channel and runsHold took the writes.
    void lookOnceWritten(ChannelState& channel);

  private:
    // What one value of a set held before the call stored there: a store changes a few values,
    // which a refusal gives back one by one instead of whole sets kept for it.
    struct Held {
        AttributeValues* in;
        ViAttr attribute;
        bool present;
        Value value;
    };
    struct Kept {
        // Made for every write on a running channel: its members are set by keep(), so the
        // object is not cleared first as a value-initialised one would be.
        Kept() {}
        ChannelState* channel;
        // Kept whole (values, sourced, stepValues, authoredValues), or only what `held` lists and
        // the attributes the step's authored set lacked (`unauthored`).
        bool whole;
        // Kept for a choice of another step (keepForChoice): what `held` lists and the steps
        // revision tell what the call changed.
        bool choice;
        AttributeValues values;
        AttributeValues sourced;
        AttributeValues* step;
        AttributeValues stepValues;
        std::set<ViAttr>* authored;
        std::set<ViAttr> authoredValues;
        bool setSequence;
        // Whether the call changed the channel by stores alone, none of which moved which step
        // writes go to: what it changed is what its values, sourced values and step now hold
        // differently.
        bool storesOnly;
        std::vector<double> sequenceValues;
        std::vector<double> sequenceDelays;
        // Whether the run's summary of its steps held for them as they were before the write, and
        // once the write was judged, whether it holds for them both before and after it.
        bool summaryHeld = false;
        // The channel's stepsRevision before the call wrote it, and once the call was judged,
        // whether it only chose the step writes go to (choiceAlone).
        uint64_t stepsRevision;
        bool choiceAlone = false;
        // Whether the judgement found which held values changed (refusedAfterWrites), and then
        // whether every one the output stands on is as it was (outputKept), or whether no look at
        // the output reads any that changed (readByNoLook).
        bool outputJudged = false;
        bool outputHeld = false;
        bool outputUnread = false;
        boost::container::small_vector<Held, 6> held;
        boost::container::small_vector<ViAttr, 2> unauthored;
    };
    // The call keeps what it writes of `channel`: null when none of its channels runs; else the
    // channel's entry, made (`whole`, or empty to fill) when it had none.
    Kept* keep(ChannelState& channel, bool whole, bool choice = false);
    // Whether the step kept keeps its attributes after the writes.
    static bool stepKeptAttributes(const Kept& kept);
    // Whether the call left what the output of the channel of `kept` sources as it was: it wrote
    // only the step writes go to, or values equal to those there before.
    static bool outputKept(const Kept& kept);
    // Whether a value `held` kept is what its place holds now.
    static bool stillHeld(const Held& held);
    // Why the channel of `kept` cannot run after the writes kept, judged from what they changed
    // alone where that is enough (refusedAfterChange), else whole (refusedRunning).
    static std::string refusedAfterWrites(Kept& kept);
    // Whether the call only chose which step writes go to on the channel of `kept`, kept whole or
    // for the choice: no step changed, and of what the output stands on, only that choice. What the run
    // sources and what its output holds are then as they were judged and last looked at.
    static bool choiceAlone(const Kept& kept);
    // Gives the channel of `kept` what it had before the call.
    static void giveBack(Kept& kept);

    ViSession vi_;
    SessionRef session_;
    std::unique_lock<SessionMutex> hold_;
    ChannelPicks channels_;
    ViStatus status_ = 0;
    // Held in place for one: most writes of a running channel name that channel alone.
    boost::container::small_vector<Kept, 1> kept_;
    std::vector<ChannelState*> lookOnceWritten_;
    // Whether a channel of the call runs, once keepForRun asked; the session's coercion records
    // before the first kept write.
    std::optional<bool> writesRunning_;
    size_t coercionsKept_ = 0;
};

// Whether the call may write `attribute` on every channel it names: a running channel keeps its
// source mode, output function, loop count, start, source and sequence advance triggers and,
// while it runs a sequence, its active sequence until its run ends or is aborted. False, with 0xBFFA4085
// stored on the call, when one of them runs.
bool writableWhileRunning(SessionCall& call, ViAttr attribute);
// Whether no channel the call names runs: false, with 0xBFFA4085 stored on the call, when one
// does. For a change of a whole configuration (`change`: "importing"), which no run takes.
bool noneRunning(SessionCall& call, const char* change);
// Why a channel cannot run as it stands (what Initiate refuses, sequences and ranges): its
// sequence mode without a sequence or with a loop count below 1, or a point beyond its range
// or the instrument (refusedRun). Empty when it can.
std::string refusedRunning(const ChannelState& channel);

struct AttributeRow;
enum class AttributeType : uint8_t;

// The row of the instrument's attribute table (simplugin/attribute_table.h) for an identifier;
// null when the simulated instrument has no such attribute.
const AttributeRow* findAttribute(ViAttr attribute);
// Its position in the table; kNoAttributeRow for none.
constexpr size_t kNoAttributeRow = SIZE_MAX;
size_t attributeRowIndex(ViAttr attribute);
// What a read of a channel's (`channel`) or the instrument's value finds for an attribute the
// program left alone: its default, null for an attribute of neither or without a value.
const Value* scopedDefault(ViAttr attribute, bool channel);
// The default of a row as a value; null for a row that stores none.
const Value* rowDefault(const AttributeRow& row);
// The value of a channel attribute on a channel: what was set, else its default after a
// reset; null for an identifier that is no channel attribute.
const Value* attributeValue(const ChannelState& channel, ViAttr attribute);
// The same as the program set it: a run's sourced values (RunState::sourced) do not count.
const Value* programmedValue(const ChannelState& channel, ViAttr attribute);
// A typed read of an attribute as the channel's own configuration holds it (`kind`, into `copy`;
// `out` only checked for null): a channel attribute answers what the program set, whatever step
// of an advanced sequence is active and whatever a run sources; any other as a plain read does.
ViStatus getConfiguredValue(ViSession vi, const char* channelName, ViAttr attribute, Value::Kind kind, void* out,
                            Value& copy);
// The same for an instrument attribute of a session. Requires: the session's mutex held.
const Value* instrumentValue(const SimSession& session, ViAttr attribute);
// The kind of value an attribute of the table's `type` holds.
Value::Kind kindOf(AttributeType type);
// The C type of a kind of value as texts name it: "ViInt32", "ViReal64", ...
const char* kindName(Value::Kind kind);
// An attribute as texts name it: its constant and identifier.
std::string attributeText(ViAttr attribute);
// A real value of an attribute as texts give it: in the C form, with the attribute's unit.
std::string quantityText(ViAttr attribute, double value);
// The same in the digits a message shows a person (shownReal): how a trip names its limit.
std::string shownQuantityText(ViAttr attribute, double value);
// Checks a value against the limits of the simulated instrument; an empty text when it is
// accepted, else why not.
std::string checkValue(ViAttr attribute, const Value& value);
// Checks a value that a configuration block gives a channel (`channel`) or the instrument:
// an attribute of that scope the application sets, of its type and within the limits; an
// empty text when it is accepted, else why not.
std::string admitStored(ViAttr attribute, const Value& value, bool channel);
// Resets a channel to its defaults; the simulated load stays. What may be large to free (its
// sequences, measurements) goes into `discarded`.
void resetChannel(ChannelState& channel, Discarded& discarded);
// Resets the instrument attributes of a session to their defaults. Requires: the session's
// mutex held.
void resetInstrument(SimSession& session);
// Resets every channel and the instrument attributes of a session, as resetChannel. Requires:
// the session's mutex held.
void resetSession(SimSession& session, Discarded& discarded);

// Levels and limits against their ranges (source_ranges.cpp). Why the channel's output cannot
// source what it is set to, with `over` in place of its own values: a level or limit of the
// output function in use beyond what the instrument sources, or beyond the range it is sourced or
// limited on while that range's autorange is off (pulse ranges have none) and overranging is
// disabled. With asymmetric compliance limits the limit's high and low ends stand in for it,
// and the high end must not lie below the low end. Empty when it can.
std::string refusedSourcing(const ChannelState& channel, const AttributeValues& over = AttributeValues());
// The same for the output as it stands (a running channel's own values, else the channel with the
// commit step an Initiate or Commit applies) and every point they would source (sourcedPoints).
std::string refusedRun(const ChannelState& channel);
// The settings a call changed (to values other than they had): in what the output of a channel
// holds as it stands (its own values, what its run sources), and in the step of an advanced
// sequence writes go to.
struct ChangedSettings {
    using List = boost::container::small_vector<ViAttr, 6>;
    List output;
    List step;
};
// The same as refusedRun for a running channel whose run could start as it stood before a call
// changed `changed`, `step` the step writes go to (null: none): only the judgements those settings
// enter are made again, into `refused`. False, `refused` left alone, where the change may move
// more than those (a setting every judgement reads, a run whose points are not each their step's
// values) or the run is made step by step (runs::shortcutsTaken): the whole judgement is needed.
bool refusedAfterChange(const ChannelState& channel, const ChangedSettings& changed, const AttributeValues* step,
                        std::string& refused);
// Whether no look at the channel's output reads `attribute`: a range or an autorange, but for the
// range the current is measured in (which the output cutoff may watch). A change of it leaves
// nothing for a look to find that the last look did not.
bool readByNoLook(const ChannelState& channel, ViAttr attribute);
// Whether every channel of the call can source what it is set to; the refusal is stored on the
// call otherwise. For the calls that apply the settings to measure or query the output.
bool sourcingHolds(SessionCall& call);
// After a write of `attribute` on a channel: a range whose autorange is on follows its level or
// limit, to the smallest range of the simulated hardware that holds it.
void followRanges(ChannelState& channel, ViAttr attribute);
// After a change of the step writes go to (the active sequence or step named, a step made and
// made active): each range that step holds whose autorange is on follows the step's values (else
// the channel's), which may have changed, or the autorange come on, while another step was active.
void followActiveStepRanges(ChannelState& channel);
// The ranges a write of `attribute` may move (followRanges, followSourcedRanges), whatever their
// autorange.
using RangesFollowing = boost::container::small_vector<ViAttr, 8>;
RangesFollowing rangesFollowing(ViAttr attribute);
// The same after a run sourced values (a step, a commit step): every range whose autorange is on
// follows the level or limit the output sources, in what the run sources (RunState::sourced).
// With `attribute`, only the ranges that follow it (after the output took it back from the run).
void followSourcedRanges(ChannelState& channel, ViAttr attribute = 0);
// A range whose autorange is on, as followSourcedRanges moves it: to the range that holds the
// magnitude of the level or limit `value`, or where `ends` (the limits asymmetric) the larger
// magnitude of the limit's ends `high` and `low`.
struct FollowedRange {
    ViAttr range;
    ViAttr value;
    ViAttr high;
    ViAttr low;
    bool ends;
};
using FollowedRanges = boost::container::small_vector<FollowedRange, 4>;
// The ranges followSourcedRanges(channel, attribute) moves as the channel stands, in its order.
FollowedRanges followedRanges(const ChannelState& channel, ViAttr attribute = 0);
// The magnitude such a range holds, from the values of its `value` or (`ends`) its `high` and
// `low` end; a value that is not there reads 0.
inline double followedMagnitude(bool ends, const Value* value, const Value* high, const Value* low) {
    if (ends) {
        return std::max(high != nullptr ? std::fabs(high->real) : 0.0,
                        low != nullptr ? std::fabs(low->real) : 0.0);
    }
    return value != nullptr ? std::fabs(value->real) : 0.0;
}
// Brings the runs of the session's channels that proceed in time up to now, as every call on
// the session does before it looks at them (run_catch_up.cpp). Requires: the session's mutex held.
void bringRunsUpToDate(SimSession& session);

// What the channel's output measures into its load.
Reading measureChannel(const ChannelState& channel);
// The same where the caller found the output on (enabled, not cut off), which it does not read again.
Reading measureOutputOn(const ChannelState& channel);
// The same with the level its output function sources at `level`.
Reading measureChannelAt(const ChannelState& channel, double level);
// What a measurement of the channel's output is at any level, the rest as the channel stands
// (readingAtLevel): measureChannelAt in a form kept for later.
LevelReadings levelReadingsOf(const ChannelState& channel);
// The same as if the output were on, for steps that turn it on themselves.
LevelReadings levelReadingsOn(const ChannelState& channel);
// measureChannel, from `standing`: levelReadingsOf the channel as it stands now.
Reading measureChannelFrom(const ChannelState& channel, const LevelReadings& standing);
// The level the channel's output function sources and the limit that holds the other quantity
// (readingAtPoint takes both from a step).
void levelAndLimitAttributes(const ChannelState& channel, ViAttr& level, ViAttr& limit);
// What an output of `function` sources and reads, the rest as the channel stands: the attributes of
// its level, its limit and the limit's ends, and levelReadingsOn as if the channel sourced it. False
// for no output function of the instrument.
struct FunctionSourcing {
    ViAttr level;
    ViAttr limit;
    ViAttr high;
    ViAttr low;
    LevelReadings model;
};
bool functionSourcing(const ChannelState& channel, int64_t function, FunctionSourcing& out);
// Whether `attribute` is the level or the limit of an output function of the instrument (not the
// limit's ends).
bool levelOrLimitOfAFunction(ViAttr attribute);
// Whether each quantity of that reading, and whether the output is in compliance, follows the
// level in one direction: a voltage and a current that grow with it, and compliance only
// beyond the two ends of one window. So the levels between two that a check lets through pass
// it too.
bool readingsFollowLevel(const ChannelState& channel);
// The measurements a channel keeps not fetched yet at the most: its MEASURE_BUFFER_SIZE
// (measurement.cpp).
size_t measureBufferCapacity(const ChannelState& channel);
// Drops the oldest measurements beyond that, as the buffer does at once when its size is lowered.
void keepWithinMeasureBuffer(ChannelState& channel);

// Records (records.cpp). A value as the simulated hardware keeps it: ranges go up to the next
// range it has.
Value coerceValue(ViAttr attribute, const Value& value);
// The same of a real `value` of a voltage or current range `range`, with the band of values that
// coerce to the same range: those above `above` up to `upTo`, both ends of which a value compared
// with them falls within only where it is a number.
struct CoercedRange {
    double range;
    double above;
    double upTo;
    bool holds(double value) const { return value <= upTo && !(value <= above); }
};
CoercedRange coercedRange(ViAttr range, double value);
// Stores a value the application set on a channel of the call: coerced, recorded as a
// coercion, and into the active step of an advanced sequence where one takes it. A running
// channel's value is kept first: the caller ends its writes with call.runsHold().
void storeValue(SessionCall& call, ChannelState& channel, ViAttr attribute, const Value& value);
// A coercion record, when the session records coercions. Requires: the session's mutex held.
void noteCoercion(ViSession vi, SimSession& session, const ChannelState& channel, ViAttr attribute,
                  const Value& asked, const Value& stored);
// Interchange warnings of a channel about to source or measure with a level or limit the
// application never set. Requires: the session's mutex held.
void checkInterchange(ViSession vi, SimSession& session, const ChannelState& channel, const char* operation);

// Sequences (sequences.cpp). After the SetSequence sequence of a channel was written: keeps its
// lowest and highest level and the sum of its delays.
void noteSetSequence(ChannelState& channel);
// What noteSetSequence keeps of a sequence, made from its levels and delays alone: a call that
// writes a long sequence makes it before it takes the session's mutex.
struct SetSequenceNotes {
    double lowest = 0.0;
    double highest = 0.0;
    std::shared_ptr<const StepValues> levels;
    std::shared_ptr<const LevelExtremes> extremes;
    std::vector<int64_t> offsets;
    int64_t delaySum = 0;
};
SetSequenceNotes setSequenceNotes(const std::vector<double>& levels, const std::vector<double>& delays);
// The first of `levels` (with `extremes` made from them) that `refused` refuses, where it refuses
// every level beyond two ends and none between them; SIZE_MAX where it refuses none.
size_t firstLevelRefused(const std::vector<double>& levels, const LevelExtremes& extremes,
                         const std::function<bool(double)>& refused);
// The same as noteSetSequence with `notes`, made from the sequence the channel now holds; what
// the channel kept of the one before goes into `discarded`.
void noteSetSequence(ChannelState& channel, SetSequenceNotes& notes, Discarded& discarded);
// While the channel runs its active advanced sequence: makes RunState::summary of its steps as
// they are, unless it was made since they last changed. Linear in the sequence's length.
void noteRunSequence(ChannelState& channel);
// The same after a call wrote only the values of `step`, the step writes go to, which kept the
// attributes it held (`keptAttributes`: it holds none more nor less) and that writes still go to
// (`stillEdited`): the summary, made for the steps before the write, takes the step's new values without
// looking at the others (its lowest and highest level then bound the levels, which may lie
// within them), so that it holds for the step's values before the write too: true. False when
// it made the summary anew.
bool noteStepWritten(ChannelState& channel, bool keptAttributes, const AttributeValues* step, bool stillEdited);
// After `step` of the running advanced sequence, which kept the attributes it held, was written or
// given back: the summary's pulsed steps take the output function it sets now. False where the
// step is none of the sequence's or its summary's are not made for it, to make the summary anew.
bool notePulsedStep(ChannelState& channel, const AttributeValues& step);
// Whether the run as the channel stands sources points that differ only in the level of its
// output function (a SetSequence sequence, or an advanced one whose steps set only that
// level, with its summary made), with the lowest and highest of those levels (for an advanced
// sequence, bounds no level lies beyond).
bool levelEnds(const ChannelState& channel, double& lowest, double& highest);
// Whether the run as the channel stands sources an advanced sequence whose steps set only the
// level of its output function and the limit beside it, both numbers, with the bounds (widened by
// step writes) no level or limit lies beyond.
bool levelAndLimitEnds(const ChannelState& channel, LevelAndLimitEnds& ends);
// The summary of the advanced sequence the channel runs, when made for its steps as they are;
// null otherwise.
const RunState::SequenceSummary* runSummary(const ChannelState& channel);
// After the program wrote `attribute` on the channel itself while a run sources values in
// place of the channel's: the output takes the program's value from now on (a step that sets it
// again sets it again), and the ranges under autorange follow what the output sources.
void takeBackFromRun(ChannelState& channel, ViAttr attribute);
// Whether an attribute can be one of an advanced sequence's.
bool supportedInSequence(ViAttr attribute);
// The steps a channel sources in sequence mode: those of its active advanced sequence, else
// those of SetSequence.
size_t sequenceSteps(const ChannelState& channel);
// Sources step `step` of that sequence (RunState::sourced); autoranged ranges follow.
void applySequenceStep(ChannelState& channel, size_t step);
// The source delay of that step in seconds: the delay SetSequence gave it, else (an advanced
// sequence, or no sequence at all) the channel's source delay (runSourceDelay).
double stepSourceDelay(const ChannelState& channel, size_t step);
// The source delay a step without a delay of its own takes, in seconds: while the channel runs,
// the setting as its Initiate found it (RunState::sourceDelay); otherwise the setting as it stands.
double runSourceDelay(const ChannelState& channel);
// Sources the commit step of the active advanced sequence, when it has one (RunState::sourced);
// autoranged ranges follow.
void applyCommitStep(ChannelState& channel);
// The advanced sequence a channel sources: its active one, in sequence mode; null otherwise.
// activeSequence finds it by name; sourcedSequence takes a running channel's from its run
// (RunState::sequence).
AdvancedSequence* activeSequence(ChannelState& channel);
inline const AdvancedSequence* activeSequence(const ChannelState& channel) {
    return activeSequence(const_cast<ChannelState&>(channel));
}
const AdvancedSequence* sourcedSequence(const ChannelState& channel);
// Where writes of the active sequence's attributes go now (sequenceSlot): the commit step, or
// the active step with the attributes the application set in it; nulls when nowhere.
struct EditedStep {
    AttributeValues* values = nullptr;
    std::set<ViAttr>* authored = nullptr;
};
EditedStep editedStep(ChannelState& channel);
// Visits what the channel's output takes in place of its own values at each point an Initiate
// sources, in order: in sequence mode, the commit step and the steps so far of its active
// advanced sequence, or a level of SetSequence; else one point that changes nothing. Stops at the
// first point for which `visit` answers a non-empty text, and answers it (empty when none did).
std::string visitSourcedPoints(const ChannelState& channel,
                               const std::function<std::string(const AttributeValues&)>& visit);
// The attribute a SetSequence level sets: the level of the channel's output function.
ViAttr sequenceLevelAttribute(const ChannelState& channel);
// Where a value set on the channel goes while a step of its active advanced sequence is
// active and the attribute is one of the sequence's: that step's value (marked as set by the
// application when `userAuthored`), counted as a change of what a run steps through; null
// otherwise.
// `edited`, when given, is where editedStep() finds the writes go now.
Value* sequenceSlot(ChannelState& channel, ViAttr attribute, bool userAuthored,
                    const EditedStep* edited = nullptr);
// `step`, a step of one of the channel's advanced sequences or a commit step, changed in place:
// the compact copy of its sequence's steps (PackedSteps) packs it again before it is read next.
void stepChangedInPlace(const ChannelState& channel, const AttributeValues* step);
// The value that step holds for the attribute; null when no such step holds it.
const Value* sequenceStepValue(const ChannelState& channel, ViAttr attribute);

// Why a channel cannot have `name` as its active advanced sequence with `step` as its active
// step, an empty text when it can: the name is empty (none) or one of the channel's sequences,
// the step -1 (none, or the commit step), 0, or one of that sequence's steps. A sequence in
// `incoming` (what an import is about to give the channel) stands in for one of the same name;
// with `incomingOnly` they are all the channel will have.
std::string checkActiveSequence(const ChannelState& channel, const std::string& name, int64_t step,
                                const std::vector<AdvancedSequence>& incoming = {},
                                bool incomingOnly = false);
// After the channel's active sequence changed: an active step the new sequence lacks becomes -1.
void settleActiveStep(ChannelState& channel);
// The commit step of the active sequence takes writes only from its creation (with set as
// active) until the application names an active sequence or step: those go there from then on.
void leaveCommitStep(ChannelState& channel);

// LCR (lcr.cpp). Why a model cannot take `value` for a channel attribute: LCR mode on a model
// that measures no LCR. Empty when it can.
std::string refusedOnModel(const SimSession& session, ViAttr attribute, const Value& value);

// The IVI inherent attributes (inherent_attributes.cpp). The session settings are the
// booleans of the option string (range check, instrument status query, caching, simulation,
// coercion records, interchange checks), kept by the engine session.
bool isSessionSetting(ViAttr attribute);
// The value of an inherent attribute: false when the attribute is none or the engine cannot
// tell it. Requires: the session's mutex held.
bool inherentValue(ViSession vi, const SimSession& session, ViAttr attribute, Value& out);
// The revision of the driver the simulated instrument stands in for, as revision_query and
// the driver revision attribute answer it.
std::string driverRevision();

// Makes every attribute of the instrument's table known to the engine session, with its type,
// access and value after a reset, as a driver does when it opens, so that the engine tells
// they are available.
ViStatus registerAttributes(ViSession vi);

}  // namespace simplugin
