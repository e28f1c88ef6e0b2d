// The merged-channels attribute of an independent-channels session. Each child keeps the
// attribute in its own form, channel names of its instrument ("1,2"); the parent shows
// them qualified by the device ("Inst1/1,Inst1/2"). Reads and writes translate between the
// forms and refuse what one child cannot represent.
#pragma once

#include <string>
#include <vector>

#include "zel/attributeOperations.h"
#include "zel/channelResolution.h"
#include "zel/childSessionManager.h"
#include "zel/dispatchTargetSelectors.h"

namespace qvamporazel {

// Reads and writes one string attribute on the children a selector picks.
template <typename Lib>
class AttributeAccessorInterface {
  public:
    virtual ~AttributeAccessorInterface() = default;
    virtual ViInt32 get(const Lib& library, const zel::StatusesHandlerInterface& handler,
                        const zel::TargetSelector& selector,
                        const zel::ChildSessionManagerInterface& children, const char* channelName,
                        ViAttr attributeId, ViInt32 bufferSize, char* buffer) const = 0;
    virtual void set(const Lib& library, const zel::StatusesHandlerInterface& handler,
                     const zel::TargetSelector& selector, const zel::ChildSessionManagerInterface& children,
                     const char* channelName, ViAttr attributeId, const char* value) const = 0;
};

// Through the public library's string attribute functions; the children must agree.
template <typename Lib>
class QVAmporaZelAttributeOperation : public AttributeAccessorInterface<Lib> {
  public:
    ViInt32 get(const Lib& library, const zel::StatusesHandlerInterface& handler,
                const zel::TargetSelector& selector, const zel::ChildSessionManagerInterface& children,
                const char* channelName, ViAttr attributeId, ViInt32 bufferSize,
                char* buffer) const override {
        return zel::getAttributeViString(library, handler, &Lib::qvAmpora_GetAttributeViString, selector,
                                         children.begin(), children.end(), channelName, attributeId,
                                         bufferSize, buffer);
    }
    void set(const Lib& library, const zel::StatusesHandlerInterface& handler,
             const zel::TargetSelector& selector, const zel::ChildSessionManagerInterface& children,
             const char* channelName, ViAttr attributeId, const char* value) const override {
        zel::setAttribute<const char*>(library, handler, &Lib::qvAmpora_SetAttributeViString, selector,
                                       children.begin(), children.end(), channelName, attributeId, value);
    }
};

// Whether the attribute was set by the user on every addressed child (they must agree).
template <typename Lib, typename ChildIt>
void attributeWasSetByUserOnChildren(const Lib& library, const zel::StatusesHandlerInterface& handler,
                                     const zel::DispatchTargetSelectorInterface<ChildIt>& selector,
                                     ChildIt first, ChildIt last, const char* channelName, ViAttr attributeId,
                                     ViBoolean* value) {
    zel::detail::runOnChildren(library, handler, &Lib::qvAmpora_AttributeWasSetByUser, selector, first, last,
                               channelName, 0, zel::detail::StatusRule::kErrorsAndWarnings,
                               zel::CallEffect::asks, zel::detail::typedFinish(value, true),
                               zel::InputScalarParam<unsigned int>{attributeId},
                               zel::OutputScalarParam<unsigned short>(value));
}

}  // namespace qvamporazel

namespace zel {

namespace detail {

// Raise sites of the merged-channels operations, by line.
constexpr int kMergedReadOverDevices = 122;
constexpr int kMergedWriteOverDevices = 158;
constexpr int kMergedValueOverDevices = 181;
constexpr int kMergedValueOtherDevice = 193;
[[noreturn]] void raiseMergedChannels(int line, const std::string& channelText, ViAttr attributeId,
                                      const std::string* value);
bool blank(const std::string& text) noexcept;
bool sameDevice(const std::string& a, const std::string& b) noexcept;
ViInt32 copyOut(const std::string& utf8, ViInt32 bufferSize, char* buffer);

}  // namespace detail

// Reads the children's common child form and returns it in the parent form under the IVI
// buffer convention.
template <typename Lib>
ViInt32 getMergedChannelsAttribute(RepCapResolverInterface& sessionResolver,
                                   const qvamporazel::AttributeAccessorInterface<Lib>& accessor,
                                   const Lib& library, const StatusesHandlerInterface& handler,
                                   const qvamporazel::DispatchTargetSelectors& selectors,
                                   const ChildSessionManagerInterface& children, const char* channelName,
                                   ViAttr attributeId, ViInt32 bufferSize, char* buffer) {
    const TargetSelector& any = *selectors.channels;
    const ViInt32 needed =
        accessor.get(library, handler, any, children, channelName, attributeId, 0, nullptr);
    std::vector<char> value(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
    if (needed > 0) {
        (void)accessor.get(library, handler, any, children, channelName, attributeId, needed, value.data());
    }
    const std::string channel = toUtf8(channelName);
    const std::string childForm = toUtf8(value.data());
    sessionResolver.resolve(channel.c_str());
    const std::vector<std::string> devices = sessionResolver.getSelectedDevices();
    if (devices.size() >= 2 && !childForm.empty()) {
        detail::raiseMergedChannels(detail::kMergedReadOverDevices, channel, attributeId, nullptr);
    }
    if (devices.empty()) {
        detail::raiseNoTarget(kNoTargetStringRead, channel);
    }
    return detail::copyOut(qualifyChannelList(devices.front(), childForm), bufferSize, buffer);
}

// Writes the value, given in the parent form, as the child form on the addressed children;
// everything the children cannot represent is refused before any child is written.
template <typename Lib>
void setMergedChannelsAttribute(RepCapResolverInterface& sessionResolver,
                                RepCapResolverInterface& allResolver,
                                const qvamporazel::AttributeAccessorInterface<Lib>& accessor,
                                const Lib& library, const StatusesHandlerInterface& handler,
                                const qvamporazel::DispatchTargetSelectors& selectors,
                                const ChildSessionManagerInterface& children, const char* channelName,
                                ViAttr attributeId, const char* value) {
    const std::string channel = toUtf8(channelName);
    const std::string parentForm = toUtf8(value);
    sessionResolver.resolve(channel.c_str());
    const std::vector<std::string> devices = sessionResolver.getSelectedDevices();
    if (devices.size() >= 2) {
        detail::raiseMergedChannels(detail::kMergedWriteOverDevices, channel, attributeId, &parentForm);
    }
    if (devices.empty()) {
        // A channel text that selects nothing would write to no child and still succeed.
        detail::raiseNoTarget(kNoTargetStringRead, channel);
    }
    std::string childForm;
    if (!detail::blank(parentForm)) {
        allResolver.resolve(parentForm.c_str());
        const std::vector<std::string> valueDevices = allResolver.getSelectedDevices();
        if (valueDevices.size() != 1) {
            detail::raiseMergedChannels(detail::kMergedValueOverDevices, channel, attributeId, &parentForm);
        }
        childForm = allResolver.getDeviceChannelNamesString(valueDevices.front().c_str());
        if (!detail::sameDevice(valueDevices.front(), devices.front())) {
            detail::raiseMergedChannels(detail::kMergedValueOtherDevice, channel, attributeId, &parentForm);
        }
    }
    const std::string childValue = toLocale(childForm);
    accessor.set(library, handler, *selectors.channels, children, channelName, attributeId,
                 childValue.c_str());
}

}  // namespace zel
