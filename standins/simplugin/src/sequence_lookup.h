// The active advanced sequence and step of a simulated channel, as the sequences' entries and
// the steps runs and writes meet both read them. Defined here, inline: every write on a running
// channel asks them, and a call into another unit for each costs the write a tenth more.
#pragma once

#include <cstdint>
#include <string>

#include "instrument.h"

namespace simplugin {

// (Held in the channel's values or the defaults, which a read of a name leaves in place.)
inline const std::string& activeName(const ChannelState& channel) {
    static const std::string& none = *new std::string();
    const Value* value = attributeValue(channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE);
    return value != nullptr ? value->text : none;
}

inline int64_t activeStep(const ChannelState& channel) {
    const Value* value = attributeValue(channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP);
    return value != nullptr ? value->integer : -1;
}

inline AdvancedSequence* findSequence(ChannelState& channel, const std::string& name) {
    return channel.sequences.find(name);
}

inline const AdvancedSequence* findSequence(const ChannelState& channel, const std::string& name) {
    return channel.sequences.find(name);
}

// The sequence writes of its attributes go to: the active one. A channel that runs a sequence
// keeps it active until the run ends (RunState::sequence).
inline AdvancedSequence* editedSequence(ChannelState& channel) {
    return channel.run.running && channel.run.sequence != nullptr ? channel.run.sequence
                                                                  : findSequence(channel, activeName(channel));
}

inline const AdvancedSequence* editedSequence(const ChannelState& channel) {
    return editedSequence(const_cast<ChannelState&>(channel));
}

}  // namespace simplugin
