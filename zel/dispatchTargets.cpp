#include "zel/dispatchTargets.h"

#include <cstdint>

#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"

namespace zel {

qverr::ElaborationWriter& addDeviceChannelContext(qverr::ElaborationWriter& out,
                                                  const DispatchTarget& target) {
    out.addUsage("kUsageTypeDevice", target.deviceName.c_str());
    if (!target.channelText.empty()) {
        out.addUsage("kUsageTypeChannelName", target.channelText.c_str());
    }
    return out;
}

namespace {

// An elaboration is read back into 1,024 bytes; the description stays below that with room to
// spare, so that it is never cut.
constexpr size_t kLongestDescription = 960;

// A run of channels of one device with consecutive numbers, written as the session's channel
// lists write it ("Dev/0-3"); a channel whose name is no number stands alone.
struct Range {
    std::string device;
    std::string first;  // the whole name where it is no number
    long from = -1;
    long to = -1;

    std::string text() const {
        if (from < 0) {
            return first;
        }
        std::string t = device + "/" + std::to_string(from);
        return to > from ? t + "-" + std::to_string(to) : t;
    }
};

// The channel's number within its device, or -1.
long channelNumber(const DispatchTarget& target) {
    const std::string& name = target.channelName;
    const size_t prefix = target.deviceName.size() + 1;
    if (name.size() <= prefix || name.size() > prefix + 9 ||
        name.compare(0, prefix - 1, target.deviceName) != 0 || name[prefix - 1] != '/') {
        return -1;
    }
    long number = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (!qvascii::isDigit(name[i])) {
            return -1;
        }
        number = number * 10 + (name[i] - '0');
    }
    // "Dev/01" is no spelling of "Dev/1": only plain numbers join a range.
    return name[prefix] == '0' && name.size() > prefix + 1 ? -1 : number;
}

std::string nameOf(const DispatchTarget& target) {
    if (!target.channelName.empty()) {
        return target.channelName;
    }
    return target.channelText.empty() ? target.deviceName : target.deviceName + "/" + target.channelText;
}

// The targets `which` as ranges, in target order.
std::vector<std::string> rangesOf(const std::vector<const DispatchTarget*>& which) {
    std::vector<Range> ranges;
    for (const DispatchTarget* target : which) {
        const long number = channelNumber(*target);
        if (number >= 0 && !ranges.empty() && ranges.back().from >= 0 &&
            ranges.back().device == target->deviceName && ranges.back().to + 1 == number) {
            ranges.back().to = number;
            continue;
        }
        Range r;
        if (number >= 0) {
            r.device = target->deviceName;
            r.from = r.to = number;
        } else {
            r.first = nameOf(*target);
        }
        ranges.push_back(std::move(r));
    }
    std::vector<std::string> texts;
    texts.reserve(ranges.size());
    for (const Range& r : ranges) {
        texts.push_back(r.text());
    }
    return texts;
}

std::string joined(const std::vector<std::string>& items, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += (i > 0 ? ", " : "") + items[i];
    }
    return text;
}

// One part of the description: a heading and its channels.
struct Section {
    std::string heading;
    std::vector<std::string> items;
    size_t channels = 0;

    std::string whole() const {
        return heading + ": " + (items.empty() ? "none" : joined(items, items.size())) + ".";
    }
    // The count and as many of the first items as `room` bytes hold.
    std::string shortened(size_t room) const {
        const std::string head =
            heading + ": " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
        std::string text = head + ".";
        for (size_t shown = 1; shown <= items.size(); ++shown) {
            std::string candidate =
                head + ", the first " + joined(items, shown) + (shown < items.size() ? " ..." : "") + ".";
            if (candidate.size() > room) {
                break;
            }
            text = std::move(candidate);
        }
        return text;
    }
};

std::string hexCode(int code) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += kDigits[(static_cast<uint32_t>(code) >> shift) & 0xF];
    }
    return text;
}

}  // namespace

std::string describeThreadsNotStarted(const std::system_error& refusal, size_t started,
                                      const std::vector<std::optional<int>>& answers,
                                      const DispatchTargets& targets, CallEffect effect) {
    std::vector<const DispatchTarget*> notStarted;
    std::vector<const DispatchTarget*> stopped;
    std::vector<const DispatchTarget*> reached;
    Section failed{"Failed", {}, 0};
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::optional<int> answer = i < answers.size() ? answers[i] : std::nullopt;
        if (i >= started) {
            notStarted.push_back(&targets[i]);
        } else if (!answer) {
            stopped.push_back(&targets[i]);
        } else if (*answer < 0) {
            failed.items.push_back(nameOf(targets[i]) + " (" + hexCode(*answer) + ")");
            ++failed.channels;
        } else {
            reached.push_back(&targets[i]);
        }
    }
    const std::string refused = notStarted.empty() ? std::string("a channel") : nameOf(*notStarted.front());
    std::string text =
        "The system could not start a thread for " + refused + " (" + refusal.code().message() + ").";
    // What to set again (or to ask again) comes first; the channels that failed by themselves
    // say how. A call that asks changed nothing, whichever channels it reached.
    const bool changes = effect == CallEffect::changes;
    std::vector<Section> sections;
    sections.push_back({changes ? "Not changed" : "Not asked", rangesOf(notStarted), notStarted.size()});
    if (!failed.items.empty()) {
        sections.push_back(std::move(failed));
    }
    if (!stopped.empty()) {
        sections.push_back({"Stopped before they answered", rangesOf(stopped), stopped.size()});
    }
    sections.push_back({changes ? "Changed" : "Answered", rangesOf(reached), reached.size()});
    // Each section that the rest leaves no room for gives its count and its first channels; a
    // later one keeps room for its count.
    constexpr size_t kCountRoom = 48;
    for (size_t s = 0; s < sections.size(); ++s) {
        const size_t reserved = (sections.size() - s - 1) * kCountRoom;
        const size_t used = text.size() + 1 + reserved;
        const size_t room = used < kLongestDescription ? kLongestDescription - used : 0;
        std::string part = sections[s].whole();
        if (part.size() > room) {
            part = sections[s].shortened(room);
        }
        text += " " + part;
    }
    return text;
}

void raiseThreadsNotStarted(const std::system_error& refusal, size_t started,
                            const std::vector<std::optional<int>>& answers, const DispatchTargets& targets,
                            CallEffect effect) {
    static const qverr::ErrorSite site{__FILE__, __LINE__, qverr::kComponent, "threadNotStarted"};
    const std::string text = describeThreadsNotStarted(refusal, started, answers, targets, effect);
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_GENERAL, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addElaboration(text.c_str());
    }
    qverr::throwStatus(status);
}

}  // namespace zel
