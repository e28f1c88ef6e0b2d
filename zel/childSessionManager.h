// The child sessions of an independent-channels session: one per channel, opened through
// the public library one after another on the calling thread, kept in opening order and
// closed again. Each open child is owned by an AutoSession, so no recorded child is left
// open whatever ends the manager.
//
// The driver and engine tables are template parameters (the run-time bound tables in the
// product, fakes in tests).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "abi/text_cut.h"
#include "ivi/ivitypes.h"
#include "qvslid/driverSetup/childOptionStrings.h"
#include "qvslid/utilities/textUtilities.h"
#include "support/sync/cancellation.h"
#include "zel/childSessionOptions.h"
#include "zel/dispatchTargets.h"

namespace zel {

namespace detail {

// Raises a child's status at the child-session site, naming the device; the elaboration
// is in the caller's locale encoding.
[[noreturn]] void raiseChildSessionStatus(ViStatus status, const std::string& deviceName,
                                          const char* elaboration);

}  // namespace detail

// Reads the calling thread's error information (session 0), where a failed open leaves it.
template <typename IviLib>
std::string readThreadErrorText(const IviLib& ivi) noexcept {
    char elaboration[1024] = {};
    ViStatus primary = 0;
    const qvapal::CancellationDeferred deferred;
    try {
        (void)ivi.Ivi_GetErrorInfo(0, &primary, nullptr, elaboration);
    } catch (...) {
        elaboration[0] = '\0';
    }
    qvtextcut::dropCharacterCutByWriter(elaboration, sizeof elaboration, IVI_MAX_MESSAGE_BUF_SIZE - 1);
    return elaboration;
}

// Every status other than 0 fails the child's open (a warning as well as an error).
template <typename IviLib>
void checkChildOpenStatus(const IviLib& ivi, const ChildSessionInfo& child, ViStatus status) {
    if (status != 0) {
        detail::raiseChildSessionStatus(status, child.deviceName, readThreadErrorText(ivi).c_str());
    }
}

// Owner of one child handle: closes it when destroyed. Movable; a move leaves 0 behind.
template <typename Lib, typename IviLib>
class AutoSession {
  public:
    AutoSession(const Lib& library, const IviLib& ivi, ViSession handle, std::string deviceName)
        : library_(&library), ivi_(&ivi), handle_(handle), deviceName_(std::move(deviceName)) {}
    AutoSession(AutoSession&& other) noexcept
        : library_(other.library_),
          ivi_(other.ivi_),
          handle_(std::exchange(other.handle_, 0)),
          deviceName_(std::move(other.deviceName_)) {}
    AutoSession& operator=(AutoSession&& other) noexcept {
        if (this != &other) {
            closeQuietly();
            library_ = other.library_;
            ivi_ = other.ivi_;
            handle_ = std::exchange(other.handle_, 0);
            deviceName_ = std::move(other.deviceName_);
        }
        return *this;
    }
    AutoSession(const AutoSession&) = delete;
    AutoSession& operator=(const AutoSession&) = delete;
    ~AutoSession() { closeQuietly(); }

    ViSession handle() const noexcept { return handle_; }
    ViSession* handleAddress() noexcept { return &handle_; }
    const std::string& deviceName() const noexcept { return deviceName_; }

    // Closes the child: the parent's automatic close is switched off first so that the
    // child does not try to close its parent. Gives the first non-zero status of the two
    // calls; the handle is 0 afterwards either way.
    ViStatus close() noexcept {
        if (handle_ == 0) {
            return 0;
        }
        const ViSession handle = std::exchange(handle_, 0);
        // A close runs from destructors too, where a cancellation's unwinding would end the
        // process; the child is closed whole and the cancellation waits for the next call.
        const qvapal::CancellationDeferred deferred;
        ViStatus disabled = 0;
        ViStatus closed = 0;
        try {
            disabled = library_->qvAmpora_DisableParentSessionAutoClose(handle);
        } catch (...) {
            disabled = static_cast<ViStatus>(0xBFFA0000u);
        }
        try {
            // The run-time bound table reaches the public close through its graphical-host
            // form; without a description buffer it is the plain close.
            closed = library_->Gx_qvAmpora_close(handle, 0, nullptr);
        } catch (...) {
            closed = static_cast<ViStatus>(0xBFFA0000u);
        }
        return disabled != 0 ? disabled : closed;
    }
    void closeQuietly() noexcept { (void)close(); }

  private:
    const Lib* library_;
    const IviLib* ivi_;
    ViSession handle_;
    std::string deviceName_;
};

class ChildSessionManagerInterface {
  public:
    virtual ~ChildSessionManagerInterface() = default;
    // The records of the open children, in opening order.
    virtual ChildIterator begin() const = 0;
    virtual ChildIterator end() const = 0;
    // Opens every child description in order; expects no open child.
    virtual void open(bool reset) = 0;
    // Closes every open child, last to first; raises the first failure met.
    virtual void closeAll() = 0;
};

// Opens one session: the public library's InitializeWithChannels with the arguments as
// they are.
struct InitializeWithChannelsOpener {
    template <typename Lib>
    ViStatus operator()(const Lib& library, const char* resourceName, const char* channels, ViBoolean reset,
                        const char* optionString, ViSession* handle) const {
        return library.qvAmpora_InitializeWithChannels(resourceName, channels, reset, optionString, handle);
    }
};

template <typename Lib, typename IviLib, typename Opener = InitializeWithChannelsOpener>
class ChildSessionManager : public ChildSessionManagerInterface {
  public:
    using Child = AutoSession<Lib, IviLib>;

    ChildSessionManager(const Lib& library, const IviLib& ivi, ChildSessions specifications)
        : library_(library), ivi_(ivi), specifications_(std::move(specifications)) {}
    ChildSessionManager(const ChildSessionManager&) = delete;
    ChildSessionManager& operator=(const ChildSessionManager&) = delete;
    ~ChildSessionManager() override { closeInOpeningOrder(children_.size()); }

    ChildIterator begin() const override { return records_.begin(); }
    ChildIterator end() const override { return records_.end(); }

    void open(bool reset) override {
        for (const ChildSessionInfo& entry : specifications_) {
            const std::string options = toLocale(entry.optionString);
            const std::string channel = toLocale(entry.channelName);
            const std::string device = toLocale(entry.deviceName);
            Child child(library_, ivi_, 0, entry.deviceName);
            ViSession handle = 0;
            const ViStatus status = opener_(library_, device.c_str(), channel.c_str(),
                                            reset ? VI_TRUE : VI_FALSE, options.c_str(), &handle);
            if (status != 0) {
                // A warning leaves an open session behind: it is closed once the error text
                // has been read. After an error the handle means nothing and is not touched.
                Child opened(library_, ivi_, status > 0 ? handle : 0, entry.deviceName);
                checkChildOpenStatus(ivi_, entry, status);
            }
            *child.handleAddress() = handle;
            ChildSessionInfo record{handle, entry.deviceName, entry.channelName, entry.optionString};
            // The two lists always have the same length: when the second cannot grow, the
            // record goes again and the child, still held here, is closed.
            records_.push_back(std::move(record));
            try {
                children_.push_back(std::move(child));
            } catch (...) {
                records_.pop_back();
                throw;
            }
        }
    }

    void closeAll() override {
        ViStatus failure = 0;
        std::string failedDevice;
        std::string elaboration;
        size_t stillOpen = 0;
        for (size_t i = children_.size(); i > 0; --i) {
            Child& child = children_[i - 1];
            const ViStatus status = child.close();
            if (status == 0) {
                continue;
            }
            // An error outweighs any warning: a child that warned is closed, so the others go
            // on closing as before, and one of them may yet fail. Its text is read at once,
            // before a later close clears the thread's error information.
            if (failure == 0 || (failure > 0 && status < 0)) {
                failure = status;
                failedDevice = child.deviceName();
                elaboration = readThreadErrorText(ivi_);
            }
            if (status < 0) {
                stillOpen = i - 1;
                break;
            }
        }
        // Whatever failed, the children before it are closed too, first to last.
        closeInOpeningOrder(stillOpen);
        children_.clear();
        records_.clear();
        if (failure != 0) {
            detail::raiseChildSessionStatus(failure, failedDevice, elaboration.c_str());
        }
    }

  private:
    void closeInOpeningOrder(size_t count) noexcept {
        for (size_t i = 0; i < count && i < children_.size(); ++i) {
            children_[i].closeQuietly();
        }
    }

    const Lib& library_;
    const IviLib& ivi_;
    Opener opener_;
    ChildSessions specifications_;
    std::deque<Child> children_;
    ChildSessions records_;
};

// One child description per channel: devices in the given order, each device's channels in the
// order of its channel list, each with the device's option string and the parent tags.
// `channelLists` holds one channel list (pointer-like to qvslid::iRepCapInfo) per device.
template <typename ChannelLists>
ChildSessions buildChildSpecs(const std::vector<std::string>& deviceNames, const ChannelLists& channelLists,
                              ViSession parentHandle, const std::string& resourceName,
                              const std::string& optionString) {
    const size_t devices = std::min(deviceNames.size(), static_cast<size_t>(channelLists.size()));
    ChildSessions specs;
    // The DriverSetup is read once for all devices, not once per device. Devices with the
    // same option string (all of them, unless the DriverSetup has a group per device) get
    // the same child option string, made once.
    DeviceOptionStrings deviceOptions(optionString.c_str());
    std::string previousDeviceOptions;
    std::string options;
    for (size_t d = 0; d < devices; ++d) {
        const std::string& forDevice = deviceOptions.forDevice(deviceNames[d].c_str());
        if (d == 0 || forDevice != previousDeviceOptions) {
            options = childOptionString(forDevice, resourceName, parentHandle);
            previousDeviceOptions = forDevice;
        }
        const auto& channels = *channelLists[d];
        const uint32_t count = channels.getCount();
        for (uint32_t i = 0; i < count && count != 0xFFFFFFFFu; ++i) {
            specs.push_back({0, deviceNames[d], channels.getName(i), options});
        }
    }
    return specs;
}

// A manager whose children are all open, or the first failure (the children opened before
// it closed again). `reset` is the caller's ViBoolean: only VI_TRUE resets.
template <typename Lib, typename IviLib, typename ChannelLists>
std::unique_ptr<ChildSessionManagerInterface> createChildSessionManager(
    const Lib& library, const IviLib& ivi, const std::vector<std::string>& deviceNames,
    const ChannelLists& channelLists, ViSession parentHandle, const std::string& resourceName,
    const std::string& optionString, ViBoolean reset) {
    auto manager = std::make_unique<ChildSessionManager<Lib, IviLib>>(
        library, ivi, buildChildSpecs(deviceNames, channelLists, parentHandle, resourceName, optionString));
    manager->open(reset == VI_TRUE);
    return manager;
}

}  // namespace zel
