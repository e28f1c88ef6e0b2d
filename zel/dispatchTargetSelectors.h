// Target selectors: which children one call addresses and what channel text each of them
// receives. Every session operation names one of the six selectors of its session.
//
// Selectors run on the calling thread under the parent session's lock, before any child
// task starts; the lazily filled map of the channel selector relies on that.
#pragma once

#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvslid/utilities/textUtilities.h"
#include "zel/channelResolution.h"
#include "zel/dispatchTargets.h"

namespace zel {

template <typename ChildIt>
class DispatchTargetSelectorInterface {
  public:
    virtual ~DispatchTargetSelectorInterface() = default;
    // `channelText` is UTF-8, never null ("" when the operation has no channel argument).
    virtual DispatchTargets select(ChildIt first, ChildIt last, const char* channelText) const = 0;
};

using TargetSelector = DispatchTargetSelectorInterface<ChildIterator>;

namespace detail {

[[noreturn]] void raiseChannelNotAllowed(const char* channelText);
[[noreturn]] void raiseUseDeviceName(const std::string& item);
[[noreturn]] void raiseDeviceNotFound(const std::string& item, const char* channelText);
[[noreturn]] void raiseMultiInstrument();
[[noreturn]] void raiseRequiresSingleChannel(const char* channelText);
// A session whose children are gone (a reopening failed part way) cannot serve a call.
[[noreturn]] void raiseNoOpenChild(const std::string& channelName);
bool equalNoCase(const std::string& a, const std::string& b) noexcept;

}  // namespace detail

// Every child, as a whole; no channel text allowed.
template <typename ChildIt>
class AllDispatchTargetSelector : public DispatchTargetSelectorInterface<ChildIt> {
  public:
    DispatchTargets select(ChildIt first, ChildIt last, const char* channelText) const override {
        if (channelText != nullptr && channelText[0] != '\0') {
            detail::raiseChannelNotAllowed(channelText);
        }
        DispatchTargets targets;
        targets.reserve(static_cast<size_t>(std::distance(first, last)));
        for (ChildIt c = first; c != last; ++c) {
            // A child of one channel is named as the session names that channel.
            targets.push_back(
                {c->handle, c->deviceName, "", qualifyChannelList(c->deviceName, c->channelName)});
        }
        return targets;
    }
};

// The first child of each named device ("" names every device).
template <typename ChildIt>
class DeviceDispatchTargetSelector : public DispatchTargetSelectorInterface<ChildIt> {
  public:
    explicit DeviceDispatchTargetSelector(RepCapResolverInterface& resolver) : resolver_(resolver) {}

    DispatchTargets select(ChildIt first, ChildIt last, const char* channelText) const override {
        const char* text = channelText != nullptr ? channelText : "";
        std::vector<std::string> items = splitCommaSeparatedList(text);
        if (items.size() == 1 && items.front().empty()) {
            resolver_.resolve("");
            items = resolver_.getSelectedDevices();
        }
        DispatchTargets targets;
        targets.reserve(items.size());
        for (const std::string& item : items) {
            ChildIt found = last;
            for (ChildIt c = first; c != last; ++c) {
                if (detail::equalNoCase(c->deviceName, item)) {
                    found = c;
                    break;
                }
            }
            if (found != last) {
                targets.push_back({found->handle, found->deviceName, "", ""});
            } else if (item.find('/') != std::string::npos) {
                detail::raiseUseDeviceName(item);
            } else {
                detail::raiseDeviceNotFound(item, text);
            }
        }
        return targets;
    }

  private:
    RepCapResolverInterface& resolver_;
};

// The first child, with the caller's channel text unchanged.
template <typename ChildIt>
class FirstDispatchTargetSelector : public DispatchTargetSelectorInterface<ChildIt> {
  public:
    DispatchTargets select(ChildIt first, ChildIt last, const char* channelText) const override {
        const char* text = channelText != nullptr ? channelText : "";
        if (first == last) {
            detail::raiseNoOpenChild(text);
        }
        return DispatchTargets{{first->handle, first->deviceName, text, ""}};
    }
};

}  // namespace zel

namespace qvamporazel {

// The first child, but only in a session over exactly one device.
template <typename ChildIt>
class SingleDeviceOnlyDispatchTargetSelector : public zel::DispatchTargetSelectorInterface<ChildIt> {
  public:
    explicit SingleDeviceOnlyDispatchTargetSelector(bool multiDevice)
        : first_(std::make_unique<zel::FirstDispatchTargetSelector<ChildIt>>()), multiDevice_(multiDevice) {}

    zel::DispatchTargets select(ChildIt first, ChildIt last, const char* channelText) const override {
        if (multiDevice_) {
            zel::detail::raiseMultiInstrument();
        }
        return first_->select(first, last, channelText);
    }

  private:
    std::unique_ptr<zel::FirstDispatchTargetSelector<ChildIt>> first_;
    const bool multiDevice_;
};

// One target per channel the text names (single: exactly one), each child as a whole.
template <typename ChildIt, bool single>
class ChannelDispatchTargetSelector : public zel::DispatchTargetSelectorInterface<ChildIt> {
  public:
    explicit ChannelDispatchTargetSelector(zel::RepCapResolverInterface& resolver) : resolver_(resolver) {}
    ChannelDispatchTargetSelector(const ChannelDispatchTargetSelector&) = delete;
    ChannelDispatchTargetSelector& operator=(const ChannelDispatchTargetSelector&) = delete;

    zel::DispatchTargets select(ChildIt first, ChildIt last, const char* channelText) const override {
        const char* text = channelText != nullptr ? channelText : "";
        const size_t count = static_cast<size_t>(std::distance(first, last));
        if (childIndex_.empty()) {
            childIndex_.reserve(count);
            size_t position = 0;
            for (ChildIt c = first; c != last; ++c, ++position) {
                childIndex_.emplace(zel::makeFullyQualifiedChannelName(c->deviceName, c->channelName),
                                    position);
            }
        }
        // Calls that name one channel by its exact full name, each another channel than
        // the call before (a configuration import goes attribute by attribute), would
        // parse every text anew: the grammar's answer for such a text, which cannot change
        // over the session's fixed channel table, is kept the first time it is given.
        // Only the channels' own full names are kept, so the map stays as small as the
        // session; any other spelling is parsed every time.
        const std::string key = text;
        if (const auto known = singles_.find(key); known != singles_.end()) {
            return zel::DispatchTargets{targetAt(first, count, known->second.position, known->second.name)};
        }
        resolver_.resolve(text);
        const std::vector<std::string> names = resolver_.getFullyQualifiedNames();
        if (single && names.size() != 1) {
            zel::detail::raiseRequiresSingleChannel(text);
        }
        zel::DispatchTargets targets;
        targets.reserve(names.size());
        for (const std::string& name : names) {
            const auto hit = childIndex_.find(name);
            if (hit == childIndex_.end()) {
                continue;
            }
            targets.push_back(targetAt(first, count, hit->second, name));
            if (names.size() == 1 && childIndex_.count(key) != 0) {
                singles_.emplace(key, Single{hit->second, name});
            }
        }
        return targets;
    }

  private:
    struct Single {
        size_t position;
        std::string name;  // as the grammar spells it
    };

    static zel::DispatchTarget targetAt(ChildIt first, size_t count, size_t position,
                                        const std::string& name) {
        // Positions were taken from the full list; after a reopening that failed part
        // way the range is shorter and the channel has no child to serve it.
        if (position >= count) {
            zel::detail::raiseNoOpenChild(name);
        }
        const auto& child = *std::next(first, static_cast<std::ptrdiff_t>(position));
        return {child.handle, child.deviceName, "", name};
    }

    zel::RepCapResolverInterface& resolver_;
    mutable std::unordered_map<std::string, size_t> childIndex_;
    // Texts that are exactly one child's full name, with the channel the grammar selected.
    mutable std::unordered_map<std::string, Single> singles_;
};

// The six selectors of a session, destroyed in reverse order of creation.
template <typename ChildIt>
struct DispatchTargetSelectorsOf {
    DispatchTargetSelectorsOf(zel::RepCapResolverInterface& resolver, bool multiDevice)
        : all(std::make_unique<zel::AllDispatchTargetSelector<ChildIt>>()),
          device(std::make_unique<zel::DeviceDispatchTargetSelector<ChildIt>>(resolver)),
          first(std::make_unique<zel::FirstDispatchTargetSelector<ChildIt>>()),
          singleDeviceOnly(std::make_unique<SingleDeviceOnlyDispatchTargetSelector<ChildIt>>(multiDevice)),
          channel(std::make_unique<ChannelDispatchTargetSelector<ChildIt, true>>(resolver)),
          channels(std::make_unique<ChannelDispatchTargetSelector<ChildIt, false>>(resolver)) {}

    std::unique_ptr<zel::DispatchTargetSelectorInterface<ChildIt>> all;
    std::unique_ptr<zel::DispatchTargetSelectorInterface<ChildIt>> device;
    std::unique_ptr<zel::DispatchTargetSelectorInterface<ChildIt>> first;
    std::unique_ptr<zel::DispatchTargetSelectorInterface<ChildIt>> singleDeviceOnly;
    std::unique_ptr<zel::DispatchTargetSelectorInterface<ChildIt>> channel;   // exactly one channel
    std::unique_ptr<zel::DispatchTargetSelectorInterface<ChildIt>> channels;  // any number of channels
};

using DispatchTargetSelectors = DispatchTargetSelectorsOf<zel::ChildIterator>;

}  // namespace qvamporazel
