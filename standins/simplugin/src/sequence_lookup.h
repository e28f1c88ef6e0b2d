// The active advanced sequence and step of a simulated channel, as the sequences' entries and
// the steps runs and writes meet both read them.
#pragma once

#include <cstdint>
#include <string>

#include "instrument.h"

namespace simplugin {

// (Held in the channel's values or the defaults, which a read of a name leaves in place.)
const std::string& activeName(const ChannelState& channel);
int64_t activeStep(const ChannelState& channel);
AdvancedSequence* findSequence(ChannelState& channel, const std::string& name);
const AdvancedSequence* findSequence(const ChannelState& channel, const std::string& name);
// The sequence writes of its attributes go to: the active one. A channel that runs a sequence
// keeps it active until the run ends (RunState::sequence).
AdvancedSequence* editedSequence(ChannelState& channel);
const AdvancedSequence* editedSequence(const ChannelState& channel);

}  // namespace simplugin
