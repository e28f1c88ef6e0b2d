#include "zel/dispatchTargets.h"

#include "support/exception.h"
#include "support/ivierrors.h"

namespace zel {

qverr::ElaborationWriter& addDeviceChannelContext(qverr::ElaborationWriter& out, const DispatchTarget& target) {
    out.addUsage("kUsageTypeDevice", target.deviceName.c_str());
    if (!target.channelText.empty()) {
        out.addUsage("kUsageTypeChannelName", target.channelText.c_str());
    }
    return out;
}

namespace {

std::string nameOf(const DispatchTarget& target) {
    if (!target.channelName.empty()) {
        return target.channelName;
    }
    return target.channelText.empty() ? target.deviceName : target.deviceName + "/" + target.channelText;
}

void addList(std::string& text, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i > 0 ? ", " : "") + names[i];
    }
}

}  // namespace

void raiseThreadsNotStarted(const std::system_error& refusal, const std::vector<std::optional<int>>& answers,
                            const DispatchTargets& targets) {
    static const qverr::ErrorSite site{__FILE__, __LINE__, qverr::kComponent, "threadNotStarted"};
    std::vector<std::string> changed;
    std::vector<std::string> unchanged;
    std::string refused;
    for (size_t i = 0; i < targets.size(); ++i) {
        const bool ran = i < answers.size() && answers[i].has_value();
        if (ran && *answers[i] >= 0) {
            changed.push_back(nameOf(targets[i]));
        } else {
            unchanged.push_back(nameOf(targets[i]));
            if (!ran && refused.empty()) {
                refused = unchanged.back();
            }
        }
    }
    // The channels first: a description may be cut, and they tell what to set again.
    std::string text = "The system could not start a thread for " + refused + " (" +
                       refusal.code().message() + "). Changed: ";
    if (changed.empty()) {
        text += "none";
    }
    addList(text, changed);
    text += ". Not changed: ";
    addList(text, unchanged);
    text += ".";
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_GENERAL, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addElaboration(text.c_str());
    }
    qverr::throwStatus(status);
}

}  // namespace zel
