// The writing of a simulated session's attribute configuration block: text lines, numbers in the C
// form whatever the program's locale, reals so that they read back bit for bit, written in short
// steps so that a fork or another session's call never waits for a whole large block.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "c_locale_numbers.h"
#include "configuration_block.h"
#include "instrument.h"

namespace simplugin {
namespace block {
namespace {

uint32_t checksum(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

// Texts travel as hexadecimal digits, "-" for an empty one: a field holds no space.
std::string hex(const std::string& text) {
    if (text.empty()) {
        return "-";
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The text of a block as it is written: numbers as the C locale writes them, whatever the
// program's locale. It is kept in pieces, each begun with room for the text of a step of an
// export, so that a step never moves or extends all the text written before it.
class BlockText {
  public:
    // Begins a piece with room for `bytes`, unless the one under way has that room left.
    void makeRoom(size_t bytes) {
        if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < bytes) {
            pieces_.emplace_back();
            pieces_.back().reserve(bytes);
        }
    }
    size_t size() const { return size_; }
    // The whole text, with room for `more` bytes after it (a copy of a block this large costs
    // more than the writing of its parts).
    std::string take(size_t more) {
        std::string whole;
        whole.reserve(size_ + more);
        for (const std::string& piece : pieces_) {
            whole += piece;
        }
        pieces_.clear();
        size_ = 0;
        return whole;
    }
    BlockText& operator<<(char c) { return append(&c, 1); }
    BlockText& operator<<(const char* text) { return append(text, std::strlen(text)); }
    BlockText& operator<<(const std::string& text) { return append(text.data(), text.size()); }
    template <typename Integer, typename = std::enable_if_t<std::is_integral<Integer>::value>>
    BlockText& operator<<(Integer value) {
        char digits[24];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
        return append(digits, static_cast<size_t>(written.ptr - digits));
    }
    // The shortest text that reads back as the same double (exactReal).
    BlockText& real(double value) {
        char digits[32];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
        return append(digits, static_cast<size_t>(written.ptr - digits));
    }

  private:
    BlockText& append(const char* text, size_t length) {
        makeRoom(0);
        pieces_.back().append(text, length);
        size_ += length;
        return *this;
    }

    std::vector<std::string> pieces_;
    size_t size_ = 0;
};

void writeValues(BlockText& body, const AttributeValues& values) {
    for (const auto& item : values) {
        const Value& v = item.second;
        body << item.first << ' ' << static_cast<int>(v.kind) << ' ' << v.integer << ' ';
        body.real(v.real) << ' ' << hex(v.text) << '\n';
    }
}

template <typename Ids>
void writeIds(BlockText& body, const Ids& ids) {
    body << ids.size();
    for (ViAttr id : ids) {
        body << ' ' << id;
    }
}

// Writes a session's block, without its checksum line, part by part: a sequence line (name,
// commit step, whether the commit step is being edited, steps, attributes) with its commit
// step's values, each of its steps (the attributes the application set in it, its values), and
// each step of a SetSequence sequence are parts of their own, so that a part is short whatever
// the block's size, and the writer goes on where it stopped. Requires: the configuration of the
// session unchanged from the first part to the last.
class BlockWriter {
  public:
    // Writes parts until at least `most` bytes more are written or the block is; answers
    // whether it is. Requires: the session's mutex held.
    bool writeSome(const SimSession& session, BlockText& body, size_t most) {
        const size_t from = body.size();
        while (part_ != Part::kDone && body.size() - from < most) {
            writePart(session, body);
        }
        return part_ == Part::kDone;
    }

  private:
    enum class Part { kHead, kChannel, kSequence, kStep, kSetSequence, kInstrument, kDone };

    void writePart(const SimSession& session, BlockText& body) {
        switch (part_) {
            case Part::kHead:
                body << kMagic << kVersion << '\n'
                     << session.model << '\n'
                     << session.channels.size() << '\n';
                part_ = session.channels.empty() ? Part::kInstrument : Part::kChannel;
                return;
            case Part::kChannel: {
                const ChannelState& channel = session.channels[channel_];
                body << "channel " << hex(channel.name) << ' ' << channel.values.size() << '\n';
                writeValues(body, channel.values);
                body << "sequences " << channel.sequences.size() << '\n';
                slot_ = 0;
                part_ = Part::kSequence;
                return;
            }
            case Part::kSequence: {
                const ChannelState& channel = session.channels[channel_];
                while (slot_ < channel.sequences.slots() && channel.sequences.slot(slot_) == nullptr) {
                    ++slot_;
                }
                if (slot_ == channel.sequences.slots()) {
                    body << "setsequence " << channel.sequenceValues.size() << '\n';
                    item_ = 0;
                    part_ = Part::kSetSequence;
                    return;
                }
                const AdvancedSequence& sequence = *channel.sequences.slot(slot_);
                body << "sequence " << hex(sequence.name) << ' ' << (sequence.commitStep ? 1 : 0) << ' '
                     << (sequence.editingCommit ? 1 : 0) << ' ' << sequence.steps.size() << ' ';
                writeIds(body, sequence.attributes);
                body << '\n';
                if (sequence.commitStep) {
                    body << "commit " << sequence.commitValues.size() << '\n';
                    writeValues(body, sequence.commitValues);
                }
                item_ = 0;
                nextStep(sequence);
                return;
            }
            case Part::kStep: {
                const AdvancedSequence& sequence = *session.channels[channel_].sequences.slot(slot_);
                body << "step " << sequence.steps[item_].size() << ' ';
                writeIds(body,
                         item_ < sequence.authored.size() ? sequence.authored[item_] : std::set<ViAttr>());
                body << '\n';
                writeValues(body, sequence.steps[item_]);
                ++item_;
                nextStep(sequence);
                return;
            }
            case Part::kSetSequence: {
                const ChannelState& channel = session.channels[channel_];
                if (item_ < channel.sequenceValues.size()) {
                    // A sequence given without delays writes "-" for each: its steps take the
                    // source delay setting.
                    body.real(channel.sequenceValues[item_]) << ' ';
                    if (channel.sequenceDelays.empty()) {
                        body << kNoDelay;
                    } else {
                        body.real(channel.sequenceDelays[item_]);
                    }
                    body << '\n';
                    ++item_;
                    return;
                }
                ++channel_;
                part_ = channel_ < session.channels.size() ? Part::kChannel : Part::kInstrument;
                return;
            }
            case Part::kInstrument:
                // The instrument's own attributes follow the channels; an import of a version 1
                // block written without them leaves the instrument at its defaults.
                body << "instrument " << session.instrumentValues.size() << '\n';
                writeValues(body, session.instrumentValues);
                part_ = Part::kDone;
                return;
            case Part::kDone:
                return;
        }
    }
    // After step item_ - 1 of `sequence` (or its sequence line): its next step, else the next
    // sequence.
    void nextStep(const AdvancedSequence& sequence) {
        if (item_ < sequence.steps.size()) {
            part_ = Part::kStep;
        } else {
            ++slot_;
            part_ = Part::kSequence;
        }
    }

    Part part_ = Part::kHead;
    size_t channel_ = 0;
    // The slot of the sequence (AdvancedSequenceList::slot), and the step of it or of the
    // SetSequence sequence.
    size_t slot_ = 0;
    size_t item_ = 0;
};

// The text one step of an export writes at least, and not much more: a fork waits for the step
// under way on a session's state, and other calls of the plug-in for the fork.
constexpr size_t kStepBytes = 16 * 1024;

// Marks the session as read in several steps (SimSession::longReads) while it lives; ends with
// the session's mutex held. Requires: `hold` holds it as it is made.
class LongRead {
  public:
    LongRead(SimSession& session, std::unique_lock<SessionMutex>& hold) : session_(session), hold_(hold) {
        ++session_.longReads;
    }
    ~LongRead() {
        if (!hold_.owns_lock()) {
            hold_.lock();
        }
        if (--session_.longReads == 0 && session_.waiting > 0) {
            session_.changed.notify_all();
        }
    }
    LongRead(const LongRead&) = delete;
    LongRead& operator=(const LongRead&) = delete;

  private:
    SimSession& session_;
    std::unique_lock<SessionMutex>& hold_;
};

}  // namespace

std::string sumLine(const std::string& text) {
    return cFormat("sum %08x\n", checksum(text));
}

// The block of the call's session, written in steps with the session's mutex given back between
// them: the engine's lock of the session, which the call holds throughout and every other change
// of the session waits for, keeps the configuration as it is from the first step to the last (a
// device reset through another session waits for longReads). The checksum is made outside the
// mutex. Requires: the call holds the session's mutex; it does not once answered.
std::string exportBlock(SessionCall& call) {
    SimSession& session = call.session();
    std::unique_lock<SessionMutex>& hold = call.hold();
    BlockText body;
    {
        const LongRead reading(session, hold);
        BlockWriter writer;
        body.makeRoom(2 * kStepBytes);
        for (bool first = true; !writer.writeSome(session, body, kStepBytes); first = false) {
            hold.unlock();
            if (first) {
                holdBetweenSteps(call.vi());
            }
            body.makeRoom(2 * kStepBytes);
            hold.lock();
        }
    }
    hold.unlock();
    // A test may hold the export here, after its last step: a block of one step has no other place.
    holdBetweenSteps(call.vi());
    std::string text = body.take(sizeof "sum 01234567\n");
    text += sumLine(text);
    return text;
}
}  // namespace block
}  // namespace simplugin
