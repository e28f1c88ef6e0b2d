// The state of the simulated instrument: its open sessions, each with its model, channels
// and the values every channel was configured with, keyed by attribute identifier.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvAmpora.h"

namespace simplugin {

struct Value {
    enum Kind { kInt32, kInt64, kReal64, kBoolean, kString, kSession } kind = kInt32;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

struct ChannelState {
    std::string name;
    std::map<ViAttr, Value> values;
    double loadOhms = 1000.0;
};

struct SimSession {
    ViSession vi = 0;
    std::string resourceName;
    std::string model;
    uint32_t productId = 0;
    bool externalCalibration = false;
    std::string parentSession;
    std::string parentResource;
    // Cleared by DisableParentSessionAutoClose: the parent no longer closes this session.
    bool parentAutoClose = true;
    // Guards the channels; taken by every call on the session.
    std::mutex mutex;
    std::vector<ChannelState> channels;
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

// What an opening of `device` answers by the test's wish (simplugin_FailOpen): an error
// refuses the opening, a warning is returned after it succeeded; 0 when nothing is due.
ViStatus takeOpenFault(const std::string& device);

// The identity texts of the instrument a session is open on (manufacturer, model, firmware
// revision, serial number): what a test set for that instrument, else the simulated
// instrument's own, where the serial number follows from the instrument's name. False for
// an attribute that is no identity attribute.
bool isIdentityAttribute(ViAttr attribute);
bool identityText(const SimSession& session, ViAttr attribute, std::string& text);

// Texts of the codes the simulated instrument reports.
std::string describe(ViStatus code);

}  // namespace simplugin
