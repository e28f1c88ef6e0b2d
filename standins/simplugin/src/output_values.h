// What the output guards and the judgement of a run's steps both read of a channel
// (protection.cpp defines them).
#pragma once

#include <cstdint>

#include "state.h"

namespace simplugin {

// Whether the channel holds a real for `attribute`, written to `value`.
bool isSet(const ChannelState& channel, ViAttr attribute, double& value);
int64_t integerOf(const ChannelState& channel, ViAttr attribute);
double realOf(const ChannelState& channel, ViAttr attribute);
bool sourcesVoltage(const ChannelState& channel);
// The current range the channel measures in, and the attribute that holds it.
double currentRange(const ChannelState& channel);
ViAttr currentRangeAttribute(const ChannelState& channel);
// Whether the output cutoff watches the current's overrange.
bool watchesOverrange(const ChannelState& channel);
// The current range the channel measures in, the autorange that moves it (0: it has none) and
// the value it then follows.
struct CurrentRangeAttributes {
    ViAttr range;
    ViAttr autorange;
    ViAttr followed;
};
CurrentRangeAttributes currentRangeAttributes(const ChannelState& channel);
// The same for an output of `function`.
CurrentRangeAttributes currentRangeAttributesOf(int64_t function);
// Whether the range the current is measured in is the same at every step of the run.
bool currentRangeStays(const ChannelState& channel);

}  // namespace simplugin
