// The channel view of an independent-channels session: fully qualified channel names
// ("device/channel"), the resolver that turns a caller's channel text into the selected
// devices and channels, and the list of the session's channel names by position.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ivi/ivitypes.h"
#include "qvslid/FullyQualifiedChannelParser.h"
#include "support/exception.h"

namespace zel {

// The device name, "/" and the channel name, nothing trimmed.
std::string makeFullyQualifiedChannelName(const std::string& deviceName, const std::string& channelName);

// The parent form of a child's channel list: the device name and "/" before every item of
// a non-empty list; items are not trimmed.
std::string qualifyChannelList(const std::string& deviceName, const std::string& childList);

class RepCapResolverInterface {
  public:
    virtual ~RepCapResolverInterface() = default;
    // Makes the resolver hold the selection of the UTF-8 text ("" or null: everything).
    virtual void resolve(const char* channelText) = 0;
    // The queries read the selection of the last resolve.
    virtual std::vector<std::string> getSelectedDevices() const = 0;
    virtual std::string getDeviceChannelNamesString(const char* deviceName) const = 0;
    virtual std::vector<std::string> getDeviceChannelNames(const char* deviceName) const = 0;
    virtual std::vector<std::string> getFullyQualifiedNames() const = 0;
    virtual std::string getFullyQualifiedNamesString() const = 0;
    virtual bool isDeviceSelected(const char* deviceName) const = 0;
};

namespace detail {

// Raises a negative status, unless another exception is already leaving: then the status
// is dropped so that it cannot end the process.
void raiseIfError(qverr::Status& status);
std::vector<std::string> toStrings(const qvslid::StringList& list);

}  // namespace detail

// The parser is a parameter so that a test can watch how often it parses.
template <typename Parser>
class BasicFullyQualifiedChannelResolver : public RepCapResolverInterface {
  public:
    // The channel lists are borrowed and must outlive the resolver.
    BasicFullyQualifiedChannelResolver(const std::vector<qvslid::DeviceDescription>& devices,
                                       qverr::Status& status)
        : parser_(devices.data(), devices.size(), status) {
        // The table is the session's channels: a device it lacks is a channel the session lacks.
        parser_.refuseUnknownDevicesAsChannels();
    }
    BasicFullyQualifiedChannelResolver(const BasicFullyQualifiedChannelResolver&) = delete;
    BasicFullyQualifiedChannelResolver& operator=(const BasicFullyQualifiedChannelResolver&) = delete;

    void resolve(const char* channelText) override {
        const std::string text = channelText != nullptr ? channelText : "";
        // Repeated calls on the same channels are the common case: the parser still holds
        // that selection.
        if (remembered_ && text == rememberedText_) {
            return;
        }
        remembered_ = false;
        rememberedText_.clear();
        qverr::Status status;
        parser_.parse(text.c_str(), true, status);
        detail::raiseIfError(status);
        if (status.isError()) {
            return;  // dropped while another exception leaves; nothing is remembered
        }
        rememberedText_ = text;
        remembered_ = true;
    }
    std::vector<std::string> getSelectedDevices() const override {
        qvslid::StringList out;
        qverr::Status status;
        parser_.getSelectedDevices(out, status);
        detail::raiseIfError(status);
        return detail::toStrings(out);
    }
    std::string getDeviceChannelNamesString(const char* deviceName) const override {
        qvhtl::BasicString out;
        qverr::Status status;
        parser_.getDeviceChannelNamesString(deviceName, out, status);
        detail::raiseIfError(status);
        return out.c_str();
    }
    std::vector<std::string> getDeviceChannelNames(const char* deviceName) const override {
        qvslid::StringList out;
        qverr::Status status;
        parser_.getDeviceChannelNames(deviceName, out, status);
        detail::raiseIfError(status);
        return detail::toStrings(out);
    }
    std::vector<std::string> getFullyQualifiedNames() const override {
        qvslid::StringList out;
        qverr::Status status;
        parser_.getFullyQualifiedNames(out, status);
        detail::raiseIfError(status);
        return detail::toStrings(out);
    }
    std::string getFullyQualifiedNamesString() const override {
        qvhtl::BasicString out;
        qverr::Status status;
        parser_.getFullyQualifiedNamesString(out, status);
        detail::raiseIfError(status);
        return out.c_str();
    }
    bool isDeviceSelected(const char* deviceName) const override {
        const std::string name = deviceName != nullptr ? deviceName : "";
        for (const std::string& device : getSelectedDevices()) {
            if (device == name) {
                return true;
            }
        }
        return false;
    }

  private:
    Parser parser_;
    bool remembered_ = false;
    std::string rememberedText_;
};

using FullyQualifiedChannelResolver = BasicFullyQualifiedChannelResolver<qvslid::FullyQualifiedChannelParser>;

// Device i is paired with channel list i. The lists are borrowed (see above). Raises the
// parser's status when the table cannot be built.
template <typename Parser = qvslid::FullyQualifiedChannelParser>
std::unique_ptr<BasicFullyQualifiedChannelResolver<Parser>> makeFullyQualifiedChannelResolver(
    const std::vector<std::string>& deviceNames,
    const std::vector<const qvslid::iRepCapInfo*>& channelLists) {
    std::vector<qvslid::DeviceDescription> devices;
    devices.reserve(channelLists.size());
    for (size_t i = 0; i < channelLists.size() && i < deviceNames.size(); ++i) {
        devices.push_back({deviceNames[i].c_str(), channelLists[i]});
    }
    qverr::Status status;
    auto resolver = std::make_unique<BasicFullyQualifiedChannelResolver<Parser>>(devices, status);
    detail::raiseIfError(status);
    return resolver;
}

// The session's channel names by position, filled once when the session is opened.
class ChannelNameGetterInterface {
  public:
    virtual ~ChannelNameGetterInterface() = default;
    virtual uint32_t getChannelCount() const = 0;
    virtual std::string getChannelName(int32_t index) const = 0;
    virtual std::string getChannelNames(const char* indexList) const = 0;
};

class ChannelNameGetter : public ChannelNameGetterInterface {
  public:
    explicit ChannelNameGetter(std::vector<std::string> fullyQualifiedNames)
        : names_(std::move(fullyQualifiedNames)) {}
    ChannelNameGetter(const ChannelNameGetter&) = delete;
    ChannelNameGetter& operator=(const ChannelNameGetter&) = delete;

    uint32_t getChannelCount() const override { return static_cast<uint32_t>(names_.size()); }
    // 1-based.
    std::string getChannelName(int32_t index) const override;
    // A 0-based index list ("0,2-3") gives the names joined with ",".
    std::string getChannelNames(const char* indexList) const override;

  private:
    std::vector<std::string> names_;
};

// The parent's GetChannelName and GetChannelNameFromString under the IVI buffer
// convention, in the caller's locale encoding.
ViInt32 copyChannelName(const ChannelNameGetterInterface& getter, ViInt32 index, ViInt32 bufferSize,
                        ViChar* buffer);
ViInt32 copyChannelNamesFromString(const ChannelNameGetterInterface& getter, const char* indexList,
                                   ViInt32 bufferSize, ViChar* buffer);
// The parent's channel count attribute: no channel name may be given.
void getChannelCountAttribute(const ChannelNameGetterInterface& getter, const char* channelName,
                              ViInt32* value);

}  // namespace zel
