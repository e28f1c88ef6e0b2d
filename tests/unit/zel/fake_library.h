// In-process fakes of the IVI engine's error information and of the public driver
// library, with child sessions scripted per device and channel: statuses per function,
// attribute values, a latency per call and a log of every call with its thread.
//
// Both fakes have the shape of the run-time bound tables (const call entries named after
// the functions), so the framework's templates take them where they take the real tables.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ivi/ivitypes.h"

namespace zeltest {

// As a signed 32-bit status this has the top bit set and is negative, so each `status < 0` test
// takes it as an error. It also answers an attribute id or channel index the fakes do not serve.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViAttr kAttrPrimaryError = 1050101;
constexpr ViAttr kAttrChannelCount = 1050203;
// Reads of this attribute fall back to the device the session was opened on; see readString.
constexpr ViAttr kAttrResourceDescriptor = 1050304;

// Error information per engine session handle (0 is the calling thread's, shared here).
class FakeIvi {
  public:
    // A primary of 0 means that nothing is held, which is also what a handle without an entry
    // reads as.
    struct Info {
        ViStatus primary = 0;
        ViStatus secondary = 0;
        std::string elaboration;
    };

    // Reading consumes: a successful call erases the entry, so a second read of the same handle
    // gives status 0 and empty text. A handle marked by failReadingErrorInfo returns before any
    // output is written and keeps its entry.
    ViStatus Ivi_GetErrorInfo(ViSession vi, ViStatus* primary, ViStatus* secondary,
                              ViChar* elaboration) const {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back({"Ivi_GetErrorInfo", vi});
        if (failRead_.count(vi) != 0) {
            return kInvalidSession;
        }
        // Looked up with count first, so a handle without information reads as zeros and empty
        // text instead of failing.
        const Info info = infos_.count(vi) != 0 ? infos_[vi] : Info{};
        if (primary != nullptr) {
            *primary = info.primary;
        }
        if (secondary != nullptr) {
            *secondary = info.secondary;
        }
        if (elaboration != nullptr) {
            // strncpy pads with zeros up to 1023 bytes, so the caller's buffer must hold 1024
            // bytes however short the text is.
            std::strncpy(elaboration, info.elaboration.c_str(), 1023);
            elaboration[1023] = '\0';
        }
        infos_.erase(vi);  // the engine hands its information out once
        return 0;
    }
    ViStatus Ivi_ClearErrorInfo(ViSession vi) const {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back({"Ivi_ClearErrorInfo", vi});
        infos_.erase(vi);
        return 0;
    }
    // Without override an error already held stays, and a warning gives way to an error.
    ViStatus Ivi_SetErrorInfo(ViSession vi, ViBoolean overrideInfo, ViStatus primary, ViStatus secondary,
                              ViConstString elaboration) const {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back({"Ivi_SetErrorInfo", vi});
        // operator[] makes an empty entry with primary 0 for a handle not seen before, so the
        // first information set on a handle is taken.
        Info& held = infos_[vi];
        // Without override: held 5 and new -3 takes -3; held -3 and new -4 keeps -3; held 5 and
        // new 7 keeps 5.
        const bool take = overrideInfo != VI_FALSE || held.primary == 0 || (held.primary > 0 && primary < 0);
        if (take) {
            held = Info{primary, secondary, elaboration != nullptr ? elaboration : ""};
        }
        return 0;
    }
    // Looks at the primary status without consuming the entry, unlike Ivi_GetErrorInfo. The
    // channel and the options are ignored.
    ViStatus Ivi_GetAttributeViInt32(ViSession vi, ViConstString, ViAttr attribute, ViInt32,
                                     ViInt32* value) const {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back({"Ivi_GetAttributeViInt32", vi});
        if (attribute != kAttrPrimaryError || value == nullptr) {
            return kInvalidSession;
        }
        *value = infos_.count(vi) != 0 ? infos_[vi].primary : 0;
        return 0;
    }

    // Test control.
    void setInfo(ViSession vi, ViStatus primary, const std::string& elaboration) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces whatever is held, even an error by a warning, and is not logged, so calls()
        // shows just what was called through the Ivi_ entries.
        infos_[vi] = Info{primary, 0, elaboration};
    }
    // Neither consumes nor logs. An entry whose primary is 0 counts as no information.
    bool hasInfo(ViSession vi) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos_.count(vi) != 0 && infos_[vi].primary != 0;
    }
    Info info(ViSession vi) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos_.count(vi) != 0 ? infos_[vi] : Info{};
    }
    // Stays in force for the life of the fake. Only Ivi_GetErrorInfo is affected; the other
    // entries and info() still work for the handle.
    void failReadingErrorInfo(ViSession vi) {
        std::lock_guard<std::mutex> lock(mutex_);
        failRead_[vi] = true;
    }
    std::vector<std::pair<std::string, ViSession>> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

  private:
    // The entries are const like those of the real tables, yet they log and change state, so the
    // mutex, the information and the log are mutable.
    mutable std::mutex mutex_;
    mutable std::map<ViSession, Info> infos_;
    std::map<ViSession, bool> failRead_;
    mutable std::vector<std::pair<std::string, ViSession>> log_;
};

// What one child session answers. Attribute values are keyed by attribute id.
struct ChildScript {
    std::string device;
    std::string channel;
    std::chrono::microseconds latency{0};
    // Keyed by the exact name the entry hands to enter, so a plain read and its WithOptions form
    // are scripted apart. Negative statuses are errors, positive ones warnings. The open does not
    // look here; its status comes from failOpen.
    std::map<std::string, ViStatus> statuses;  // function name -> status returned (default 0)
    std::string elaboration;                   // error text left behind by a failing call
    // An id missing from these maps reads as zero, VI_FALSE or empty text, with the scripted
    // status and no error. Successful attribute writes land in the same maps.
    std::map<ViAttr, ViInt32> int32s;
    std::map<ViAttr, ViInt64> int64s;
    std::map<ViAttr, ViReal64> reals;
    // Serves both the boolean attribute reads and qvAmpora_AttributeWasSetByUser, so one id cannot
    // answer the two differently.
    std::map<ViAttr, ViBoolean> booleans;
    std::map<ViAttr, std::string> strings;
    // Also overwritten by qvAmpora_ConfigureVoltageLevel when that call does not fail.
    ViReal64 voltage = 0.0;  // what measurements report
    ViReal64 current = 0.0;
};

// The public driver library with scripted child sessions.
class FakeDriver {
  public:
    struct Call {
        std::string function;
        // 0 for an open, which is logged before a handle is given out.
        ViSession vi;
        std::string channel;  // the channel text the child received, or the opened channels
        std::thread::id thread;
        std::string text;  // a further text argument (option string, written value)
    };

    // Keeps a reference, so the FakeIvi must outlive the driver.
    explicit FakeDriver(FakeIvi& ivi) : ivi_(ivi) {}

    // A child that exists without being opened through the fake; returns its handle.
    ViSession addChild(const ChildScript& script) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes a number from the same counter as the opens, but is neither logged nor counted as
        // an open, so it does not shift the k of failOpen.
        const ViSession vi = nextHandle_++;
        children_[vi] = script;
        return vi;
    }
    // The script every session opened later on (device, channels) starts from; the open
    // fills in device and channel.
    void scriptOpen(const std::string& device, const std::string& channels, const ChildScript& script) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The line break keeps the two parts apart: device "A" with channels "BC" and device "AB"
        // with channels "C" get different keys. Scripting the same pair again replaces the earlier
        // script.
        openScripts_[device + "\n" + channels] = script;
    }
    // The k-th open from now on (1-based) returns the status; a warning still opens.
    void failOpen(int k, ViStatus status, const std::string& elaboration) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored under the absolute number of the open. After two opens, failOpen(1, ...) stores
        // key 3, and the next open counts itself to 3 before it looks the key up.
        openFailures_[opens_ + k] = {status, elaboration};
    }
    // Throws std::out_of_range for a handle never given out; a closed child is still found. The
    // reference stays valid when more children are added, but it is used outside the lock, so
    // change the script only while no call is running on another thread.
    ChildScript& child(ViSession vi) {
        std::lock_guard<std::mutex> lock(mutex_);
        return children_.at(vi);
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    std::vector<Call> calls(const std::string& function) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> out;
        for (const Call& c : log_) {
            if (c.function == function) {
                out.push_back(c);
            }
        }
        return out;
    }
    // Empties the log only; the peak, the count of opens and the children stay.
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }
    size_t openSessions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Closed children stay in children_, so they are subtracted. With three children and one
        // of them closed twice the result is 2, since a second close is not counted.
        return children_.size() - closed_;
    }
    bool isOpen(ViSession vi) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return children_.count(vi) != 0 && closedHandles_.count(vi) == 0;
    }
    // The most calls that were running at one moment.
    int peakConcurrency() const { return peak_.load(); }
    // From now on each call waits (at most two seconds) until `calls` calls have run at one
    // moment, so a test of concurrency does not depend on how busy the machine is: calls that
    // really run together all meet, calls run one after another wait in vain.
    void meetInGroupsOf(int calls) {
        // enter reads the count under this mutex. The peak never goes down, so once that many
        // calls have met, later calls pass without waiting. Set it before starting the calls that
        // are to meet.
        std::lock_guard<std::mutex> lock(meetMutex_);
        meetCount_ = calls;
    }

    // Session entries.
    ViStatus qvAmpora_InitializeWithChannels(ViConstString resourceName, ViConstString channels,
                                             ViBoolean reset, ViConstString optionString,
                                             ViSession* vi) const {
        // Held for the whole open, so the number of the open, its scripted failure and its handle
        // belong together. The open does not pass through enter: it has no latency, does not wait
        // to meet others and does not count for the peak. Setting error information below takes
        // the FakeIvi mutex inside this one; FakeIvi never calls back, so the two cannot deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string device = resourceName != nullptr ? resourceName : "";
        const std::string list = channels != nullptr ? channels : "";
        // Logged before the outcome is known, so failed opens appear too. The text reads like
        // "Dev1|noreset|options", with an empty last part for a null option string.
        log_.push_back({"qvAmpora_InitializeWithChannels", 0, list, std::this_thread::get_id(),
                        device + "|" + (reset != VI_FALSE ? "reset" : "noreset") + "|" +
                            (optionString != nullptr ? optionString : "")});
        // Failed opens count as well, which keeps the numbering of failOpen simple to predict.
        ++opens_;
        ViStatus status = 0;
        if (auto f = openFailures_.find(opens_); f != openFailures_.end()) {
            status = f->second.first;
            // Goes to handle 0, because there is no session yet that could hold it.
            ivi_.setInfo(0, status, f->second.second);
            // An error leaves `*vi` untouched and creates no child; a warning goes on and is
            // returned together with a valid handle.
            if (status < 0) {
                return status;
            }
        }
        ChildScript script = openScripts_.count(device + "\n" + list) != 0
                                 ? openScripts_[device + "\n" + list]
                                 : ChildScript{};
        // Replaces whatever device and channel the script came with, so one script can be reused
        // for several opens.
        script.device = device;
        script.channel = list;
        const ViSession handle = nextHandle_++;
        children_[handle] = script;
        if (vi != nullptr) {
            *vi = handle;
        }
        return status;
    }
    // A failing close leaves its error information on the thread (handle 0): the session
    // it belonged to is gone.
    ViStatus qvAmpora_close(ViSession vi) const {
        const ViStatus status = enter("qvAmpora_close", vi, "");
        // enter has put the information on the session's own handle; this copies the status and
        // scripted text to handle 0, for warnings as well as errors.
        if (status != 0) {
            ivi_.setInfo(0, status, script(vi).elaboration);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The child counts as closed even when the close reports a failure. The insert succeeds
        // only the first time, so closing again, which enter answers with kInvalidSession, does
        // not raise the count; a handle never given out is not counted either.
        if (children_.count(vi) != 0 && closedHandles_.insert({vi, true}).second) {
            ++closed_;
        }
        return status;
    }
    // The close the run-time bound table offers; without a description buffer it is the
    // plain close and is logged as such.
    ViStatus Gx_qvAmpora_close(ViSession vi, ViInt32, ViChar*) const { return qvAmpora_close(vi); }
    ViStatus qvAmpora_DisableParentSessionAutoClose(ViSession vi) const {
        const ViStatus status = enter("qvAmpora_DisableParentSessionAutoClose", vi, "");
        // As with the close, the information is also put on handle 0, in addition to the child's
        // own.
        if (status != 0) {
            ivi_.setInfo(0, status, script(vi).elaboration);
        }
        return status;
    }
    ViStatus qvAmpora_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize, ViChar* buffer) const {
        ViStatus status = enter("qvAmpora_GetChannelName", vi, "");
        if (status < 0) {
            return status;
        }
        const ChildScript s = script(vi);
        // The index is 1-based and a child has just one name: the channel text it was opened with,
        // returned whole even if it is a list. For channel "0", a buffer size of 0 returns 2, the
        // text plus its terminator.
        return index == 1 ? copyOut(s.channel, bufferSize, buffer) : kInvalidSession;
    }

    // Attribute entries.
    ViStatus qvAmpora_GetAttributeViInt32(ViSession vi, ViConstString ch, ViAttr id, ViInt32* value) const {
        // The member pointer picks the map of the script and the type of `value` fixes the
        // conversion; all scalar reads differ only in these and in the name they log.
        return readScalar("qvAmpora_GetAttributeViInt32", vi, ch, id, value, &ChildScript::int32s);
    }
    ViStatus qvAmpora_GetAttributeViInt64(ViSession vi, ViConstString ch, ViAttr id, ViInt64* value) const {
        return readScalar("qvAmpora_GetAttributeViInt64", vi, ch, id, value, &ChildScript::int64s);
    }
    ViStatus qvAmpora_GetAttributeViReal64(ViSession vi, ViConstString ch, ViAttr id, ViReal64* value) const {
        return readScalar("qvAmpora_GetAttributeViReal64", vi, ch, id, value, &ChildScript::reals);
    }
    ViStatus qvAmpora_GetAttributeViBoolean(ViSession vi, ViConstString ch, ViAttr id,
                                            ViBoolean* value) const {
        return readScalar("qvAmpora_GetAttributeViBoolean", vi, ch, id, value, &ChildScript::booleans);
    }
    // The options argument is ignored, and the value comes from the same map as the plain read.
    ViStatus qvAmpora_GetAttributeWithOptionsViInt32(ViSession vi, ViConstString ch, ViAttr id, ViInt32,
                                                     ViInt32* value) const {
        return readScalar("qvAmpora_GetAttributeWithOptionsViInt32", vi, ch, id, value, &ChildScript::int32s);
    }
    ViStatus qvAmpora_GetAttributeWithOptionsViInt64(ViSession vi, ViConstString ch, ViAttr id, ViInt32,
                                                     ViInt64* value) const {
        return readScalar("qvAmpora_GetAttributeWithOptionsViInt64", vi, ch, id, value, &ChildScript::int64s);
    }
    ViStatus qvAmpora_GetAttributeWithOptionsViReal64(ViSession vi, ViConstString ch, ViAttr id, ViInt32,
                                                      ViReal64* value) const {
        return readScalar("qvAmpora_GetAttributeWithOptionsViReal64", vi, ch, id, value, &ChildScript::reals);
    }
    ViStatus qvAmpora_GetAttributeWithOptionsViBoolean(ViSession vi, ViConstString ch, ViAttr id, ViInt32,
                                                       ViBoolean* value) const {
        return readScalar("qvAmpora_GetAttributeWithOptionsViBoolean", vi, ch, id, value,
                          &ChildScript::booleans);
    }
    ViStatus qvAmpora_GetAttributeViString(ViSession vi, ViConstString ch, ViAttr id, ViInt32 bufferSize,
                                           ViChar* buffer) const {
        return readString("qvAmpora_GetAttributeViString", vi, ch, id, bufferSize, buffer);
    }
    ViStatus qvAmpora_GetAttributeWithOptionsViString(ViSession vi, ViConstString ch, ViAttr id, ViInt32,
                                                      ViInt32 bufferSize, ViChar* buffer) const {
        return readString("qvAmpora_GetAttributeWithOptionsViString", vi, ch, id, bufferSize, buffer);
    }
    ViStatus qvAmpora_SetAttributeViInt32(ViSession vi, ViConstString ch, ViAttr id, ViInt32 value) const {
        return writeScalar("qvAmpora_SetAttributeViInt32", vi, ch, id, value, &ChildScript::int32s);
    }
    ViStatus qvAmpora_SetAttributeViInt64(ViSession vi, ViConstString ch, ViAttr id, ViInt64 value) const {
        return writeScalar("qvAmpora_SetAttributeViInt64", vi, ch, id, value, &ChildScript::int64s);
    }
    ViStatus qvAmpora_SetAttributeViReal64(ViSession vi, ViConstString ch, ViAttr id, ViReal64 value) const {
        return writeScalar("qvAmpora_SetAttributeViReal64", vi, ch, id, value, &ChildScript::reals);
    }
    ViStatus qvAmpora_SetAttributeViBoolean(ViSession vi, ViConstString ch, ViAttr id,
                                            ViBoolean value) const {
        return writeScalar("qvAmpora_SetAttributeViBoolean", vi, ch, id, value, &ChildScript::booleans);
    }
    ViStatus qvAmpora_SetAttributeViString(ViSession vi, ViConstString ch, ViAttr id,
                                           ViConstString value) const {
        // Made a std::string so that the script owns a copy instead of the caller's pointer. A
        // null value is stored and logged as empty text.
        return writeScalar("qvAmpora_SetAttributeViString", vi, ch, id,
                           std::string(value != nullptr ? value : ""), &ChildScript::strings);
    }
    ViStatus qvAmpora_AttributeWasSetByUser(ViSession vi, ViConstString ch, ViAttr id,
                                            ViBoolean* value) const {
        return readScalar("qvAmpora_AttributeWasSetByUser", vi, ch, id, value, &ChildScript::booleans);
    }

    // Operation entries.
    ViStatus qvAmpora_Initiate(ViSession vi) const { return enter("qvAmpora_Initiate", vi, ""); }
    ViStatus qvAmpora_InitiateWithChannels(ViSession vi, ViConstString ch) const {
        return enter("qvAmpora_InitiateWithChannels", vi, ch);
    }
    ViStatus qvAmpora_ConfigureVoltageLevel(ViSession vi, ViConstString ch, ViReal64 level) const {
        // std::to_string writes six decimals, so a level of 1.5 is logged as "1.500000".
        const ViStatus status = enter("qvAmpora_ConfigureVoltageLevel", vi, ch, std::to_string(level));
        if (status >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            // operator[] cannot create a child here: an unknown or closed handle got a negative
            // status from enter.
            children_[vi].voltage = level;
        }
        return status;
    }
    ViStatus qvAmpora_DeleteAdvancedSequence(ViSession vi, ViConstString name) const {
        // A null name is logged as "(null)" so that a test can tell it from an empty one.
        return enter("qvAmpora_DeleteAdvancedSequence", vi, "", name != nullptr ? name : "(null)");
    }
    ViStatus qvAmpora_error_message(ViSession vi, ViStatus code, ViChar message[256]) const {
        const ViStatus status = enter("qvAmpora_error_message", vi, "");
        // Filled in even when the call itself fails; code -5 gives "message -5".
        if (message != nullptr) {
            std::snprintf(message, 256, "message %d", static_cast<int>(code));
        }
        return status;
    }
    ViStatus qvAmpora_MeasureMultipleWithCompliance(ViSession vi, ViConstString ch, ViReal64* voltages,
                                                    ViReal64* currents, ViBoolean* inCompliance,
                                                    ViBoolean) const {
        // Only element 0 of each array is written, whatever the channel text names, and it is
        // written for a failing status too. Null arrays are skipped.
        const ViStatus status = enter("qvAmpora_MeasureMultipleWithCompliance", vi, ch);
        const ChildScript s = script(vi);
        if (voltages != nullptr) {
            voltages[0] = s.voltage;
        }
        if (currents != nullptr) {
            currents[0] = s.current;
        }
        if (inCompliance != nullptr) {
            inCompliance[0] = VI_TRUE;
        }
        return status;
    }
    // Writes min(count, the child's "actual" int32 attribute 0) elements: voltage + i.
    ViStatus qvAmpora_FetchMultiple(ViSession vi, ViConstString ch, ViReal64, ViInt32 count,
                                    ViReal64* voltages, ViReal64* currents, ViBoolean* inCompliance,
                                    ViInt32* actualCount) const {
        const ViStatus status = enter("qvAmpora_FetchMultiple", vi, ch);
        const ChildScript s = script(vi);
        const ViInt32 available = s.int32s.count(0) != 0 ? s.int32s.at(0) : count;
        // With attribute 0 set to 3 and a count of 5, three elements are written and 3 is
        // reported; set to 8, five are written and 8 is reported. Without the attribute the count
        // is met exactly.
        const ViInt32 n = available < count ? available : count;
        for (ViInt32 i = 0; i < n; ++i) {
            if (voltages != nullptr) {
                // Each element carries its index: a voltage of 2.0 gives 2, 3, 4, so an element
                // merged to the wrong place shows up.
                voltages[i] = s.voltage + i;
            }
            if (currents != nullptr) {
                currents[i] = s.current + i;
            }
            if (inCompliance != nullptr) {
                // Alternates VI_FALSE, VI_TRUE from index 0, again so that the position can be
                // checked.
                inCompliance[i] = static_cast<ViBoolean>(i % 2);
            }
        }
        if (actualCount != nullptr) {
            *actualCount = available;  // a child may report more than it wrote
        }
        return status;
    }

  private:
    // Logs the call, waits the child's latency and gives the scripted status; a failing
    // call leaves its error information on the child.
    ViStatus enter(const char* function, ViSession vi, const char* channel,
                   const std::string& text = "") const {
        // Counted before the waiting and the latency below, so calls that overlap in either count
        // as running together.
        const int running = ++running_;
        // Raises the peak without a lock. A failed exchange reloads `peak`, so if another thread
        // has meanwhile stored 4, a thread with 3 leaves the loop and does not lower it.
        for (int peak = peak_.load(); running > peak && !peak_.compare_exchange_weak(peak, running);) {
        }
        {
            // The peak is raised before this lock is taken and the notice sent. A waiter holds the
            // lock from its check until it sleeps, so it either sees the new peak or gets the
            // notice. Waiting releases the lock, which lets the other calls in.
            std::unique_lock<std::mutex> lock(meetMutex_);
            meetCv_.notify_all();
            meetCv_.wait_for(lock, std::chrono::seconds(2), [&] { return peak_.load() >= meetCount_; });
        }
        ChildScript s;
        bool known = false;
        {
            // The script is copied and the call logged in one step. Log entries are therefore in
            // the order calls got past the meeting point, which need not be the order they started
            // in.
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(
                {function, vi, channel != nullptr ? channel : "(null)", std::this_thread::get_id(), text});
            // A closed child is treated like one that never existed, although its script is still
            // kept.
            if (auto it = children_.find(vi); it != children_.end() && closedHandles_.count(vi) == 0) {
                s = it->second;
                known = true;
            }
        }
        // Slept outside mutex_, so latencies of parallel calls overlap: two children of 10 ms each
        // take about 10 ms together, not 20.
        if (s.latency.count() > 0) {
            std::this_thread::sleep_for(s.latency);
        }
        --running_;
        if (!known) {
            ivi_.setInfo(vi, kInvalidSession, "unknown session");
            return kInvalidSession;
        }
        const auto it = s.statuses.find(function);
        const ViStatus status = it != s.statuses.end() ? it->second : 0;
        // Warnings leave information as well as errors; a status of 0 leaves what was held before
        // untouched.
        if (status != 0) {
            ivi_.setInfo(vi, status, s.elaboration);
        }
        return status;
    }
    // Hands out a copy, so callers read it without the lock; an unknown handle gives an empty
    // script. Do not call it with mutex_ held, since the mutex is not recursive.
    ChildScript script(ViSession vi) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return children_.count(vi) != 0 ? children_[vi] : ChildScript{};
    }
    // Returns 0 when the text fits, else the size needed with its terminator. For "1,2", size 0
    // returns 4, size 3 writes "1," and returns 4, and size 4 writes it all and returns 0.
    static ViStatus copyOut(const std::string& text, ViInt32 bufferSize, ViChar* buffer) {
        const ViInt32 needed = static_cast<ViInt32>(text.size() + 1);
        // Comes before the null check, because asking for the size with a null buffer is allowed.
        if (bufferSize <= 0) {
            return needed;
        }
        if (buffer == nullptr) {
            return static_cast<ViStatus>(0xBFFA0058u);
        }
        // One byte is kept for the terminator; bufferSize is at least 1 here, so the subtraction
        // cannot go below zero.
        const size_t n = std::min(static_cast<size_t>(bufferSize - 1), text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return needed > bufferSize ? needed : 0;
    }
    template <typename T, typename Map>
    ViStatus readScalar(const char* function, ViSession vi, ViConstString ch, ViAttr id, T* value,
                        Map ChildScript::*values) const {
        const ViStatus status = enter(function, vi, ch);
        // A failing call leaves `*value` untouched, and its scripted status wins over the null
        // check below.
        if (status < 0) {
            return status;
        }
        if (value == nullptr) {
            ivi_.setInfo(vi, static_cast<ViStatus>(0xBFFA0058u), "null value");
            return static_cast<ViStatus>(0xBFFA0058u);
        }
        // Read again after enter, so a write that finished during the latency is seen.
        const ChildScript s = script(vi);
        const auto& map = s.*values;
        *value = map.count(id) != 0 ? static_cast<T>(map.at(id)) : T{};
        return status;
    }
    template <typename T, typename Map>
    ViStatus writeScalar(const char* function, ViSession vi, ViConstString ch, ViAttr id, T value,
                         Map ChildScript::*values) const {
        std::string text;
        // std::to_string has no form for std::string, so the branch must be dropped at compile
        // time, not at run time.
        if constexpr (std::is_same_v<T, std::string>) {
            text = value;
        } else {
            text = std::to_string(value);
        }
        const ViStatus status = enter(function, vi, ch, text);
        // A warning still stores the value; an error keeps the old one, so a test can prove that a
        // refused write changed nothing.
        if (status >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = children_.find(vi); it != children_.end()) {
                (it->second.*values)[id] = value;
            }
        }
        return status;
    }
    ViStatus readString(const char* function, ViSession vi, ViConstString ch, ViAttr id, ViInt32 bufferSize,
                        ViChar* buffer) const {
        const ViStatus status = enter(function, vi, ch);
        if (status < 0) {
            return status;
        }
        const ChildScript s = script(vi);
        std::string text;
        // The script's own text wins over the device name. Any other id without a text reads as
        // empty.
        if (id == kAttrResourceDescriptor && s.strings.count(id) == 0) {
            text = s.device;
        } else if (s.strings.count(id) != 0) {
            text = s.strings.at(id);
        }
        const ViStatus copied = copyOut(text, bufferSize, buffer);
        // The size needed outranks a warning: with a scripted warning of 5 and the text "A", size
        // 0 returns 2 and a large enough buffer returns 5.
        return copied != 0 ? copied : status;
    }

    FakeIvi& ivi_;
    // Guards the state from children_ to log_. Waiting in enter uses meetMutex_ instead, so calls
    // waiting to meet do not block opens or readers of the log.
    mutable std::mutex mutex_;
    mutable std::map<ViSession, ChildScript> children_;
    // Used as a set; the key alone says that the handle was closed.
    mutable std::map<ViSession, bool> closedHandles_;
    mutable size_t closed_ = 0;
    // Starts well above 0, the handle that takes the error information of opens and closes.
    mutable ViSession nextHandle_ = 1001;
    mutable std::map<std::string, ChildScript> openScripts_;
    // Entries are not removed, but opens_ only grows, so each one applies to at most one open.
    mutable std::map<int, std::pair<ViStatus, std::string>> openFailures_;
    mutable int opens_ = 0;
    mutable std::vector<Call> log_;
    mutable std::atomic<int> running_{0};
    mutable std::atomic<int> peak_{0};
    mutable std::mutex meetMutex_;
    mutable std::condition_variable meetCv_;
    // At 0 no call waits, since the peak is never below it.
    int meetCount_ = 0;
};

}  // namespace zeltest
