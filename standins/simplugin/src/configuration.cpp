// The attribute configuration of a simulated session as a block of bytes: what the application
// set on each channel and on the instrument, each channel's advanced sequences and the sequence
// SetSequence gave it, for the same model and channels. Opaque to the application; the simulated instrument
// writes it as text lines with a checksum, so a changed byte is noticed. Numbers are written in the C form
// whatever the program's locale, reals so that they read back bit for bit (configuration_export.cpp
// writes it). The file forms write and read the same block; a file is replaced only once the whole
// block is written.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "abi/file_reading.h"
#include "abi/file_replacement.h"
#include "c_locale_numbers.h"
#include "configuration_block.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

using block::exportBlock;
using block::kMagic;
using block::kNoDelay;
using block::kVersion;
using block::sumLine;

bool unhex(const std::string& text, std::string& out) {
    out.clear();
    if (text == "-") {
        return true;
    }
    if (text.size() % 2 != 0) {
        return false;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t k = 0; k < text.size(); k += 2) {
        const int high = digit(text[k]);
        const int low = digit(text[k + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

struct ParsedChannel {
    std::string name;
    AttributeValues values;
    std::vector<AdvancedSequence> sequences;
    // Whether the block carries the advanced sequences (from version 2 on): then they are all the
    // channel holds once it is applied.
    bool carriesSequences = false;
    // The SetSequence sequence, when the block carries one (from version 3 on).
    bool setSequence = false;
    std::vector<double> sequenceValues;
    std::vector<double> sequenceDelays;
};

struct Parsed {
    int version = 0;
    std::string model;
    std::vector<ParsedChannel> channels;
    AttributeValues instrument;
};

// A real field; a version 1 block may hold the decimal comma of the locale it was written in.
bool readRealField(std::string text, int version, double& value) {
    const size_t comma = text.find(',');
    if (version == 1 && comma != std::string::npos) {
        text[comma] = '.';
    }
    return readReal(text, value);
}

// Each of `count` values, read into `values`; an attribute given twice, or a field that is no
// value, fails the stream. An attribute given twice is said in `twice`, naming it and what
// `where()` names (which of the two was meant nobody can tell); made only then, not for every step.
template <typename Where>
void readValues(std::istream& in, size_t count, int version, AttributeValues& values, const Where& where,
                std::string& twice) {
    for (size_t k = 0; k < count && in; ++k) {
        ViAttr attribute = 0;
        int kind = 0;
        Value v;
        std::string real, text;
        if (!(in >> attribute >> kind >> v.integer >> real >> text)) {
            return;
        }
        v.kind = static_cast<Value::Kind>(kind);
        if (kind < Value::kInt32 || kind > Value::kSession || !readRealField(real, version, v.real) ||
            !unhex(text, v.text)) {
            in.setstate(std::ios::failbit);
        } else if (!values.emplace(attribute, v).second) {
            twice = where() + " gives attribute " + std::to_string(attribute) +
                    " twice, and which of the two was meant nobody can tell.";
            in.setstate(std::ios::failbit);
        }
    }
}

template <typename Ids>
void readIds(std::istream& in, Ids& ids) {
    size_t count = 0;
    in >> count;
    for (size_t k = 0; k < count && in; ++k) {
        ViAttr id = 0;
        if (in >> id) {
            ids.insert(ids.end(), id);
        }
    }
}

// Reads a word that must be `expected`, then a count; fails the stream otherwise.
size_t readHeading(std::istream& in, const char* expected) {
    std::string word;
    size_t count = 0;
    if (in >> word >> count && word != expected) {
        in.setstate(std::ios::failbit);
    }
    return count;
}

void readSequences(std::istream& in, int version, std::vector<AdvancedSequence>& sequences,
                   const std::string& channel, std::string& twice) {
    const size_t count = readHeading(in, "sequences");
    for (size_t k = 0; k < count && in; ++k) {
        AdvancedSequence sequence;
        std::string word, name;
        int commit = 0, editing = 0;
        size_t steps = 0;
        in >> word >> name >> commit >> editing >> steps;
        if (word != "sequence" || !unhex(name, sequence.name) || (commit != 0 && commit != 1) ||
            (editing != 0 && editing != 1)) {
            in.setstate(std::ios::failbit);
        }
        readIds(in, sequence.attributes);
        sequence.commitStep = commit != 0;
        sequence.editingCommit = editing != 0;
        if (sequence.commitStep) {
            readValues(
                in, readHeading(in, "commit"), version, sequence.commitValues,
                [&] { return "commit step of the advanced sequence '" + sequence.name + "' of " + channel; },
                twice);
        }
        for (size_t step = 0; step < steps && in; ++step) {
            const size_t values = readHeading(in, "step");
            sequence.authored.emplace_back();
            readIds(in, sequence.authored.back());
            sequence.steps.emplace_back();
            readValues(
                in, values, version, sequence.steps.back(),
                [&] {
                    return "step " + std::to_string(step) + " of the advanced sequence '" + sequence.name +
                           "' of " + channel;
                },
                twice);
        }
        sequences.push_back(std::move(sequence));
    }
}

// Reads the SetSequence sequence of a channel: a level and a delay per step, the delays all
// given or all kNoDelay.
void readSetSequence(std::istream& in, ParsedChannel& channel) {
    const size_t count = readHeading(in, "setsequence");
    size_t without = 0;
    for (size_t k = 0; k < count && in; ++k) {
        std::string value, delay;
        double level = 0.0, seconds = 0.0;
        if (!(in >> value >> delay) || !readReal(value, level) ||
            (delay != kNoDelay && !readReal(delay, seconds))) {
            in.setstate(std::ios::failbit);
            return;
        }
        channel.sequenceValues.push_back(level);
        if (delay == kNoDelay) {
            ++without;
        } else {
            channel.sequenceDelays.push_back(seconds);
        }
    }
    if (without != 0 && without != count) {
        in.setstate(std::ios::failbit);
        return;
    }
    channel.setSequence = true;
}

// Reads a block; the code and why when it is not one the simulated instrument wrote.
ViStatus parseBlock(const std::string& block, Parsed& out, std::string& why) {
    // Only the first line's magic is compared before anything is copied: a file of the largest
    // size that is no block (all NULs, say) is refused without a copy of itself.
    const size_t magic = std::strlen(kMagic);
    if (block.compare(0, magic, kMagic) != 0) {
        why = "The block is no attribute configuration of the simulated instrument.";
        return QVAMPORA_ERROR_INVALID_CONFIGURATION_VERSION_FORMAT;
    }
    const size_t lineEnd = block.find('\n');
    const std::string version = block.substr(magic, lineEnd == std::string::npos ? lineEnd : lineEnd - magic);
    // A block copied as text onto another system comes back with CR LF line ends: said as such,
    // not as the unknown version "3\r" would make of it.
    if (!version.empty() && version.back() == '\r') {
        why =
            "The configuration block was changed: its lines end in CR LF, and the simulated instrument ends "
            "them in LF alone.";
        return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
    }
    if (version != "1" && version != "2" && version != "3") {
        why = "The configuration block is of version " + version +
              "; the simulated instrument reads versions 1 to " + std::to_string(kVersion) + ".";
        return QVAMPORA_ERROR_INVALID_CONFIGURATION_VERSION_FORMAT;
    }
    out.version = version[0] - '0';
    const size_t sumAt = block.rfind("sum ");
    if (sumAt == std::string::npos ||
        block.compare(sumAt, std::string::npos, sumLine(block.substr(0, sumAt))) != 0) {
        why = "The configuration block was changed or cut: its checksum does not match.";
        return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
    }
    std::istringstream in(block.substr(0, sumAt));
    in.imbue(std::locale::classic());
    std::string line;
    size_t channels = 0;
    std::string twice;
    std::getline(in, line);
    std::getline(in, out.model);
    in >> channels;
    for (size_t c = 0; c < channels && in; ++c) {
        ParsedChannel channel;
        std::string word, name;
        size_t count = 0;
        in >> word >> name >> count;
        if (word != "channel" || !unhex(name, channel.name)) {
            break;
        }
        const std::string where = "channel " + channel.name;
        readValues(
            in, count, out.version, channel.values, [&where] { return where; }, twice);
        if (out.version >= 2) {
            readSequences(in, out.version, channel.sequences, where, twice);
            channel.carriesSequences = true;
        }
        if (out.version >= 3) {
            readSetSequence(in, channel);
        }
        out.channels.push_back(std::move(channel));
    }
    const auto unreadable = [&why, &twice] {
        why = twice.empty() ? "The configuration block cannot be read."
                            : "The configuration block cannot be read: " + twice;
        return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
    };
    if (!in || out.channels.size() != channels) {
        return unreadable();
    }
    // Blocks of version 1 written before the instrument kept attributes of its own end here.
    std::string word;
    size_t count = 0;
    if (!(in >> word)) {
        return out.version == 1 ? 0 : unreadable();
    }
    if (word != "instrument" || !(in >> count)) {
        return unreadable();
    }
    readValues(
        in, count, out.version, out.instrument, [] { return std::string("the instrument"); }, twice);
    if (!in || in >> word) {
        return unreadable();
    }
    return 0;
}

std::string sequenceText(const std::string& name) {
    return "advanced sequence '" + name + "'";
}

// Why a step of a sequence cannot be one: an attribute the sequence does not hold, or a value
// the channel would refuse; empty when it can.
std::string refusedStep(const AdvancedSequence& sequence, const AttributeValues& step,
                        const std::string& which) {
    for (const auto& item : step) {
        if (std::find(sequence.attributes.begin(), sequence.attributes.end(), item.first) ==
            sequence.attributes.end()) {
            return sequenceText(sequence.name) + ", " + which + ": attribute " + std::to_string(item.first) +
                   " is not one of the sequence's.";
        }
        const std::string refused = admitStored(item.first, item.second, true);
        if (!refused.empty()) {
            return sequenceText(sequence.name) + ", " + which + ": " + refused;
        }
    }
    return std::string();
}

// Why the advanced sequences a block gives a channel cannot be the channel's; empty when they
// can.
std::string refusedSequences(const std::vector<AdvancedSequence>& sequences) {
    std::set<std::string> names;
    for (const AdvancedSequence& sequence : sequences) {
        if (sequence.name.empty()) {
            return "An advanced sequence has no name.";
        }
        // CreateAdvancedSequence takes a name up to its first NUL character.
        const size_t nul = sequence.name.find('\0');
        if (nul != std::string::npos) {
            return "An advanced sequence's name holds a NUL character at byte " + std::to_string(nul) +
                   ": no sequence CreateAdvancedSequence makes has such a name.";
        }
        if (!names.insert(sequence.name).second) {
            return "The " + sequenceText(sequence.name) + " is given twice.";
        }
        std::set<ViAttr> attributes;
        for (ViAttr id : sequence.attributes) {
            if (!supportedInSequence(id)) {
                return "Attribute " + std::to_string(id) + " cannot be part of an advanced sequence.";
            }
            if (!attributes.insert(id).second) {
                return "The " + sequenceText(sequence.name) + " names attribute " + std::to_string(id) +
                       " twice.";
            }
        }
        if (sequence.editingCommit && !sequence.commitStep) {
            return "The " + sequenceText(sequence.name) + " edits a commit step it does not have.";
        }
        std::string refused = refusedStep(sequence, sequence.commitValues, "commit step");
        for (size_t k = 0; refused.empty() && k < sequence.steps.size(); ++k) {
            refused = refusedStep(sequence, sequence.steps[k], "step " + std::to_string(k));
            for (ViAttr id : sequence.authored[k]) {
                if (refused.empty() && attributes.count(id) == 0) {
                    refused = sequenceText(sequence.name) + ", step " + std::to_string(k) + ": attribute " +
                              std::to_string(id) + " is not one of the sequence's.";
                }
            }
        }
        if (!refused.empty()) {
            return refused;
        }
    }
    return std::string();
}

// Why the SetSequence sequence a block gives a channel cannot be one; empty when it can: levels
// within what the instrument sources (the output function may have changed since SetSequence, so
// the widest level stands for them all), delays as the source delay setting takes them, which is
// how SetSequence judges them too.
std::string refusedSetSequence(const ParsedChannel& channel) {
    for (size_t k = 0; k < channel.sequenceValues.size(); ++k) {
        Value level;
        level.kind = Value::kReal64;
        level.real = channel.sequenceValues[k];
        std::string refused = checkValue(IVIDCPWR_ATTR_VOLTAGE_LEVEL, level);
        if (!refused.empty()) {
            return "SetSequence step " + std::to_string(k) + ": " + refused;
        }
        Value delay;
        delay.kind = Value::kReal64;
        delay.real = k < channel.sequenceDelays.size() ? channel.sequenceDelays[k] : 0.0;
        refused = checkValue(QVAMPORA_ATTR_SOURCE_DELAY, delay);
        if (!refused.empty()) {
            return "SetSequence step " + std::to_string(k) + ": source delay: " + refused;
        }
    }
    return std::string();
}

// The active sequence `values` give, empty for none.
std::string activeIn(const AttributeValues& values) {
    const auto active = values.find(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE);
    return active != values.end() ? active->second.text : std::string();
}

// What the block alone tells of whether a channel may take what it gives: the first value no
// channel takes (its place among the values, values.size() for none) and why, why its sequences
// cannot be a channel's, why its commit step edits cannot be, and what its SetSequence sequence
// keeps once applied. Made outside the session's mutex: it costs in proportion to the block.
struct CheckedChannel {
    size_t refusedAt = 0;
    std::string refusedValue;
    std::string refusedSequences;
    std::string refusedEditing;
    SetSequenceNotes notes;
};

void checkAlone(const ParsedChannel& parsed, CheckedChannel& checked) {
    checked.refusedAt = parsed.values.size();
    size_t at = 0;
    for (const auto& item : parsed.values) {
        std::string refused = admitStored(item.first, item.second, true);
        if (!refused.empty()) {
            checked.refusedAt = at;
            checked.refusedValue = std::move(refused);
            break;
        }
        ++at;
    }
    checked.refusedSequences = refusedSequences(parsed.sequences);
    if (checked.refusedSequences.empty()) {
        checked.refusedSequences = refusedSetSequence(parsed);
    }
    // The active sequence takes the writes in its commit step only while no step is named.
    const AttributeValues& values = parsed.values;
    const auto step = values.find(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP);
    for (const AdvancedSequence& sequence : parsed.sequences) {
        if (sequence.editingCommit && sequence.name == activeIn(values) && step != values.end() &&
            step->second.integer != -1) {
            checked.refusedEditing = "Channel " + parsed.name + ": the " + sequenceText(sequence.name) +
                                     " takes the writes in its commit step while step " +
                                     std::to_string(step->second.integer) +
                                     " is named: a write that names a step ends those edits.";
            break;
        }
    }
    if (parsed.setSequence) {
        checked.notes = setSequenceNotes(parsed.sequenceValues, parsed.sequenceDelays);
    }
}

// Applies a checked block to a channel: the block's values; its sequences in place of the
// channel's (a block of version 1, which carried none, leaves them); its SetSequence sequence, when
// it carries one. The channel then holds what the session that wrote the block held, and exports
// the same block again. The
// active sequence and step are taken as the block gives them, as a write of their attributes
// takes them. What the channel held in their place goes into `discarded`.
void applyChannel(ParsedChannel& parsed, CheckedChannel& checked, ChannelState& channel,
                  Discarded& discarded) {
    // Only the active sequence takes the writes in its commit step: writing the active sequence
    // ends the edits of the sequence left, as a write of it does, and blocks written before that
    // held may carry them in others.
    const std::string left = activeIn(channel.values);
    const std::string active = activeIn(parsed.values);
    for (AdvancedSequence& sequence : parsed.sequences) {
        sequence.editingCommit = sequence.editingCommit && sequence.name == active;
    }
    discarded.take(channel.values);
    channel.values = std::move(parsed.values);
    keepWithinMeasureBuffer(channel);
    // The output sources what the block gives, no commit step applied before.
    channel.run.sourced.clear();
    if (parsed.setSequence) {
        discarded.take(channel.sequenceValues);
        discarded.take(channel.sequenceDelays);
        channel.sequenceValues = std::move(parsed.sequenceValues);
        channel.sequenceDelays = std::move(parsed.sequenceDelays);
        noteSetSequence(channel, checked.notes, discarded);
    }
    if (parsed.carriesSequences) {
        discarded.take(channel.sequences);
    }
    for (AdvancedSequence& sequence : parsed.sequences) {
        if (AdvancedSequence* same = channel.sequences.find(sequence.name)) {
            discarded.take(*same);
            *same = std::move(sequence);
        } else {
            channel.sequences.add(std::move(sequence));
        }
    }
    AdvancedSequence* kept = channel.sequences.find(left);
    if (kept != nullptr && left != active) {
        kept->editingCommit = false;
    }
}

// Why the block's channel `name` at position `k` cannot be the session's there: a channel the
// session holds at another place, or one it does not have at all, said with the channels it has
// so that the user sees which session the block was written for.
std::string otherChannelText(const std::string& name, const std::vector<ChannelState>& channels, size_t k) {
    std::string list;
    bool held = false;
    for (const ChannelState& channel : channels) {
        list += (list.empty() ? "" : ", ") + channel.name;
        held = held || channel.name == name;
    }
    if (held) {
        return "The configuration has channel " + name + " where this session has " + channels[k].name + ".";
    }
    return "The configuration has channel " + name + ", which this session does not have (its channels are " +
           list + ").";
}

// Reads and checks the block as far as it alone tells outside the session's mutex; then, in one
// step, checks it against the session and applies it whole, or refuses it leaving the session as
// it was. The block's parts and what they replaced are freed once the mutex is given back.
ViStatus importBlock(ViSession vi, const std::string& block) {
    Parsed parsed;
    std::vector<CheckedChannel> checked;
    Discarded discarded(vi);
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    call.hold().unlock();
    std::string why;
    const ViStatus read = parseBlock(block, parsed, why);
    if (read < 0) {
        return call.fail(read, why);
    }
    checked.resize(parsed.channels.size());
    size_t parts = 0;
    for (size_t k = 0; k < parsed.channels.size(); ++k) {
        checkAlone(parsed.channels[k], checked[k]);
        parts += 8 + parsed.channels[k].sequences.size();
    }
    std::string refusedInstrument;
    for (const auto& item : parsed.instrument) {
        refusedInstrument = admitStored(item.first, item.second, false);
        if (!refusedInstrument.empty()) {
            break;
        }
    }
    discarded.reserve(parts);
    holdBetweenSteps(vi);
    call.hold().lock();
    SimSession& session = call.session();
    bringRunsUpToDate(session);
    if (parsed.model != session.model) {
        return call.fail(
            QVAMPORA_ERROR_INCOMPATIBLE_MODEL_NUMBER,
            "The configuration is of a " + parsed.model + "; this session is of a " + session.model + ".");
    }
    if (parsed.channels.size() != session.channels.size()) {
        return call.fail(QVAMPORA_ERROR_INCOMPATIBLE_SESSION_CHANNELS,
                         "The configuration has " + std::to_string(parsed.channels.size()) +
                             " channels; this session has " + std::to_string(session.channels.size()) + ".");
    }
    // Everything is checked before anything changes: a refused block leaves the session as it was.
    if (!noneRunning(call, "importing")) {
        return call.status();
    }
    for (size_t k = 0; k < parsed.channels.size(); ++k) {
        const ChannelState& channel = session.channels[k];
        if (parsed.channels[k].name != channel.name) {
            return call.fail(QVAMPORA_ERROR_INCOMPATIBLE_SESSION_CHANNELS,
                             otherChannelText(parsed.channels[k].name, session.channels, k));
        }
        size_t at = 0;
        for (const auto& item : parsed.channels[k].values) {
            const std::string refused = at++ == checked[k].refusedAt
                                            ? checked[k].refusedValue
                                            : refusedOnModel(session, item.first, item.second);
            if (!refused.empty()) {
                return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA,
                                 "Channel " + channel.name + ": " + refused);
            }
        }
        if (!checked[k].refusedSequences.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA,
                             "Channel " + channel.name + ": " + checked[k].refusedSequences);
        }
        // The active sequence and step are those of a sequence the channel has once the block
        // is applied.
        const AttributeValues& values = parsed.channels[k].values;
        const auto name = values.find(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE);
        const auto step = values.find(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP);
        const std::string inactive =
            checkActiveSequence(channel, name != values.end() ? name->second.text : std::string(),
                                step != values.end() ? step->second.integer : -1,
                                parsed.channels[k].sequences, parsed.channels[k].carriesSequences);
        if (!inactive.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA, inactive);
        }
        if (!checked[k].refusedEditing.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA, checked[k].refusedEditing);
        }
    }
    if (!refusedInstrument.empty()) {
        return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA, refusedInstrument);
    }
    for (size_t k = 0; k < parsed.channels.size(); ++k) {
        const unsigned watched = changesWatched(session.channels[k]);
        applyChannel(parsed.channels[k], checked[k], session.channels[k], discarded);
        keepChangeReference(session.channels[k], watched);
    }
    discarded.take(session.instrumentValues);
    session.instrumentValues = std::move(parsed.instrument);
    return 0;
}

// The most a configuration block read from a file may hold. A block grows with what the session
// holds: real configurations take kilobytes, a few megabytes with long advanced sequences, and
// 24 channels that each carry 100,000 SetSequence steps of reals at their longest (50 bytes a
// step) about 120 MB. A larger file is no block an instrument wrote, and reading it would only
// fill memory.
constexpr size_t kLargestBlock = size_t{256} << 20;

// Reads the regular file `path` names whole into `text` (abi/file_reading.h: anything else is
// refused at once, and the read waits while an export writes the file in place); answers 0 or
// the refusal, with a text naming the path, recorded for `vi`.
ViStatus readBlockFile(ViSession vi, const char* path, std::string& text) {
    qvfile::RegularFileReader file;
    qvfile::ReadOutcome outcome = file.open(path);
    if (outcome == qvfile::ReadOutcome::kRead) {
        outcome = file.read(text, kLargestBlock);
    }
    const std::string named = std::string("'") + path + "'";
    switch (outcome) {
        case qvfile::ReadOutcome::kRead:
            return 0;
        case qvfile::ReadOutcome::kMissing:
            return fail(vi, QVAMPORA_ERROR_READING_FILE, "There is no file " + named + ".");
        case qvfile::ReadOutcome::kNotRegular:
            return fail(vi, QVAMPORA_ERROR_READING_FILE,
                        "The configuration could not be read from " + named + ": " +
                            (S_ISDIR(file.mode()) ? std::generic_category().message(EISDIR)
                                                  : std::string("it is not a regular file")) +
                            ".");
        case qvfile::ReadOutcome::kTooLarge:
            return fail(vi, QVAMPORA_ERROR_READING_FILE,
                        "The configuration could not be read from " + named + ": it holds more than " +
                            std::to_string(kLargestBlock) + " bytes, more than any configuration block.");
        case qvfile::ReadOutcome::kFailed:
            break;
    }
    return fail(vi, QVAMPORA_ERROR_READING_FILE,
                "The configuration could not be read from " + named + ": " +
                    std::generic_category().message(file.error()) + ".");
}

}  // namespace

namespace entries {

ViStatus public_ExportAttributeConfigurationBuffer(ViSession vi, ViInt32 size, ViInt8 configuration[]) {
    if (size < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    const std::string block = exportBlock(call);
    const ViStatus needed = static_cast<ViStatus>(block.size());
    if (size == 0) {
        return needed;
    }
    if (configuration == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the configuration is null.");
    }
    if (static_cast<size_t>(size) < block.size()) {
        return call.fail(QVAMPORA_ERROR_CONFIGURATION_BUFFER_TOO_SMALL,
                         "The configuration needs " + std::to_string(block.size()) +
                             " bytes; the buffer has " + std::to_string(size) + ".");
    }
    std::memcpy(configuration, block.data(), block.size());
    // A program keeps a buffer the size an earlier query answered and passes that size back to
    // the import, while the configuration may have shrunk since: a NUL, which no block holds,
    // ends the block there, as on an independent-channels session. A buffer of the block's size
    // exactly has no room for it and needs none.
    if (static_cast<size_t>(size) > block.size()) {
        configuration[block.size()] = 0;
    }
    return 0;
}

ViStatus public_ImportAttributeConfigurationBuffer(ViSession vi, ViInt32 size, const ViInt8 configuration[]) {
    if (size < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    if (configuration == nullptr && size > 0) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The configuration is null.");
    }
    const char* bytes = reinterpret_cast<const char*>(configuration);
    // The block ends at a NUL the export wrote after it into a larger buffer (no block holds
    // one); what follows is what the buffer held before.
    const void* end = size > 0 ? std::memchr(bytes, 0, static_cast<size_t>(size)) : nullptr;
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - bytes)
                                         : static_cast<size_t>(size);
    return importBlock(vi, size > 0 ? std::string(bytes, length) : std::string());
}

ViStatus public_ExportAttributeConfigurationFile(ViSession vi, ViConstString filePath) {
    if (filePath == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The file path is null.");
    }
    std::string block;
    {
        SessionCall call(vi, nullptr);
        if (!call.ok()) {
            return call.status();
        }
        block = exportBlock(call);
    }
    // Written outside the session's mutex (the call keeps the engine's lock of the session): the
    // write may wait for a pipe's reader or another process's lease, and a fork waits for the
    // mutex (state.cpp).
    // The writer leaves the failed step's errno; the reason, taken before anything else may
    // change errno, tells a missing folder from a full disk or one that is not the user's.
    qvfile::ReplacingWriter file;
    errno = 0;
    if (!file.open(filePath) || !file.write(block.data(), block.size())) {
        const int error = errno;
        const std::string reason = error != 0 ? ": " + std::generic_category().message(error) : std::string();
        return fail(
            vi, QVAMPORA_ERROR_WRITING_FILE,
            std::string("The configuration could not be written to '") + filePath + "'" + reason + ".");
    }
    return 0;
}

ViStatus public_ImportAttributeConfigurationFile(ViSession vi, ViConstString filePath) {
    if (filePath == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The file path is null.");
    }
    std::string block;
    if (const ViStatus refused = readBlockFile(vi, filePath, block)) {
        return refused;
    }
    return importBlock(vi, block);
}

}  // namespace entries
}  // namespace simplugin
