// The records of child sessions and of the children one call addresses.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ivi/ivitypes.h"
#include "support/json_report.h"

namespace zel {

// One child session of an independent-channels session. With handle 0 it describes a
// child still to be opened.
struct ChildSessionInfo {
    ViSession handle = 0;
    std::string deviceName;   // UTF-8, spelled as in the session's device list
    std::string channelName;  // UTF-8, the child's one channel (or a device's channel list)
    std::string optionString;
};

// One child addressed by one call.
struct DispatchTarget {
    ViSession handle = 0;
    std::string deviceName;   // names the target in error reports
    std::string channelText;  // "" addresses the child as a whole
    std::string channelName;  // the channel as the session names it ("Dev/0"); "" for a device's child
};

// A deque, filled one child at a time as the children open: it grows in small blocks. A
// first request for one block large enough for every child would make the C library's
// allocator merge all the small blocks that the closing of earlier children left free,
// and every child opened after it would then carve its many small objects out of the
// merged memory, which costs far more than reusing them.
using ChildSessions = std::deque<ChildSessionInfo>;
using ChildIterator = ChildSessions::const_iterator;
using DispatchTargets = std::vector<DispatchTarget>;
using TargetIterator = DispatchTargets::const_iterator;

// Names the target in a report: its device and, when it has one, its channel text.
qverr::ElaborationWriter& addDeviceChannelContext(qverr::ElaborationWriter& out,
                                                  const DispatchTarget& target);

// What a call does to the channels it reaches: one that changes them (a configuration, a write,
// a start, a wait, which takes the event it finds) or one that only asks (a read, a fetch, a
// query, a measurement). A call whose threads did not all start tells the user what to set again
// after the first, and only which channels answered after the second.
enum class CallEffect { changes, asks };

// The description of a call on `targets` whose threads the system did not all start: the
// system's reason (`refusal`) and the target whose thread it refused, then the channels in the
// session's channel-list spelling ("Dev/0-3"): those the call did not reach (no thread started
// for them: "Not changed", or "Not asked" for a call that asks), those that failed by themselves
// with their codes, those stopped before they answered, and those the call reached ("Changed",
// or "Answered"). `answers` holds one answer per target, for the first `started` ones. Where
// every channel would not fit, a part gives its count and its first channels.
std::string describeThreadsNotStarted(const std::system_error& refusal, size_t started,
                                      const std::vector<std::optional<int>>& answers,
                                      const DispatchTargets& targets, CallEffect effect);

// Raises 0xBFFA0000 with that description.
[[noreturn]] void raiseThreadsNotStarted(const std::system_error& refusal, size_t started,
                                         const std::vector<std::optional<int>>& answers,
                                         const DispatchTargets& targets, CallEffect effect);

}  // namespace zel
