// Instruments behind the generated fake driver table (session/test_fake_library.h) whose
// sessions are really opened and closed: every open gives a new handle over one instrument
// and a channel list, a call on a handle that is not open fails with 0xBFFA1190, and the
// count of open sessions shows what was left behind. Per instrument a test scripts statuses
// (also for the k-th open from now), self-test answers and the self-calibration persistence,
// which the instrument keeps across its sessions.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvAmpora.h"
#include "tests/unit/zel/fake_library.h"

namespace sessiontest {

// Plays the driver behind a fake function table: start() hands out a Record that gathers one
// call's arguments, and finish() decides the answer under the mutex. An open files a Session under
// a fresh handle; other calls must find their handle still open, then meet the scripted statuses,
// and only after those change anything. Channels and the open flag belong to a handle, while
// persistence and self-test answers are keyed by device and so outlive its sessions. Tests script
// before the calls and read the log, the open count or the persistence afterwards.
class InstrumentChildren {
  public:
    struct Session {
        std::string device;
        std::string channels;
        // A closed session stays in the map with this cleared, so a late call on its handle gets
        // the same answer as a handle that was never issued.
        bool open = true;
    };
    struct Call {
        std::string function;
        std::string device;    // of the session called ("" for an unknown or closed one)
        std::string channels;  // the session's channels, or the channels opened
        std::string channel = "(none)";
        std::map<std::string, std::string> inputs;
        std::vector<std::string> outputs;  // the outputs the session asked for (not null)
    };
    struct SelfTest {
        ViInt16 result = 0;
        std::string message;
    };

    // One call in flight. It keeps the caller's output pointers, not copies, so finish() has to
    // run while those buffers are still alive.
    class Record {
      public:
        Record(InstrumentChildren& owner, const char* function, ViSession vi)
            : owner_(owner), function_(function), vi_(vi) {}

        void channel(const char* text) { channel_ = text != nullptr ? text : "(null)"; }
        template <typename T>
        void in(const char* name, T value) {
            // Values are kept as text, so finish() compares attribute ids as strings; a value that
            // is neither text nor a number is dropped without a trace.
            if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
                inputs_[name] = value != nullptr ? value : "(null)";
            } else if constexpr (std::is_arithmetic_v<T>) {
                inputs_[name] = std::to_string(value);
            }
        }
        template <typename T>
        void out(const char* name, T* p) {
            // The pointer loses its type here and null pointers are stored too; requested()
            // filters the nulls out later.
            if constexpr (std::is_arithmetic_v<T>) {
                outputs_[name] = p;
            }
        }
        // No size is recorded for such a buffer: the self-test branch of finish() writes up to
        // index 255, so the caller must provide 256 characters.
        void fixedText(const char* name, ViChar* buffer) { texts_[name] = buffer; }
        void text(const char* name, ViInt32 size, ViChar* buffer) {
            texts_[name] = buffer;
            textSize_ = size;
        }
        // Outputs of this kind and of the next are accepted but neither logged nor written.
        template <typename S, typename A>
        void ids(const char*, S, A*) {}
        void bytes(const char*, ViInt32, ViAddr) {}

      private:
        friend class InstrumentChildren;
        // The names come out in the map's alphabetical order, not in the order of the driver
        // function's parameters; expected lists must be sorted the same way.
        std::vector<std::string> requested() const {
            std::vector<std::string> out;
            for (const auto& [name, p] : outputs_) {
                if (p != nullptr) {
                    out.push_back(name);
                }
            }
            return out;
        }
        // T must be the type given to out() under this name, because the cast back from void*
        // checks nothing. An output that was not passed and one passed as null both give null.
        template <typename T>
        T* output(const char* name) const {
            const auto it = outputs_.find(name);
            return it != outputs_.end() ? static_cast<T*>(it->second) : nullptr;
        }

        InstrumentChildren& owner_;
        std::string function_;
        ViSession vi_;
        std::string channel_ = "(none)";
        std::map<std::string, std::string> inputs_;
        std::map<std::string, void*> outputs_;
        std::map<std::string, ViChar*> texts_;
        ViInt32 textSize_ = 0;
    };

    explicit InstrumentChildren(zeltest::FakeIvi& ivi) : ivi_(ivi) {}

    Record start(const char* function, ViSession vi) { return Record(*this, function, vi); }

    ViStatus finish(Record& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (r.function_ == "qvAmpora_InitializeWithChannels") {
            return open(r);
        }
        const auto session = sessions_.find(r.vi_);
        if (session == sessions_.end() || !session->second.open) {
            log_.push_back({r.function_, "", "", r.channel_, r.inputs_, {}});
            return zeltest::kInvalidSession;
        }
        Session& s = session->second;
        // The statuses handler reads a failing session's resource name: part of the error
        // path, not of the operation under test.
        if (r.function_ == "qvAmpora_GetAttributeViString") {
            // A buffer that was never passed reads as null from the map, which copyText answers
            // with the needed size.
            return copyText(s.device, r.textSize_, r.texts_["attributeValue"]);
        }
        // Both text getters return before the log and the scripted statuses, so they never show in
        // calls() and scripting a status for them has no effect.
        if (r.function_ == "qvAmpora_GetChannelName") {
            return copyText(s.channels, r.textSize_, r.texts_["channelName"]);
        }
        log_.push_back({r.function_, s.device, s.channels, r.channel_, r.inputs_, r.requested()});
        // The exact channel list wins over the device-wide entry: a session over "0,1" of A looks
        // for "A/0,1" first and then for "A/", the key script() builds when no channels are given.
        for (const std::string& channels : {s.channels, std::string()}) {
            if (const auto it = statuses_.find({s.device + "/" + channels, r.function_});
                it != statuses_.end()) {
                // A scripted call ends here without its effect: a scripted close leaves the
                // session counted as open, and a scripted calibration leaves the persistence as it
                // was.
                ivi_.setInfo(r.vi_, it->second, "the call failed");
                return it->second;
            }
        }
        if (r.function_ == "Gx_qvAmpora_close") {
            s.open = false;
        } else if (r.function_ == "qvAmpora_self_test") {
            // A device without a scripted answer gets a default one, result 0 and no message.
            const SelfTest answer = selfTests_[s.device];
            if (ViInt16* result = r.output<ViInt16>("selfTestResult")) {
                *result = answer.result;
            }
            if (ViChar* message = r.texts_["selfTestMessage"]) {
                std::strncpy(message, answer.message.c_str(), 255);
                message[255] = '\0';
            }
        } else if (r.function_ == "qvAmpora_CalSelfCalibrate") {
            persistence_[s.device] = kAfterCalibration;  // what a calibration leaves behind
        } else if ((r.function_ == "qvAmpora_GetAttributeWithOptionsViInt32" ||
                    r.function_ == "qvAmpora_GetAttributeViInt32") &&
                   r.inputs_["attributeId"] == std::to_string(kPersistence)) {
            // Reading another attribute succeeds as well but leaves the caller's variable
            // unwritten.
            if (ViInt32* value = r.output<ViInt32>("attributeValue")) {
                *value = persistence_[s.device];
            }
        } else if (r.function_ == "qvAmpora_SetAttributeViInt32" &&
                   r.inputs_["attributeId"] == std::to_string(kPersistence)) {
            persistence_[s.device] = std::stoi(r.inputs_["attributeValue"]);
        }
        return 0;
    }

    // Test control and inspection.
    void failOpen(int k, ViStatus status) {
        std::lock_guard<std::mutex> lock(mutex_);
        // open() raises the counter before it looks here, so k = 1 means the very next open. After
        // three opens, k = 2 marks the fifth.
        openFailures_[opens_ + k] = status;
    }
    // Sessions of the device answer the function with the status; with `channels`, only the
    // sessions over exactly those channels.
    void script(const std::string& device, const std::string& function, ViStatus status,
                const std::string& channels = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_[{device + "/" + channels, function}] = status;
    }
    void selfTest(const std::string& device, ViInt16 result, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        selfTests_[device] = {result, message};
    }
    // The reference outlives the lock, so use it only while no call is running. Adding other
    // devices does not invalidate it, as std::map keeps its elements in place.
    ViInt32& persistence(const std::string& device) {
        std::lock_guard<std::mutex> lock(mutex_);
        return persistence_[device];
    }
    int openSessions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& entry : sessions_) {
            n += entry.second.open ? 1 : 0;
        }
        return n;
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    std::vector<Call> calls(const std::string& function) const {
        std::vector<Call> out;
        // Works on the copy made by calls() and takes no lock itself, because the mutex is not
        // recursive.
        for (const Call& c : calls()) {
            if (c.function == function) {
                out.push_back(c);
            }
        }
        return out;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }

    static constexpr ViAttr kPersistence = 1150073;
    static constexpr ViInt32 kAfterCalibration = 77;

  private:
    // Runs with the mutex already held by finish(). A failing open is counted and logged like a
    // good one but creates no session.
    ViStatus open(Record& r) {
        ++opens_;
        const std::string device = r.inputs_["resourceName"];
        const std::string channels = r.inputs_["channels"];
        log_.push_back({r.function_, device, channels, r.channel_, r.inputs_, {}});
        if (const auto f = openFailures_.find(opens_); f != openFailures_.end()) {
            ivi_.setInfo(0, f->second, "no such session");
            return f->second;
        }
        // Handles only count upwards and are not reused, so a stale handle cannot reach a newer
        // session.
        const ViSession handle = nextHandle_++;
        sessions_[handle] = {device, channels, true};
        if (ViSession* vi = r.output<ViSession>("newVi")) {
            *vi = handle;
        }
        return 0;
    }
    // Returns 0 when the text fits, otherwise the size needed with the terminator. For "0,1" that
    // is 4: a size of 3 stores "0," and returns 4, a size of 4 stores it all and returns 0.
    static ViStatus copyText(const std::string& text, ViInt32 size, ViChar* buffer) {
        const ViInt32 needed = static_cast<ViInt32>(text.size() + 1);
        if (size <= 0 || buffer == nullptr) {
            return needed;
        }
        const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return needed > size ? needed : 0;
    }

    zeltest::FakeIvi& ivi_;
    mutable std::mutex mutex_;
    std::map<ViSession, Session> sessions_;
    ViSession nextHandle_ = 501;
    int opens_ = 0;
    std::map<int, ViStatus> openFailures_;
    std::map<std::pair<std::string, std::string>, ViStatus> statuses_;
    std::map<std::string, SelfTest> selfTests_;
    std::map<std::string, ViInt32> persistence_;
    std::vector<Call> log_;
};

}  // namespace sessiontest
