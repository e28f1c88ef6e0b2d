// The state of the simulated instrument: its open sessions, each with its model, channels
// and the values every channel was configured with, keyed by attribute identifier.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "abi/fork_held_mutexes.h"
#include "abi/fork_step_gate.h"
#include "measurements.h"
#include "pulsed_steps.h"
#include "qvAmpora.h"
#include "step_reaches.h"

namespace simplugin {

// The plug-in's process-wide mutexes of short sections (the journal, the scripts, the faults, the
// instruments' memories and calibration records) are held across every fork on this list, so
// that a child forked while another thread is inside one finds it free. The session table's fork
// work (state.cpp) nests around them, in the same handlers, put in place when the plug-in loads.
struct ForkTag;
struct SessionTableFork {
    static void prepareFork() noexcept;
    static void parentAfterFork() noexcept;
    static void childAfterFork() noexcept;
};
using ForkHeld = qvapal::ForkHeldMutexes<ForkTag, SessionTableFork>;
// Every section of a session's mutex is a step of the plug-in: a fork waits for the one under
// way and touches no session (state.cpp).
using SessionSteps = qvapal::ForkStepGate<ForkTag>;

struct SimSession;

// What a call took out of a session's state that may be large to free (a reset's sequences and
// measurements, what an import replaced): freed when this is destroyed, which its owner places
// after the session's mutex is given back, so that no step of the plug-in lasts as long as the
// freeing (a fork waits for the step under way). Declare it before the hold of the mutex.
class Discarded {
  public:
    // `vi`: the session the parts come from (simplugin_HoldBetweenSteps).
    explicit Discarded(ViSession vi) noexcept : vi_(vi) {}
    ~Discarded();
    Discarded(const Discarded&) = delete;
    Discarded& operator=(const Discarded&) = delete;

    // Room for `parts` taken without an allocation of the list's own.
    void reserve(size_t parts) { held_.reserve(parts); }
    // Takes `part` out, leaving a default one in its place. Where memory runs out, the part is
    // freed at once.
    template <typename T>
    void take(T& part) {
        try {
            held_.push_back(std::make_shared<T>(std::move(part)));
        } catch (const std::bad_alloc&) {
            T freed(std::move(part));
        }
        part = T();
    }

  private:
    ViSession vi_;
    std::vector<std::shared_ptr<void>> held_;
};

// The mutex of one session's state. Its first section in a child made by fork makes anew what
// the session keeps for the parent's waiting threads, which the child does not have.
class SessionMutex {
  public:
    explicit SessionMutex(SimSession& session) noexcept : session_(session) {}
    SessionMutex(const SessionMutex&) = delete;
    SessionMutex& operator=(const SessionMutex&) = delete;
    void lock() noexcept;
    void unlock() noexcept { mutex_.unlock(); }

  private:
    SimSession& session_;
    SessionSteps::Mutex mutex_;
    // The fork generation of the process the session's condition was made in.
    uint64_t generation_ = SessionSteps::generation();
};

// A part of a channel's state that most channels never use: it takes memory only once a call
// writes it, and reads as a default one before. A fork copies the page tables of every page the
// process wrote, and each session holds several channels. Moves never throw.
template <typename T>
class MadeOnWrite {
  public:
    MadeOnWrite() = default;
    MadeOnWrite(const MadeOnWrite& other)
        : made_(other.made_ ? std::make_unique<T>(*other.made_) : nullptr) {}
    MadeOnWrite& operator=(const MadeOnWrite& other) {
        made_ = other.made_ ? std::make_unique<T>(*other.made_) : nullptr;
        return *this;
    }
    MadeOnWrite(MadeOnWrite&&) noexcept = default;
    MadeOnWrite& operator=(MadeOnWrite&&) noexcept = default;

    const T& read() const { return made_ ? *made_ : none_; }
    T& write() {
        if (!made_) {
            made_ = std::make_unique<T>();
        }
        return *made_;
    }
    void reset() noexcept { made_.reset(); }

  private:
    // Made as the plug-in loads, not at a first use that a fork could cut in two; never destroyed:
    // calls of other threads may read it while the process ends.
    static inline const T& none_ = *new T();

    std::unique_ptr<T> made_;
};

struct Value {
    enum Kind { kInt32, kInt64, kReal64, kBoolean, kString, kSession } kind = kInt32;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

// Values by attribute identifier, in identifier order. Kept in one block: every call on a
// channel looks into its values, and an export asks each of many channels in turn, where the
// nodes of a tree lay scattered and each look-up waited on memory. An insertion or erasure
// moves the values: take no address of one across either.
using AttributeValues = boost::container::flat_map<ViAttr, Value>;

// The value `values` holds for `attribute`, else null. A call beside a run reads values many
// times over, so the search runs over the block of values without a branch per halving, which a
// processor cannot foretell in a search of identifiers.
inline const Value* heldValue(const AttributeValues& values, ViAttr attribute) {
    size_t length = values.size();
    if (length == 0) {
        return nullptr;
    }
    const AttributeValues::value_type* base = &*values.begin();
    while (length > 1) {
        const size_t half = length / 2;
        base = base[half].first <= attribute ? base + half : base;
        length -= half;
    }
    return base->first == attribute ? &base->second : nullptr;
}

struct AdvancedSequence;

// The lowest and highest of a sequence's levels per block of kFan of them, then of each kFan of
// those blocks, and so on up to one block. A judgement that refuses every level beyond two ends
// and none between them refuses some level of a block exactly where it refuses the block's lowest
// or highest: the first level it refuses is found by going down through the first such block of
// each tier, in logarithmic time.
struct LevelExtremes {
    static constexpr size_t kFan = 8;
    // tiers[0] over the levels, each one after it over the blocks of the one before.
    std::vector<std::vector<std::pair<double, double>>> tiers;
};

// What guards a channel's output (protection.cpp): the output cutoff reasons latched until
// cleared, the over-voltage and over-current trips until the protection is reset, the output
// at the previous look (for the change limits), and the alarms raised and masked.
struct ProtectionState {
    uint32_t cutoffLatched = 0;
    bool overVoltage = false;
    bool overCurrent = false;
    // The over-voltage limit and the current limit at which each tripped (the current limit's
    // attribute too: one end of an asymmetric window trips alone), and the limit of each latched
    // cutoff reason as it was passed, by the reason's bit: what a call says of it, whatever the
    // program writes afterwards.
    double overVoltageLimit = 0.0;
    double overCurrentLimit = 0.0;
    ViAttr overCurrentAttribute = 0;
    double cutoffLimits[9] = {};
    bool looked = false;
    double lastVoltage = 0.0;
    double lastCurrent = 0.0;
    std::set<std::string> alarmsRaised;
    std::set<std::string> alarmsMasked;
};

// What a step-by-step iteration of a run in time began with (run_catch_up.cpp): the channel's values and
// what guarded its output. An iteration that begins with the same makes the same steps.
struct IterationStart {
    AttributeValues values;
    AttributeValues sourced;
    ProtectionState protection;
};

// Where a channel's operation stands: committed, initiated (running), started by its start
// trigger, the next step of its sequence, and the events that happened and were not yet
// waited for, by event number - 1.
struct RunState {
    bool committed = false;
    bool running = false;
    bool started = false;
    size_t step = 0;
    int64_t loopsDone = 0;
    uint32_t events[6] = {};
    // A run started without a source trigger proceeds in time (run.cpp): once step `step` has
    // begun (`stepBegun`: its level applied) it ends at `stepEnds`, before that it begins at
    // `nextBegin`; `iterationBegan` is when the iteration under way began.
    bool timed = false;
    bool stepBegun = false;
    // The source delay setting as Initiate found it: what each step without a delay of its own
    // takes, for the whole run, as the run sources what was configured when it began. A change of
    // the setting while it runs is for the next run.
    double sourceDelay = 0.0;
    std::chrono::steady_clock::time_point nextBegin;
    std::chrono::steady_clock::time_point stepEnds;
    std::chrono::steady_clock::time_point iterationBegan;
    // Whether the iterations to come repeat the last one: not known (a call came since, which
    // may have changed what the run sources), watched (the iteration under way is made step by
    // step from `start`, its measurements kept in `iterationReadings`), or steady (it ended
    // with the channel as it began, so every later one does the same until the next call).
    enum class Repeat : uint8_t { kUnknown, kWatched, kSteady } repeat = Repeat::kUnknown;
    MadeOnWrite<IterationStart> start;
    // Shared with the measurements that repeat it (Measurements::pushCycle): a new watched
    // iteration starts a new one.
    std::shared_ptr<std::vector<Reading>> iterationReadings;
    // Whether `start` began iterations that repeated, at the channel's `stepsRevision` then: an
    // iteration that begins the same after a call repeats them too.
    bool startRepeats = false;
    uint64_t startRevision = 0;
    // What the run found of the advanced sequence it steps through (noteRunSequence), at the
    // channel's stepsRevision then, so that a call beside the run and a write judged against it
    // cost the same whatever the sequence's length: whether every step sets the same attributes
    // (each step then leaves the channel as it alone would, whatever came before it; no step can
    // hold a source delay: every step takes the one Initiate found), and whether the steps set
    // only the level the output function sources, with their lowest and highest level (after a
    // step was written while it ran, bounds that no step's level lies beyond). Where the steps
    // are alike and set only numbers, the same bounds of each attribute they set (`spreads`,
    // empty otherwise), and the attributes of the commit step none of them sets.
    struct Spread {
        ViAttr attribute = 0;
        double lowest = 0.0;
        double highest = 0.0;
        // The steps' values of the attribute, lowest and highest per block (tiers[0] over the
        // steps): a write of a step that held an end and now holds less finds the new end in
        // logarithmic time, so that no end outlives the value it came from. Shared by copies of
        // the summary; a write copies it where another copy holds it.
        std::shared_ptr<const LevelExtremes> extremes;
    };
    struct SequenceSummary {
        bool known = false;
        uint64_t revision = 0;
        bool stepsAlike = false;
        bool levelsOnly = false;
        double lowest = 0.0;
        double highest = 0.0;
        std::vector<Spread> spreads;
        bool commitBeside = false;
        // Where the steps are alike and tell one another apart only by the level of the output
        // function and the limit beside it (numbers), every other attribute they set holding the
        // same value in each: those two (`varyingLimit` 0 where the steps set no limit), else 0.
        // A step's measurement then follows from its level and limit and the channel as any one
        // of the steps leaves it.
        ViAttr varyingLevel = 0;
        ViAttr varyingLimit = 0;
        // Which steps source a pulsed output function: their pulse events where they pass at once.
        PulsedSteps pulses;
    } summary;
    // The levels of the sequence the run steps through, for the measurements of steps passed at
    // once (Measurements::pushLevels), made at the channel's stepsRevision `levelsRevision`; with
    // the limit of each step where its steps set the limit beside the level (else null).
    // The attributes each step's level and limit were read from (keepLevelsWritten).
    std::shared_ptr<const StepValues> levels;
    std::shared_ptr<const StepValues> limits;
    uint64_t levelsRevision = 0;
    ViAttr levelsAttribute = 0;
    ViAttr limitsAttribute = 0;
    // The measurements' spansPushed() as the levels were made or last copied: no span pushed
    // before it reads them; and at the last write of a step into them, since which spans read
    // every step of them, and the step it wrote, which the spans before hold (keepLevelsWritten).
    uint64_t levelsReadFrom = 0;
    uint64_t levelsWrittenAt = 0;
    size_t levelsStepWritten = SIZE_MAX;
    // Marks the levels as new: no span pushed so far reads them, and no step was written since.
    void markLevelsNew() {
        levelsReadFrom = measurements.spansPushed();
        levelsWrittenAt = levelsReadFrom;
        levelsStepWritten = SIZE_MAX;
    }
    // The stepsRevision at which a pass last went without them (runLevels).
    uint64_t levelsAsked = UINT64_MAX;
    // What the steps of the sequence the run steps through read (step_reaches.h).
    using StepReach = simplugin::StepReach;
    using StepReaches = simplugin::StepReaches;
    StepReaches reaches;
    simplugin::KeptReadings readings;
    // The advanced sequence the run steps through, as Initiate found it (null for none): what
    // names it, the source mode and the active sequence, stays as it is until the run ends, and
    // a sequence that runs is not deleted, so every step and call beside the run takes it from
    // here rather than finding it by name again (also a write of one of its steps).
    AdvancedSequence* sequence = nullptr;
    // The source mode and the output function as Initiate found them, which every step and call
    // beside the run reads many times over: neither is written while the channel runs, and no
    // run sources the source mode; the function only a sequence that holds it (then not kept).
    bool modeKept = false;
    bool functionKept = false;
    Value mode;
    Value function;
    // The measurements the run took that were not fetched yet, oldest first; at most the
    // channel's measure buffer size, the oldest dropped.
    Measurements measurements;
    // What the output sources in place of the channel's own values: the commit step and the
    // steps made so far, with the ranges under autorange that follow them. The run never writes
    // the channel's values, which stay the program's and are what reads answer once it ended.
    // After a finite run's last step (or a Commit's commit step) the output holds this while the
    // channel stays in sequence mode, until the next Commit, Initiate, Abort or write of the
    // source mode; Abort, a trip and the shutdown trigger drop it at once. A write of the program
    // takes the attribute back from it.
    AttributeValues sourced;
};

// A compact copy of an advanced sequence's steps, which the steps a run makes one by one read
// (steps_one_by_one.cpp) in place of the steps themselves: each step's values lie in a block of
// their own, 64 bytes a value, so a pass over 10^5 steps streamed tens of megabytes and each step
// waited on its first load. Here a step is a shape, shared by the steps alike (the attributes it
// sets in order, each value's kind and which of its numbers are not zero), and those numbers in
// one block, 8 bytes each. A step whose values hold a text, or more than a sequence may hold, is
// left unpacked. Made where it is first read, then kept: a write that changes a step in place
// names it (stepChanged), and the step is packed again before the next read; any other change of
// the steps drops the copy. A copied sequence starts without one.
class PackedSteps {
  public:
    static constexpr uint32_t kUnpacked = UINT32_MAX;
    // As many attributes as an advanced sequence may hold (sequences.cpp).
    static constexpr size_t kMostValues = 22;
    static constexpr uint8_t kHoldsInteger = 1;
    static constexpr uint8_t kHoldsReal = 2;
    struct Shape {
        uint32_t count = 0;
        // How many numbers a step of the shape holds.
        uint32_t words = 0;
        // The first shape that sets the same attributes in the same order: steps of either
        // write the same places.
        uint32_t setting = 0;
        ViAttr attributes[kMostValues];
        uint8_t kinds[kMostValues];
        // Which of a value's numbers the step holds (kHoldsInteger, kHoldsReal): the other is 0.
        uint8_t holds[kMostValues];
    };
    struct Head {
        // kUnpacked, or the step's shape.
        uint32_t shape;
        // Where its numbers begin in the block.
        uint32_t first;
    };

    PackedSteps() = default;
    PackedSteps(const PackedSteps&) {}
    PackedSteps(PackedSteps&& other) noexcept;
    PackedSteps& operator=(const PackedSteps&);
    PackedSteps& operator=(PackedSteps&& other) noexcept;

    // The copy of `steps` (the sequence's own, which it was made of): made where there is none or
    // their count changed, the steps named since packed again.
    const PackedSteps& of(const std::vector<AttributeValues>& steps) const;
    // The sequence's step `step` changed in place.
    void stepChanged(size_t step) const;
    // The sequence's steps changed otherwise: the copy is made again where it is read next.
    void drop() const;

    const Head& head(size_t step) const { return heads_[step]; }
    const Shape& shape(uint32_t index) const { return shapes_[index]; }
    const uint64_t* numbers(const Head& head) const { return words_.data() + head.first; }

  private:
    void pack(size_t step, const AttributeValues& values) const;

    // The copy is the sequence's cache: reads of a const sequence make it.
    mutable std::vector<Head> heads_;
    mutable std::vector<Shape> shapes_;
    mutable std::vector<uint64_t> words_;
    mutable std::vector<size_t> changed_;
    mutable bool made_ = false;
    // The numbers in the block that no step reads any more.
    mutable size_t left_ = 0;
};

// A named list of steps, each holding values for the sequence's attributes; a commit step
// holds what Commit and Initiate apply before the first step.
struct AdvancedSequence {
    std::string name;
    std::vector<ViAttr> attributes;
    std::vector<AttributeValues> steps;
    // Per step, the attributes the application set (not copied from before).
    std::vector<std::set<ViAttr>> authored;
    bool commitStep = false;
    AttributeValues commitValues;
    // The commit step is the step being edited.
    bool editingCommit = false;
    // The steps' compact copy that runs made step by step read.
    PackedSteps packed;

    // Names `step` to the compact copy where it is one of the steps (not the commit step), which
    // changed in place; answers whether it is.
    bool stepChanged(const AttributeValues* step) const {
        const std::less<const AttributeValues*> before;
        if (steps.empty() || before(step, steps.data()) || !before(step, steps.data() + steps.size())) {
            return false;
        }
        packed.stepChanged(static_cast<size_t>(step - steps.data()));
        return true;
    }
};

// A channel's advanced sequences in the order they were made, found by name in constant time,
// so that making, reading and replacing thousands of them costs in proportion to their count.
// A deletion leaves a hole that the next reading by position closes, once for all holes.
// Pointers to a sequence stay valid until it is deleted or the list cleared.
class AdvancedSequenceList {
  public:
    size_t size() const { return positions_.size(); }
    // The sequences by slot, in the order they were made, a hole (null) where one was deleted:
    // a reader that goes through them in several parts, the list unchanged meanwhile, goes on
    // from the slot it stopped at.
    size_t slots() const { return slots_.size(); }
    const AdvancedSequence* slot(size_t index) const { return slots_[index].get(); }
    AdvancedSequence* find(const std::string& name) {
        const auto found = positions_.find(name);
        return found != positions_.end() ? slots_[found->second].get() : nullptr;
    }
    const AdvancedSequence* find(const std::string& name) const {
        return const_cast<AdvancedSequenceList*>(this)->find(name);
    }
    // The index-th sequence in the order they were made; null past the last.
    const AdvancedSequence* at(size_t index) {
        if (slots_.size() != positions_.size()) {
            closeHoles();
        }
        return index < slots_.size() ? slots_[index].get() : nullptr;
    }
    // Calls visit on every sequence in the order they were made, holes passed over.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const std::unique_ptr<AdvancedSequence>& slot : slots_) {
            if (slot) {
                visit(*slot);
            }
        }
    }
    // Requires: no sequence of the name.
    void add(AdvancedSequence sequence) {
        positions_[sequence.name] = slots_.size();
        slots_.push_back(std::make_unique<AdvancedSequence>(std::move(sequence)));
    }
    void erase(const std::string& name) {
        const auto found = positions_.find(name);
        if (found != positions_.end()) {
            slots_[found->second].reset();
            positions_.erase(found);
        }
        // Holes are closed once they outnumber the sequences, so that a program that deletes
        // and makes sequences without ever reading them by position keeps no more than that.
        if (slots_.size() > 2 * positions_.size() + 16) {
            closeHoles();
        }
    }
    void clear() {
        slots_.clear();
        positions_.clear();
    }

  private:
    void closeHoles() {
        size_t kept = 0;
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i]) {
                positions_[slots_[i]->name] = kept;
                if (i != kept) {
                    slots_[kept] = std::move(slots_[i]);
                }
                ++kept;
            }
        }
        slots_.resize(kept);
    }

    std::vector<std::unique_ptr<AdvancedSequence>> slots_;
    std::unordered_map<std::string, size_t> positions_;
};

// The kinds of LCR compensation, as GetLCRCompensationLastDateAndTime numbers them.
enum {
    kOpenCompensation,
    kShortCompensation,
    kLoadCompensation,
    kOpenCableCompensation,
    kShortCableCompensation,
    kCompensationKinds
};

struct CalibrationDate {
    int year;
    int month;
    int day;
    int hour;
    int minute;
};

// The LCR compensations a channel holds: performed or configured from data, when, and at which
// frequencies.
struct LCRCompensation {
    bool performed[kCompensationKinds] = {};
    CalibrationDate dates[kCompensationKinds] = {};
    std::vector<double> frequencies[kCompensationKinds];
};

// The last reading the application retrieved from a channel, and how many it retrieved since
// the channel was opened or reset (remote.cpp).
struct RetrievedReading {
    int32_t count = 0;
    double voltage = 0.0;
    double current = 0.0;
    bool inCompliance = false;
    uint64_t timestamp = 0;
};

// The same for LCR records: how many were retrieved, how many the last retrieval delivered and
// the last of them.
struct RetrievedLCR {
    int32_t count = 0;
    int32_t lastRetrieval = 0;
    QVLCRMeasurement_struct record{};
    uint64_t timestamp = 0;
};

struct ChannelState {
    std::string name;
    AttributeValues values;
    double loadOhms = 1000.0;
    RunState run;
    // The sequence SetSequence gave: a level per step and the delay before it, no delays when
    // it gave none (each step takes the source delay setting). Its lowest and highest level and
    // the sum of its delays (each no longer than a timed wait) are kept as it is written
    // (noteSetSequence), so that judging its points and timing its iterations costs the same
    // whatever its length.
    std::vector<double> sequenceValues;
    std::vector<double> sequenceDelays;
    // The same levels, shared with the measurements of steps a run passes at once
    // (Measurements::pushLevels), made anew with each change of the sequence (noteSetSequence), so
    // that the first call after a run's first iteration does not copy the sequence.
    std::shared_ptr<const StepValues> sequenceLevels;
    double sequenceLowest = 0.0;
    double sequenceHighest = 0.0;
    // The same levels' lowest and highest per block (LevelExtremes), so that a change refused on
    // a run finds the first level it leaves unsourceable without a look at every level.
    std::shared_ptr<const LevelExtremes> sequenceExtremes;
    // In nanoseconds, each delay rounded as a step's end is (runs::delayDuration).
    int64_t sequenceDelaySum = 0;
    // Where each step begins in its iteration, in nanoseconds (the delays of the steps before
    // it); empty without delays.
    std::vector<int64_t> sequenceOffsets;
    // Counts the changes of what a run of the channel sources beyond its values: the SetSequence
    // sequence, a value written into a step of an advanced sequence, the load.
    uint64_t stepsRevision = 0;
    AdvancedSequenceList sequences;
    MadeOnWrite<LCRCompensation> lcr;
    ProtectionState protection;
    RetrievedReading retrieved;
    MadeOnWrite<RetrievedLCR> retrievedLCR;
};

// What a session opened for external calibration gathered; stored on the instrument when the
// session closes with commit. Passwords only as digests.
struct CalibrationSession {
    int adjustments = 0;
    bool newPassword = false;
    std::string newPasswordDigest;
    bool newUserInfo = false;
    std::string userInfo;
    ViInt32 connectedReference = -1;
    bool flatnessRunning = false;
    ViUInt32 flatnessStep = 0;
};

// The languages of the explanation texts, by their place there. A session speaks the one its
// DriverSetup names with the driver's two-letter codes ("Language:fr"; en, fr, de, jp, in any
// case), English for any other; where it names none, its opening's default (English, the host's
// language for the graphical host's openings).
enum TextLanguage : int { kEnglish = 0, kFrench = 1, kGerman = 2, kJapanese = 3 };
TextLanguage textLanguageOf(std::string_view twoLetterCode);

struct SimSession {
    ViSession vi = 0;
    std::string resourceName;
    // A logical name opened, and the resource it stands for; without one, "" and the
    // resource name.
    std::string logicalName;
    std::string ioResource;
    std::string model;
    uint32_t productId = 0;
    bool externalCalibration = false;
    // Set at the opening, from the DriverSetup.
    TextLanguage language = kEnglish;
    std::string parentSession;
    std::string parentResource;
    // Cleared by DisableParentSessionAutoClose: the parent no longer closes this session.
    bool parentAutoClose = true;
    // Guards what follows; taken by every call on the session.
    SessionMutex mutex{*this};
    // Threads in WaitForEvent wait here, without the session's lock, for a call that changes
    // the session (every call that held the mutex through a SessionCall, a device reset, the
    // close); `waiting` counts them, `closed` tells them the session is gone. Their wait is no
    // step: a fork does not wait for it.
    std::condition_variable_any changed;
    int waiting = 0;
    bool closed = false;
    // What a test set the session's close to answer (0: nothing), with its text: the close
    // still ends the session first, then answers it.
    ViStatus closeRefusal = 0;
    std::string closeRefusalText;
    // Calls that read the configuration in several steps (an export), giving the mutex back
    // between them: a device reset reached through another session waits on `changed` for none
    // to be left, as every other change waits for the engine's lock of the session they hold.
    int longReads = 0;
    // Levels of the session's lock that threads took with LockSession, by thread number (one
    // no other thread ever has).
    std::map<uint64_t, int> applicationLocks;
    std::vector<ChannelState> channels;
    // The instrument attributes the application set; the others read as their defaults.
    AttributeValues instrumentValues;
    CalibrationSession calibration;
    // Lists: an empty one takes no memory, and most sessions never record either.
    std::list<std::string> coercions;
    std::list<std::string> interchange;
    // Channel and attribute pairs an interchange warning was given for since the last reset.
    std::set<std::string> warned;
    // The values each channel was set to when SaveAttributes was last called (remote.cpp).
    bool saved = false;
    std::vector<AttributeValues> savedValues;
    AttributeValues savedInstrumentValues;
};

using SessionRef = std::shared_ptr<SimSession>;

void addSession(const SessionRef& session);
SessionRef findSession(ViSession vi);
// Takes the session out; empty when it is not open.
SessionRef takeSession(ViSession vi);
int32_t sessionCount();
// Every open session, for questions about one instrument.
std::vector<SessionRef> allSessions();

// The close function the driver handed over.
void setCloseHook(QVCloseFunction hook);
QVCloseFunction closeHook();

// The positions in `all` of the channels a channel string names: names and ranges "a-b" or
// "a:b" between commas, every channel for an empty or null string. False, with the item
// that names no channel in `badItem`, when one does not.
bool resolveChannels(const std::vector<ChannelState>& all, const char* channelName, std::vector<size_t>& out,
                     std::string& badItem);
// The first channel that `picked` (positions in `all`) names a second time; null when none.
const ChannelState* repeatedChannel(const std::vector<ChannelState>& all, const std::vector<size_t>& picked);

// What a test asked a call on `session` to do once inside the session's mutex: raise a signal
// (simplugin_RaiseInsideCall), hold it a while, as a long call would (simplugin_HoldInsideCall).
// Requires: the session's mutex held.
void holdInsideCall(const SimSession& session);
// What a test asked a call of several steps on `vi` to do between two of them: stay there until
// the test lets it go (simplugin_HoldBetweenSteps). Requires: no mutex of the plug-in held.
void holdBetweenSteps(ViSession vi) noexcept;

// What an opening of `device` answers by the test's wish (simplugin_FailOpen): an error
// refuses the opening, a warning is returned after it succeeded; 0 when nothing is due.
ViStatus takeOpenFault(const std::string& device);

// The identity texts of the instrument a session is open on (manufacturer, model, firmware
// revision, serial number): what a test set for that instrument, else the simulated
// instrument's own, where the serial number follows from the instrument's name. False for
// an attribute that is no identity attribute.
bool isIdentityAttribute(ViAttr attribute);
bool identityText(const SimSession& session, ViAttr attribute, std::string& text);

// Calibration (calibration.cpp): whether an InitExtCal password opens `device` (any does
// while the instrument has none), and storing (commit) or dropping what an external
// calibration session gathered. Requires: the session's mutex held.
bool passwordAccepted(const std::string& device, const char* password);
void applyExternalCalibration(SimSession& session, bool commit);

// The text of a code the simulated instrument reports: the driver's explanation text, in
// `language` where the explanations hold it there, else in English; "Error 0x..." or
// "Warning 0x..." for a code they do not hold; empty for success.
std::string describe(ViStatus code, TextLanguage language = kEnglish);

// The instrument's openings of a device (over `channels`, null or empty for all of them) and of
// one for external calibration, as the ordinary entries run them. The session speaks the language
// its DriverSetup names, else `fallback`.
ViStatus openDevice(const char* resourceName, const char* channels, const char* optionString,
                    TextLanguage fallback, ViSession* newVi);
ViStatus openForExternalCalibration(const char* resourceName, const char* password, TextLanguage fallback,
                                    ViSession* newVi);

// The text of an opening's refusal for the graphical host's buffer, taken off the calling
// thread's session-less error information where the refusal recorded it (that code's text, then
// the elaboration), so that the host's later refusals on the thread are recorded as their own:
// the host reads the buffer, never that record. In the language the option string's DriverSetup
// names, else `fallback`, as a session opened with it speaks; `status`'s text alone where nothing
// was recorded.
std::string takeOpeningRefusal(ViStatus status, const char* optionString, TextLanguage fallback);
// The same for a refusal already known to speak `language`.
std::string takeSessionlessRefusal(ViStatus status, TextLanguage language);

// A close of `vi` for the graphical host (CloseExtCal's with `action` where `closeExtCal`), its
// outcome described in the caller's buffer. The session ends whatever the close answers, so a
// refusal is on the thread's session-less record: handed back whole in the session's language and
// taken off that record, as an opening's refusal is.
ViStatus gxClose(ViSession vi, bool closeExtCal, ViInt32 action, ViInt32 errorBufferSize,
                 ViChar* errorMessage);

}  // namespace simplugin
