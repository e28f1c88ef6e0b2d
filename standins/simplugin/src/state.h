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

// The close function the driver handed over.
void setCloseHook(QVCloseFunction hook);
QVCloseFunction closeHook();

// Texts of the codes the simulated instrument reports.
std::string describe(ViStatus code);

}  // namespace simplugin
