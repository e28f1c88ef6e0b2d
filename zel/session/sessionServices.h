// What an independent-channels session answers from the parent itself, without a child: the
// channel count of a channel text.
#pragma once

#include "ivi/ivitypes.h"
#include "zel/channelResolution.h"

namespace qvamporazel {

// The number of channels that the text (locale encoding; null or empty: every channel of the
// session) names. A null output is refused before the text is looked at; on failure nothing
// is written.
void parseChannelCount(zel::RepCapResolverInterface& resolver, const char* channelText,
                       ViUInt32* numberOfChannels);

}  // namespace qvamporazel
