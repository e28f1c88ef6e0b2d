// Turns the children's statuses of one call into the parent's result: the first error in
// target order is raised again for the parent with the child's own code and text, its
// device (and channel) named; a warning moves from the children to the parent session.
//
// The engine and driver tables are template parameters (the run-time bound tables in the
// product, fakes in tests); the interface does not depend on them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "abi/text_cut.h"
#include "ivi/ivitypes.h"
#include "support/sync/cancellation.h"
#include "zel/dispatchTargets.h"

namespace zel {

constexpr ViAttr kAttrPrimaryError = 1050101;
constexpr ViAttr kAttrResourceDescriptor = 1050304;

template <typename TargetIt, typename StatusIt, typename ChildIt>
class DispatchStatusesHandlerInterface {
  public:
    virtual ~DispatchStatusesHandlerInterface() = default;
    // List forms: one status per target, in target order.
    virtual void handleErrorsAndWarnings(StatusIt firstStatus, StatusIt lastStatus, TargetIt firstTarget,
                                         TargetIt lastTarget, bool channelContext) const = 0;
    virtual void handleErrors(StatusIt firstStatus, StatusIt lastStatus, TargetIt firstTarget, TargetIt lastTarget,
                              bool channelContext) const = 0;
    // Single-child forms.
    virtual void handleErrorsAndWarnings(ViStatus status, ViSession child, bool channelContext) const = 0;
    virtual void handleErrors(ViStatus status, ViSession child, bool channelContext) const = 0;
    // Child-list forms: one status standing for all the given children.
    virtual void handleErrorsAndWarnings(ViStatus status, ChildIt firstChild, ChildIt lastChild,
                                         bool channelContext) const = 0;
    virtual void handleErrors(ViStatus status, ChildIt firstChild, ChildIt lastChild, bool channelContext) const = 0;
    // Drops, unread, what the targets' parts of a call recorded when the call ends before their
    // statuses are handled (see runParts). The engine keeps an error recorded on a child in place
    // of any later one until it is read: the child's next failure would be described by it.
    virtual void forget(TargetIt firstTarget, TargetIt lastTarget) const noexcept = 0;
};

using Statuses = std::vector<ViStatus>;
using ChildHandles = std::vector<ViSession>;
using StatusesHandlerInterface =
    DispatchStatusesHandlerInterface<TargetIterator, Statuses::const_iterator, ChildHandles::const_iterator>;

// Runs the parts of a call on `targets` (`run` returns their statuses, for `handler` to handle).
// A run that leaves otherwise (the caller's cancellation while it waits for its parts, threads the
// system did not all start, a part that raised) leaves what its finished parts recorded on their
// children unread: that goes with it, so the next call on those children is described as itself.
template <typename Run>
Statuses runParts(const StatusesHandlerInterface& handler, const DispatchTargets& targets, Run&& run) {
    try {
        return run();
    } catch (...) {
        // A cancellation's unwinding passes here as well (a catch of it by type would bind a
        // reference to no object), and goes on.
        handler.forget(targets.cbegin(), targets.cend());
        throw;
    }
}

namespace detail {

// Raise sites of the handler; both raise in every case.
[[noreturn]] void raiseMergedStatus(ViStatus merged);
// The device item is left out when the text is empty.
[[noreturn]] void raiseChildStatus(ViStatus code, const std::string& deviceText, const std::string& elaboration);
std::string localeToUtf8(const char* text);

}  // namespace detail

// The child's resource name (UTF-8), "" when it cannot be read.
template <typename IviLib, typename Lib>
std::string childResourceName(const IviLib& ivi, const Lib& library, ViSession child);
// The name of the child's first channel (UTF-8), "" when it cannot be read.
template <typename IviLib, typename Lib>
std::string childChannelName(const IviLib& ivi, const Lib& library, ViSession child);
// The session's pending warning, or 0.
template <typename IviLib>
ViStatus warningFromPrimaryError(const IviLib& ivi, ViSession session) {
    ViInt32 value = 0;
    (void)ivi.Ivi_GetAttributeViInt32(session, nullptr, kAttrPrimaryError, 0, &value);
    return value > 0 ? value : 0;
}

template <typename IviLib, typename Lib, typename TargetIt = TargetIterator,
          typename StatusIt = Statuses::const_iterator, typename ChildIt = ChildHandles::const_iterator>
class DispatchStatusesHandler : public DispatchStatusesHandlerInterface<TargetIt, StatusIt, ChildIt> {
  public:
    DispatchStatusesHandler(const IviLib& ivi, const Lib& library, ViSession parent)
        : ivi_(ivi), library_(library), parent_(parent) {}

    void handleErrorsAndWarnings(StatusIt firstStatus, StatusIt lastStatus, TargetIt firstTarget, TargetIt lastTarget,
                                 bool channelContext) const override {
        handleList(firstStatus, lastStatus, firstTarget, lastTarget, channelContext, true);
    }
    void handleErrors(StatusIt firstStatus, StatusIt lastStatus, TargetIt firstTarget, TargetIt lastTarget,
                      bool channelContext) const override {
        handleList(firstStatus, lastStatus, firstTarget, lastTarget, channelContext, false);
    }
    void handleErrorsAndWarnings(ViStatus status, ViSession child, bool channelContext) const override {
        const ViSession children[1] = {child};
        handleChildren(status, children, children + 1, channelContext, true);
    }
    void handleErrors(ViStatus status, ViSession child, bool channelContext) const override {
        const ViSession children[1] = {child};
        handleChildren(status, children, children + 1, channelContext, false);
    }
    void handleErrorsAndWarnings(ViStatus status, ChildIt firstChild, ChildIt lastChild,
                                 bool channelContext) const override {
        handleChildren(status, firstChild, lastChild, channelContext, true);
    }
    void handleErrors(ViStatus status, ChildIt firstChild, ChildIt lastChild, bool channelContext) const override {
        handleChildren(status, firstChild, lastChild, channelContext, false);
    }

    void forget(TargetIt firstTarget, TargetIt lastTarget) const noexcept override {
        // Left while a cancellation unwinds too: nothing here may act on it.
        const qvapal::CancellationDeferred deferred;
        for (TargetIt t = firstTarget; t != lastTarget; ++t) {
            (void)ivi_.Ivi_ClearErrorInfo(t->handle);
        }
    }

    // Raises the error of the first child, in the given order, whose error information
    // holds an error; the children after it are cleared.
    template <typename It>
    [[noreturn]] void throwChildError(It firstChild, It lastChild, ViStatus merged, bool channelContext) const {
        for (It c = firstChild; c != lastChild; ++c) {
            ViStatus primary = 0;
            char elaboration[1024] = {};
            if (ivi_.Ivi_GetErrorInfo(*c, &primary, nullptr, elaboration) < 0) {
                clear(c, lastChild);
                detail::raiseMergedStatus(merged);
            }
            // The engine cuts an elaboration to its message size by bytes; a character split
            // there would make the whole text undecodable.
            qvtextcut::dropCharacterCutByWriter(elaboration, sizeof elaboration,
                                                IVI_MAX_MESSAGE_BUF_SIZE - 1);
            if (primary < 0) {
                clear(std::next(c), lastChild);
                // One child's call failed with `merged`: information of another code is older
                // than the call (see handleList) and its text not the call's.
                if (primary != merged && merged < 0 && std::next(firstChild) == lastChild) {
                    raiseFor(*c, merged, "", channelContext);
                }
                raiseFor(*c, primary, elaboration, channelContext);
            }
        }
        detail::raiseMergedStatus(merged);
    }

  private:
    void handleList(StatusIt firstStatus, StatusIt lastStatus, TargetIt firstTarget, TargetIt lastTarget,
                    bool channelContext, bool storeWarning) const {
        ViStatus merged = 0;
        StatusIt blamed = lastStatus;
        for (StatusIt s = firstStatus; s != lastStatus; ++s) {
            if (*s < 0 && merged >= 0) {
                merged = *s;
                blamed = s;
            } else if (*s > 0 && merged == 0) {
                merged = *s;
            }
        }
        if (merged == 0) {
            return;
        }
        std::vector<ViSession> others;
        ViSession blamedChild = 0;
        TargetIt t = firstTarget;
        for (StatusIt s = firstStatus; s != lastStatus && t != lastTarget; ++s, ++t) {
            if (s == blamed) {
                blamedChild = t->handle;
            } else if (*s != 0) {
                others.push_back(t->handle);
            }
        }
        if (merged < 0) {
            // The child whose own call failed is blamed, never one that merely holds
            // older error information; every other child that reported something is
            // cleared so that nothing stale stays behind.
            ViStatus primary = 0;
            char elaboration[1024] = {};
            const bool read = ivi_.Ivi_GetErrorInfo(blamedChild, &primary, nullptr, elaboration) >= 0;
            qvtextcut::dropCharacterCutByWriter(elaboration, sizeof elaboration,
                                                IVI_MAX_MESSAGE_BUF_SIZE - 1);
            for (ViSession other : others) {
                if (other != blamedChild) {
                    (void)ivi_.Ivi_ClearErrorInfo(other);
                }
            }
            if (!read) {
                (void)ivi_.Ivi_ClearErrorInfo(blamedChild);
                detail::raiseMergedStatus(merged);
            }
            // Information of another code than the call's status is older than the call: a
            // call another thread was in when the process forked left it, in the child, where
            // nothing takes it any more. The call's own status is raised, without that text.
            if (primary < 0 && primary != *blamed) {
                raiseFor(blamedChild, *blamed, "", channelContext);
            }
            raiseFor(blamedChild, primary < 0 ? primary : *blamed, elaboration, channelContext);
        }
        for (ViSession other : others) {
            (void)ivi_.Ivi_ClearErrorInfo(other);
        }
        if (storeWarning) {
            (void)ivi_.Ivi_SetErrorInfo(parent_, VI_FALSE, merged, 0, nullptr);
        }
    }

    template <typename It>
    void handleChildren(ViStatus status, It firstChild, It lastChild, bool channelContext, bool storeWarning) const {
        if (status < 0) {
            throwChildError(firstChild, lastChild, status, channelContext);
        }
        if (status > 0) {
            clear(firstChild, lastChild);
            if (storeWarning) {
                (void)ivi_.Ivi_SetErrorInfo(parent_, VI_FALSE, status, 0, nullptr);
            }
        }
    }

    template <typename It>
    void clear(It first, It last) const {
        for (It c = first; c != last; ++c) {
            (void)ivi_.Ivi_ClearErrorInfo(*c);
        }
    }

    [[noreturn]] void raiseFor(ViSession child, ViStatus code, const char* elaboration, bool channelContext) const {
        const std::string text = detail::localeToUtf8(elaboration);
        std::string device;
        if (child != 0) {
            device = childResourceName(ivi_, library_, child);
            // An elaboration that names the device already needs no device item.
            if (!device.empty() && text.find(device) != std::string::npos) {
                device.clear();
            } else if (!device.empty() && channelContext) {
                const std::string channel = childChannelName(ivi_, library_, child);
                if (!channel.empty()) {
                    device += "/" + channel;
                }
            }
        }
        detail::raiseChildStatus(code, device, text);
    }

    const IviLib& ivi_;
    const Lib& library_;
    const ViSession parent_;
};

template <typename IviLib, typename Lib>
std::string childResourceName(const IviLib& ivi, const Lib& library, ViSession child) {
    char buffer[256] = {};
    if (library.qvAmpora_GetAttributeViString(child, "", kAttrResourceDescriptor, 256, buffer) < 0) {
        (void)ivi.Ivi_ClearErrorInfo(child);
        buffer[0] = '\0';
    }
    qvtextcut::dropCharacterCutByWriter(buffer, sizeof buffer, sizeof buffer - 1);
    return detail::localeToUtf8(buffer);
}

template <typename IviLib, typename Lib>
std::string childChannelName(const IviLib& ivi, const Lib& library, ViSession child) {
    char buffer[256] = {};
    if (library.qvAmpora_GetChannelName(child, 1, 256, buffer) < 0) {
        (void)ivi.Ivi_ClearErrorInfo(child);
        buffer[0] = '\0';
    }
    qvtextcut::dropCharacterCutByWriter(buffer, sizeof buffer, sizeof buffer - 1);
    return detail::localeToUtf8(buffer);
}

}  // namespace zel
