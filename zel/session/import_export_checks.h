// The checks before a session's attribute configuration is imported or exported. Each visits
// the session's channels by their fully qualified names, in session order, and asks the
// session itself, so every question reaches exactly the child of that channel. They change
// nothing. S is any session whose operations take the public functions' arguments after the
// session handle and raise qverr::Exception on failure.
#pragma once

#include <cstdint>
#include <string>

#include "support/status.h"
#include "zel/channelResolution.h"

namespace qvamporazel {

constexpr uint32_t kAttrSourceMode = 1150054;
constexpr uint32_t kAttrActiveAdvancedSequence = 1150074;
constexpr int32_t kSourceModeSequence = 1021;
constexpr int32_t kSessionStateRunning = 8;

// Raises the code at the site with the driver's translator section and no usage item.
[[noreturn]] void raiseImportExportCheck(int32_t code, const qverr::ErrorSite& site);
extern const qverr::ErrorSite kSessionIsRunningSite;
extern const qverr::ErrorSite kExportDoesNotSupportSetSequenceSite;

// ERROR_SESSION_IS_RUNNING at the first channel whose session state is running.
template <typename S>
void throwIfAnyChannelIsRunning(S& session, const zel::ChannelNameGetterInterface& channels) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        ViInt32 state = 0;
        session.GetSessionState(channels.getChannelName(i).c_str(), &state);
        if (state == kSessionStateRunning) {
            raiseImportExportCheck(static_cast<int32_t>(0xBFFA4085u), kSessionIsRunningSite);
        }
    }
}

// ERROR_EXPORT_DOES_NOT_SUPPORT_SET_SEQUENCE at the first channel in sequence source mode
// whose active advanced sequence has no name: a sequence set without a name cannot be
// written as an advanced sequence.
template <typename S>
void throwIfBasicSequenceExists(S& session, const zel::ChannelNameGetterInterface& channels) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        const std::string channel = channels.getChannelName(i);
        ViInt32 mode = 0;
        session.GetAttributeWithOptionsViInt32(channel.c_str(), kAttrSourceMode, 1, &mode);
        if (mode == kSourceModeSequence &&
            session.GetAttributeWithOptionsViString(channel.c_str(), kAttrActiveAdvancedSequence, 1, 0,
                                                    nullptr) == 1) {
            raiseImportExportCheck(static_cast<int32_t>(0xBFFA4093u), kExportDoesNotSupportSetSequenceSite);
        }
    }
}

// Reads the source mode of every channel; only a failing read matters.
template <typename S>
void readSourceModeOfAllChannels(S& session, const zel::ChannelNameGetterInterface& channels) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        ViInt32 mode = 0;
        session.GetAttributeViInt32(channels.getChannelName(i).c_str(), kAttrSourceMode, &mode);
    }
}

}  // namespace qvamporazel
