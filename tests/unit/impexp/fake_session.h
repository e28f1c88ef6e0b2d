// An in-memory independent-channels session for import and export tests: typed
// attributes per channel and instrument with user-set marks, advanced sequences whose
// active step receives attribute writes, LCR compensation blocks and session states.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/IviAttributeTable.h"
#include "impexp/session/ImporterExporter.h"
#include "impexp/session/SessionInterface.h"
#include "support/ivierrors.h"
#include "zel/childSessionManager.h"
#include "zel/dispatchTargets.h"
#include "zel/session/sessionParts.h"

namespace qvtest {

// Holds an attribute of any type without noting which one it is: each typed accessor uses its own
// field, so a value written as a real and read as an integer gives 0. Equality compares all three
// fields.
struct Value {
    int64_t i = 0;
    double d = 0;
    std::string s;
    bool operator==(const Value& o) const { return i == o.i && d == o.d && s == o.s; }
};

// One advanced sequence of a channel. The ids name the attributes it covers; the commit map and
// the step maps hold only those that were really written, so a missing entry means "not set in
// this step".
struct SequenceData {
    std::string name;
    std::vector<uint32_t> ids;
    bool hasCommit = false;
    std::map<uint32_t, Value> commit;
    std::vector<std::map<uint32_t, Value>> steps;
};

// The state of one channel, and also of an instrument, which is kept under its own name. Since
// active is an index into sequences, removing a sequence has to correct it.
struct ChannelData {
    std::map<uint32_t, Value> values;
    // Filled by writes that reach the channel's own values; a write that goes into a sequence step
    // leaves no mark here.
    std::set<uint32_t> userSet;
    std::vector<SequenceData> sequences;
    int active = -1;          // index of the active sequence
    int64_t activeStep = -2;  // -1 commit step, -2 none
    std::string lcr;
    int32_t state = 0;
};

// One object answers for all four interfaces over the same map, so what an import writes through
// the session is what an export or a test reads back afterwards.
class FakeSession : public qvamporazel::ImportExportSessionInterface,
                    public qvamporazel::ChannelNamesInterface,
                    public qvamporazel::ChildAttributeQueryInterface,
                    public zel::ChildSessionManagerInterface {
  public:
    // Channels "Dev/n"; one child session per channel.
    explicit FakeSession(const std::vector<std::string>& channels) : names_(channels) {
        ViSession handle = 1;
        for (const std::string& name : channels) {
            channels_[name];
            // "Dev1/0" gives the instrument "Dev1". Two channels of one instrument share that
            // entry in the map but still get a child each. A name without a slash serves whole as
            // instrument and as channel part, because find then returns npos and npos + 1 is 0.
            const std::string device = name.substr(0, name.find('/'));
            channels_[device];  // instrument attributes live under the instrument's name
            children.push_back({handle++, device, name.substr(name.find('/') + 1), ""});
        }
    }

    // Test hooks.
    std::vector<std::string> allChannels() const { return names_; }
    std::set<uint32_t> unavailable;  // attributes no child has
    std::set<uint32_t> refused;      // attributes whose writes the instrument refuses
    int resets = 0;
    // Counts reads of the source mode through either ViInt32 getter, so a test can tell how often
    // it is asked for.
    int sourceModeReads = 0;
    zel::ChildSessions children;
    std::map<std::string, ChannelData> channels_;

    ChannelData& at(const std::string& channel) {
        // Uses find and not the index operator, which would quietly create the channel; a name the
        // session does not have must raise an error.
        const auto found = channels_.find(channel);
        if (found == channels_.end()) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE("fake", 1, "ivierrors::ERR_UNKNOWN_CHANNEL_NAME");
            impexp::ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
            report.items().addUsage("kUsageTypeChannelName", channel.c_str());
            report.raise();
        }
        return found->second;
    }
    // Turns a channel text into the channels it means. An empty text stands for all channels,
    // without the instruments. Otherwise the text is cut at commas: "Dev1/0,Dev1/1" gives a name
    // from 0 to 6 and one from 7 to the end. Names are not trimmed, so a blank after a comma makes
    // an unknown name, and so does a comma at the end. The pointers stay valid because a std::map
    // does not move its elements.
    std::vector<ChannelData*> addressed(const char* channel) {
        std::vector<ChannelData*> out;
        std::string text = channel;
        if (text.empty()) {
            for (const auto& n : names_) {
                out.push_back(&at(n));
            }
            return out;
        }
        size_t start = 0;
        while (start <= text.size()) {
            const size_t comma = text.find(',', start);
            out.push_back(&at(text.substr(start, comma - start)));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        return out;
    }
    // What an attribute reads as before it is written: zero or empty text, except for the source
    // mode, which starts as single point.
    static Value defaultOf(uint32_t id) {
        Value v;
        if (id == qvamporazel::kAttrSourceMode) {
            v.i = qvamporazel::kSourceModeSinglePoint;
        }
        return v;
    }
    // Reading several channels at once works only while they agree; the first one that differs
    // from the front channel raises an error. The values are the channels' own, so something
    // written into a sequence step is not seen here but through stepValue.
    Value read(const char* channel, uint32_t id) {
        const auto targets = addressed(channel);
        const Value first = get(*targets.front(), id);
        for (ChannelData* c : targets) {
            if (!(get(*c, id) == first)) {
                static const qverr::ErrorSite site = IMPEXP_SITE("fake", 2, "different values");
                impexp::ErrorReport(static_cast<int32_t>(0xBFFA9193u), site).raise();
            }
        }
        return first;
    }
    Value get(ChannelData& c, uint32_t id) {
        const auto found = c.values.find(id);
        return found != c.values.end() ? found->second : defaultOf(id);
    }
    void write(const char* channel, uint32_t id, const Value& v) {
        // Refused before any channel is touched, so a refused write changes nothing.
        if (refused.count(id) != 0) {
            static const qverr::ErrorSite site = IMPEXP_SITE("fake", 6, "ivierrors::ERR_INVALID_VALUE");
            impexp::ErrorReport(ivierrors::ERR_INVALID_VALUE, site).raise();
        }
        for (ChannelData* c : addressed(channel)) {
            // While a step or the commit step is active, an attribute covered by the sequence goes
            // into that step and nowhere else. Attributes outside its ids, and writes made while
            // activeStep is -2, fall through to the channel's own values.
            if (c->active >= 0 && c->activeStep >= -1) {
                SequenceData& s = c->sequences[static_cast<size_t>(c->active)];
                if (std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end()) {
                    (c->activeStep == -1 ? s.commit : s.steps[static_cast<size_t>(c->activeStep)])[id] = v;
                    continue;
                }
            }
            c->values[id] = v;
            c->userSet.insert(id);
            // Writing this attribute selects the sequence by name. With sequences "A" and "B",
            // writing "B" sets active to 1; an empty or unknown name leaves none active. The value
            // of activeStep is not changed here.
            if (id == qvamporazel::kAttrActiveAdvancedSequence) {
                c->active = -1;
                for (size_t i = 0; i < c->sequences.size(); ++i) {
                    if (c->sequences[i].name == v.s) {
                        c->active = static_cast<int>(i);
                    }
                }
            }
        }
    }
    // Shortcut for tests: the type of the argument picks the field, and integers, booleans and
    // enumerators go into the integer one. It passes through write, so it marks the attribute as
    // set by the user and obeys the refused list and the active step.
    template <typename T>
    void set(const std::string& channel, uint32_t id, T value) {
        Value v;
        if constexpr (std::is_same_v<T, double>) {
            v.d = value;
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, const char*>) {
            v.s = value;
        } else {
            v.i = static_cast<int64_t>(value);
        }
        write(channel.c_str(), id, v);
    }
    // Looks in a single channel: the text goes to at() as it is, so a list of channels is an
    // unknown name here.
    SequenceData& sequence(const char* channel, const char* name) {
        for (auto& s : at(channel).sequences) {
            if (s.name == name) {
                return s;
            }
        }
        static const qverr::ErrorSite site = IMPEXP_SITE("fake", 3, "ivierrors::ERR_INVALID_VALUE");
        impexp::ErrorReport(ivierrors::ERR_INVALID_VALUE, site).raise();
    }

    // ImportExportSessionInterface.
    ViStatus AttributeWasSetByUser(const char* channel, uint32_t id, ViBoolean* set) override {
        *set = 1;
        // For several channels the answer is yes only if each of them has the mark.
        for (ChannelData* c : addressed(channel)) {
            if (c->userSet.count(id) == 0) {
                *set = 0;
            }
        }
        return 0;
    }
    ViStatus GetAttributeWithOptionsViInt32(const char* c, uint32_t id, int32_t, ViInt32* v) override {
        // GetAttributeViInt32 calls this method, so its reads are counted too.
        if (id == qvamporazel::kAttrSourceMode) {
            ++sourceModeReads;
        }
        *v = static_cast<ViInt32>(read(c, id).i);
        return 0;
    }
    ViStatus GetAttributeWithOptionsViInt64(const char* c, uint32_t id, int32_t, ViInt64* v) override {
        *v = read(c, id).i;
        return 0;
    }
    ViStatus GetAttributeWithOptionsViReal64(const char* c, uint32_t id, int32_t, ViReal64* v) override {
        *v = read(c, id).d;
        return 0;
    }
    ViStatus GetAttributeWithOptionsViBoolean(const char* c, uint32_t id, int32_t, ViBoolean* v) override {
        *v = static_cast<ViBoolean>(read(c, id).i);
        return 0;
    }
    int32_t GetAttributeWithOptionsViString(const char* c, uint32_t id, int32_t, int32_t size,
                                            char* v) override {
        const std::string text = read(c, id).s;
        // Returns the size needed including the NUL, whatever the given size is, so a caller can
        // ask with size 0 first and then fetch. For "abc" and size 3 the buffer receives "ab" and
        // the result is 4.
        if (size > 0) {
            std::strncpy(v, text.c_str(), static_cast<size_t>(size));
            v[size - 1] = '\0';
        }
        return static_cast<int32_t>(text.size() + 1);
    }
    ViStatus GetAttributeViInt32(const char* c, uint32_t id, ViInt32* v) override {
        return GetAttributeWithOptionsViInt32(c, id, 0, v);
    }
    ViStatus SetAttributeViInt32(const char* c, uint32_t id, ViInt32 v) override { return setI(c, id, v); }
    ViStatus SetAttributeViInt64(const char* c, uint32_t id, ViInt64 v) override {
        for (ChannelData* d : addressed(c)) {
            if (id == qvamporazel::kAttrActiveAdvancedSequenceStep) {
                // A step the active sequence does not have is refused, as a driver would.
                const bool exists =
                    d->active >= 0 && v >= 0 &&
                    static_cast<uint64_t>(v) < d->sequences[static_cast<size_t>(d->active)].steps.size();
                // With two steps in the active sequence, 0 and 1 are accepted and 2 is refused.
                // Without an active sequence only 0 is accepted. The value -1 is always refused,
                // so the commit step becomes active by its creation and not by this attribute.
                if (!exists && !(d->active < 0 && v == 0)) {
                    static const qverr::ErrorSite site =
                        IMPEXP_SITE("fake", 5, "ivierrors::ERR_INVALID_VALUE");
                    impexp::ErrorReport(ivierrors::ERR_INVALID_VALUE, site).raise();
                }
                // Set before setI runs, so the write that follows already finds the new step
                // active.
                d->activeStep = d->active < 0 ? -2 : v;
            }
        }
        return setI(c, id, v);
    }
    ViStatus SetAttributeViReal64(const char* c, uint32_t id, ViReal64 v) override {
        Value value;
        value.d = v;
        write(c, id, value);
        return 0;
    }
    ViStatus SetAttributeViString(const char* c, uint32_t id, const char* v) override {
        Value value;
        value.s = v;
        write(c, id, value);
        return 0;
    }
    ViStatus SetAttributeViBoolean(const char* c, uint32_t id, ViBoolean v) override {
        return setI(c, id, v);
    }

    ViStatus IsAttributeSupportedInAdvancedSequence(const char*, uint32_t, ViBoolean* supported) override {
        *supported = 0;
        return 0;
    }
    ViStatus IsAdvancedSequenceAttributeUserAuthored(const char* c, const char* n, int64_t step, uint32_t id,
                                                     ViBoolean* authored) override {
        const SequenceData& s = sequence(c, n);
        // Step -1 means the commit step. Any other number is an index from 0, and one that the
        // sequence does not have makes at() throw std::out_of_range.
        const auto& values = step == -1 ? s.commit : s.steps.at(static_cast<size_t>(step));
        *authored = values.count(id) != 0 ? 1 : 0;
        return 0;
    }
    // There is no fallback to the channel's value: an attribute the step does not hold makes at()
    // throw. Callers first ask IsAdvancedSequenceAttributeUserAuthored.
    Value stepValue(const char* c, const char* n, int64_t step, uint32_t id) {
        const SequenceData& s = sequence(c, n);
        return (step == -1 ? s.commit : s.steps.at(static_cast<size_t>(step))).at(id);
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViInt32(const char* c, const char* n, int64_t step,
                                                            uint32_t id, int32_t, ViInt32* v) override {
        *v = static_cast<ViInt32>(stepValue(c, n, step, id).i);
        return 0;
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViReal64(const char* c, const char* n, int64_t step,
                                                             uint32_t id, int32_t, ViReal64* v) override {
        *v = stepValue(c, n, step, id).d;
        return 0;
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViBoolean(const char* c, const char* n, int64_t step,
                                                              uint32_t id, int32_t, ViBoolean* v) override {
        *v = static_cast<ViBoolean>(stepValue(c, n, step, id).i);
        return 0;
    }
    ViStatus GetNumberOfAdvancedSequences(const char* c, uint32_t* count) override {
        *count = 0;
        // The counts of all addressed channels are added up, so the sum is a range for
        // GetAdvancedSequenceName only when one channel is asked.
        for (ChannelData* d : addressed(c)) {
            *count += static_cast<uint32_t>(d->sequences.size());
        }
        return 0;
    }
    int32_t GetAdvancedSequenceName(const char* c, uint32_t index, uint32_t size, char* name) override {
        // The index counts from 0 in a single channel. As with string attributes, the result is
        // the length including the NUL, even if the buffer was too small.
        const std::string text = at(c).sequences.at(index).name;
        if (size > 0) {
            std::strncpy(name, text.c_str(), size);
            name[size - 1] = '\0';
        }
        return static_cast<int32_t>(text.size() + 1);
    }
    int32_t GetAdvancedSequenceAttributeIds(const char* c, const char* n, uint32_t size,
                                            uint32_t* ids) override {
        const SequenceData& s = sequence(c, n);
        for (uint32_t i = 0; i < size && i < s.ids.size(); ++i) {
            ids[i] = s.ids[i];
        }
        // The full number of ids is returned even when fewer were copied, so a call with size 0
        // tells how much room is needed.
        return static_cast<int32_t>(s.ids.size());
    }
    ViStatus DoesCommitStepExistForAdvancedSequence(const char* c, const char* n,
                                                    ViBoolean* exists) override {
        *exists = sequence(c, n).hasCommit ? 1 : 0;
        return 0;
    }
    ViStatus GetNumberOfStepsInAdvancedSequence(const char* c, const char* n, uint64_t* count) override {
        *count = sequence(c, n).steps.size();
        return 0;
    }
    ViStatus CreateAdvancedSequenceWithChannels(const char* c, const char* n, uint32_t count,
                                                const uint32_t* ids, ViBoolean active) override {
        for (ChannelData* d : addressed(c)) {
            d->sequences.push_back({n, std::vector<uint32_t>(ids, ids + count), false, {}, {}});
            // The new sequence is the last one, so its index is the size minus 1. With activeStep
            // at -2, writes still go to the channel until a step is created. The name is stored
            // directly and marked as set by the user, without passing through write and its
            // refused list.
            if (active) {
                d->active = static_cast<int>(d->sequences.size() - 1);
                d->activeStep = -2;
                d->values[qvamporazel::kAttrActiveAdvancedSequence].s = n;
                d->userSet.insert(qvamporazel::kAttrActiveAdvancedSequence);
            }
        }
        return 0;
    }
    // Steps go to the channel's active sequence; without one the call is refused.
    static void requireActive(const ChannelData& d) {
        if (d.active < 0) {
            static const qverr::ErrorSite site = IMPEXP_SITE("fake", 4, "ivierrors::ERR_INVALID_VALUE");
            impexp::ErrorReport(ivierrors::ERR_INVALID_VALUE, site).raise();
        }
    }
    ViStatus CreateAdvancedSequenceStepWithChannels(const char* c, ViBoolean) override {
        for (ChannelData* d : addressed(c)) {
            requireActive(*d);
            auto& steps = d->sequences.at(static_cast<size_t>(d->active)).steps;
            steps.emplace_back();
            // The step just added becomes the active one, the third getting index 2, so the
            // attribute writes that follow land in it.
            d->activeStep = static_cast<int64_t>(steps.size() - 1);
        }
        return 0;
    }
    ViStatus CreateAdvancedSequenceCommitStepWithChannels(const char* c, ViBoolean) override {
        for (ChannelData* d : addressed(c)) {
            requireActive(*d);
            d->sequences.at(static_cast<size_t>(d->active)).hasCommit = true;
            // From here on, writes of covered attributes go into the commit map, until a step is
            // created or selected.
            d->activeStep = -1;
        }
        return 0;
    }
    ViStatus DeleteAdvancedSequenceWithChannels(const char* c, const char* n) override {
        for (ChannelData* d : addressed(c)) {
            sequence(c, n);  // refuses a name the channel does not hold
            for (size_t i = 0; i < d->sequences.size(); ++i) {
                if (d->sequences[i].name == n) {
                    d->sequences.erase(d->sequences.begin() + static_cast<std::ptrdiff_t>(i));
                    // Removing an entry shifts the later ones down by one. If 2 is active and 0 is
                    // removed, active has to become 1 to mean the same sequence; if the active one
                    // itself goes, no sequence and no step is active.
                    if (d->active == static_cast<int>(i)) {
                        d->active = -1;
                        d->activeStep = -2;
                    } else if (d->active > static_cast<int>(i)) {
                        --d->active;
                    }
                    break;
                }
            }
        }
        return 0;
    }
    ViStatus ConfigureLCRCompensation(const char* c, uint32_t size, const char* data) override {
        // The block is stored by its size and not as a C string, so NUL bytes inside it are kept.
        at(c).lcr.assign(data, size);
        return 0;
    }
    int32_t GetConfiguredLCRCompensationData(const char* c, uint32_t size, char* data) override {
        const std::string& block = at(c).lcr;
        if (size > 0) {
            // Copies no more than the block holds or the buffer takes. The result is the full size
            // of the block, with no terminator counted, unlike the string getters.
            std::memcpy(data, block.data(), std::min<size_t>(size, block.size()));
        }
        return static_cast<int32_t>(block.size());
    }
    ViStatus GetSessionState(const char* c, ViInt32* state) override {
        *state = at(c).state;
        return 0;
    }
    ViStatus ResetAllAttributes() override {
        ++resets;
        // Covers instruments as well as channels, since both live in this map. Only the values and
        // the user marks are cleared; sequences, the active step, compensation blocks and session
        // states stay as they are.
        for (auto& [name, c] : channels_) {
            c.values.clear();
            c.userSet.clear();
        }
        return 0;
    }

    // ChannelNamesInterface.
    uint32_t getChannelCount() const override { return static_cast<uint32_t>(names_.size()); }
    std::string getChannelNames(const char*) const override { return std::string(); }
    std::string getChannelName(int32_t index) const override {
        // Channel indices count from 1 here, so 1 gives the first name. An index of 0 becomes a
        // huge number after the cast, and at() throws.
        return names_.at(static_cast<size_t>(index - 1));
    }

    // ChildSessionManagerInterface: the children are open from the start.
    zel::ChildIterator begin() const override { return children.begin(); }
    zel::ChildIterator end() const override { return children.end(); }
    void open(bool) override {}
    void closeAll() override {}

    // ChildAttributeQueryInterface.
    bool isAttributeAvailable(ViSession, uint32_t id) const override { return unavailable.count(id) == 0; }
    // Fits the constructor, which makes one child for each channel.
    int32_t channelCount(ViSession) const override { return 1; }

  private:
    // Shared by the integer and boolean setters, which all keep their value in the integer field.
    ViStatus setI(const char* c, uint32_t id, int64_t v) {
        Value value;
        value.i = v;
        write(c, id, value);
        return 0;
    }
    std::vector<std::string> names_;
};

// The import/export factory of a fake session as a session holds it, over the factory the
// session factory builds.
class FakeSessionFactory : public zel::ImporterExporterFactoryInterface<FakeSession> {
  public:
    explicit FakeSessionFactory(std::unique_ptr<qvamporazel::ImporterExporterFactory> inner)
        : inner_(std::move(inner)) {}
    impexp::ImporterExporterInterface* create(FakeSession& session) const override {
        // release() gives up ownership, so the caller has to delete the object returned.
        return inner_->create(session).release();
    }

  private:
    std::unique_ptr<qvamporazel::ImporterExporterFactory> inner_;
};

// A factory over a fake session that also gives the engine's answers and the channel names.
inline std::unique_ptr<FakeSessionFactory> makeFakeSessionFactory(
    FakeSession& session, std::unique_ptr<impexp::ConfigurationHeader> header, bool withLcrCompensation) {
    // The session is passed three times because it fills three roles of the inner factory, each
    // through another of its interfaces. The header is moved in, so each factory needs one of its
    // own.
    return std::make_unique<FakeSessionFactory>(std::make_unique<qvamporazel::ImporterExporterFactory>(
        session, session, session, std::move(header), withLcrCompensation));
}

}  // namespace qvtest
