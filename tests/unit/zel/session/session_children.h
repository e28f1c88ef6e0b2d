// Child sessions behind the generated fake driver table (session/test_fake_library.h): each
// call is logged with its channel text, inputs and thread; outputs are written with values that
// differ per child (or, with `agree`, the same on every child) so a test sees which child
// answered; statuses and error texts are scripted per child and function. Text outputs follow
// the IVI buffer rule; coercion records and interchange warnings are queues per child that a
// size query leaves alone.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvAmpora.h"
#include "tests/unit/zel/fake_library.h"

namespace sessiontest {

// A small number standing for an output's name, so that every output of a call differs.
inline int nameCode(const std::string& name) {
    int sum = 0;
    for (unsigned char ch : name) {
        sum += ch;
    }
    return sum % 50 + 1;
}

// The byte a child fills its measurement record with.
inline int recordByte(int base, const std::string& name) {
    return (16 * base + nameCode(name)) & 0xFF;
}

struct ChildState {
    ViSession handle = 0;
    std::string device;
    std::string channel;
    int index = 0;                             // position among the session's children
    std::map<std::string, ViStatus> statuses;  // function -> status it returns
    std::string elaboration = "child failed";
};

struct Call {
    std::string function;
    ViSession vi = 0;
    std::string channel = "(none)";
    std::vector<std::pair<std::string, std::string>> inputs;
    std::thread::id thread;
};

class SessionChildren {
  public:
    class Record {
      public:
        Record(SessionChildren& owner, const char* function, ViSession vi) : owner_(owner) {
            call_.function = function;
            call_.vi = vi;
            call_.thread = std::this_thread::get_id();
            child_ = owner.find(vi);
        }

        void channel(const char* text) { call_.channel = text != nullptr ? text : "(null)"; }

        template <typename T>
        void in(const char* name, T value) {
            call_.inputs.emplace_back(name, format(value));
        }

        // One element of a scalar or array output.
        template <typename T>
        void out(const char* name, T* p) {
            if constexpr (std::is_arithmetic_v<T>) {
                if (p != nullptr) {
                    *p = static_cast<T>(owner_.value(function(), name, base()));
                }
            } else if constexpr (std::is_same_v<T, QVLCRMeasurement_struct>) {
                if (p != nullptr) {
                    std::memset(p, recordByte(base(), name), sizeof *p);
                }
            }
        }

        // A text of 256 characters or more fills the whole buffer and leaves no terminator.
        void fixedText(const char* name, ViChar* buffer) {
            if (buffer != nullptr) {
                const std::string t = textFor(name);
                std::memcpy(buffer, t.data(), std::min<size_t>(t.size(), 256));
                if (t.size() < 256) {
                    buffer[t.size()] = '\0';
                }
            }
        }

        void text(const char* name, ViInt32 size, ViChar* buffer) {
            const bool queued = owner_.isRecordFunction(function());
            std::string text = queued ? owner_.frontRecord(child_, function()) : textFor(name);
            const ViInt32 needed = static_cast<ViInt32>(text.size() + 1);
            if (size <= 0) {
                sizeStatus_ = needed;
                return;
            }
            if (buffer == nullptr) {
                sizeStatus_ = static_cast<ViStatus>(0xBFFA0058u);
                return;
            }
            const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
            if (queued) {
                owner_.popRecord(child_, function());
            }
            sizeStatus_ = needed > size ? needed : 0;
        }

        // Three identifiers; the third differs per child unless the children agree.
        template <typename S>
        void ids(const char*, S size, ViAttr* buffer) {
            const ViAttr ids[3] = {1, 2, static_cast<ViAttr>(owner_.agree ? 3 : 3 + base())};
            if (size == 0) {
                sizeStatus_ = 3;
                return;
            }
            for (S i = 0; i < size && i < 3 && buffer != nullptr; ++i) {
                buffer[i] = ids[i];
            }
            sizeStatus_ = size < 3 ? 3 : 0;
        }

        // Eight data bytes.
        void bytes(const char*, ViInt32 size, ViAddr buffer) {
            if (size <= 0) {
                sizeStatus_ = 8;
                return;
            }
            if (buffer != nullptr) {
                std::memset(buffer, 0x40 + base(), static_cast<size_t>(std::min(size, 8)));
            }
            sizeStatus_ = size < 8 ? 8 : 0;
        }

        const std::string& function() const { return call_.function; }

      private:
        friend class SessionChildren;

        int base() const { return owner_.agree || child_ == nullptr ? 0 : child_->index + 1; }
        std::string textFor(const char* name) const {
            // The statuses handler reads a failing child's resource name and channel.
            if (child_ != nullptr && readsResourceName()) {
                return child_->device;
            }
            if (const std::string* scripted = owner_.scriptedText(function(), base())) {
                return *scripted;
            }
            if (child_ != nullptr && function() == "qvAmpora_GetChannelName") {
                return child_->channel;
            }
            if (owner_.agree || child_ == nullptr) {
                return name;
            }
            return child_->device + "/" + child_->channel + " " + name;
        }
        bool readsResourceName() const {
            return function() == "qvAmpora_GetAttributeViString" && !call_.inputs.empty() &&
                   call_.inputs.front() == std::make_pair(std::string("attributeId"), std::string("1050304"));
        }
        template <typename T>
        static std::string format(T value) {
            if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
                return value != nullptr ? value : "(null)";
            } else if constexpr (std::is_floating_point_v<T>) {
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", value);
                return text;
            } else if constexpr (std::is_arithmetic_v<T>) {
                return std::to_string(value);
            } else if constexpr (std::is_pointer_v<T>) {
                char text[32];
                std::snprintf(text, sizeof text, "%p", reinterpret_cast<const void*>(value));
                return text;
            } else {
                return "?";
            }
        }

        SessionChildren& owner_;
        Call call_;
        const ChildState* child_ = nullptr;
        ViStatus sizeStatus_ = 0;
    };

    explicit SessionChildren(zeltest::FakeIvi& ivi) : ivi_(ivi) {}

    ViSession add(const std::string& device, const std::string& channel) {
        ChildState c;
        c.handle = static_cast<ViSession>(101 + children_.size());
        c.device = device;
        c.channel = channel;
        c.index = static_cast<int>(children_.size());
        children_.push_back(c);
        return c.handle;
    }
    ChildState& child(size_t i) { return children_.at(i); }
    size_t size() const { return children_.size(); }

    Record start(const char* function, ViSession vi) { return Record(*this, function, vi); }

    ViStatus finish(Record& r) {
        ViStatus status = r.sizeStatus_;
        if (r.child_ != nullptr) {
            if (auto it = r.child_->statuses.find(r.function()); it != r.child_->statuses.end()) {
                status = it->second;
                ivi_.setInfo(r.child_->handle, status, r.child_->elaboration);
            }
        } else if (r.call_.vi != 0) {
            status = zeltest::kInvalidSession;
        }
        // Reading a child's own resource name and channel belongs to the error path, not to
        // the operation under test.
        if (!r.readsResourceName() && r.function() != "qvAmpora_GetChannelName") {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(r.call_);
        }
        return status;
    }

    // The value a child (base: its index + 1, or 0 when the children agree) writes into the named
    // output of a function, unless a test set one for that child.
    double value(const std::string& function, const char* name, int base) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = scripted_.find({function + "/" + name, base}); it != scripted_.end()) {
            return it->second;
        }
        return 100.0 * base + nameCode(name);
    }
    // Child i (0-based) writes `v` into the named output of the function.
    void script(const std::string& function, const std::string& name, size_t i, double v) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripted_[{function + "/" + name, agree ? 0 : static_cast<int>(i) + 1}] = v;
    }

    // Child i (0-based) answers the function's text output with `text`.
    void scriptText(const std::string& function, size_t i, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_[{function, agree ? 0 : static_cast<int>(i) + 1}] = text;
    }
    const std::string* scriptedText(const std::string& function, int base) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = texts_.find({function, base});
        return it != texts_.end() ? &it->second : nullptr;
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }

    bool agree = false;

  private:
    const ChildState* find(ViSession vi) const {
        for (const ChildState& c : children_) {
            if (c.handle == vi) {
                return &c;
            }
        }
        return nullptr;
    }
    static bool isRecordFunction(const std::string& f) {
        return f == "qvAmpora_GetNextCoercionRecord" || f == "qvAmpora_GetNextInterchangeWarning";
    }
    std::string frontRecord(const ChildState* c, const std::string& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (c == nullptr) {
            return "";
        }
        auto& q = records_[{c->handle, f}];
        return q.empty() ? "" : q.front();
    }
    void popRecord(const ChildState* c, const std::string& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (c == nullptr) {
            return;
        }
        auto& q = records_[{c->handle, f}];
        if (!q.empty()) {
            q.pop_front();
        }
    }

  public:
    void queueRecord(size_t i, const std::string& function, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_[{children_.at(i).handle, function}].push_back(text);
    }
    size_t recordsLeft(size_t i, const std::string& function) {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_[{children_.at(i).handle, function}].size();
    }

  private:
    zeltest::FakeIvi& ivi_;
    std::vector<ChildState> children_;
    mutable std::mutex mutex_;
    std::vector<Call> log_;
    std::map<std::pair<std::string, int>, double> scripted_;
    std::map<std::pair<std::string, int>, std::string> texts_;
    std::map<std::pair<ViSession, std::string>, std::deque<std::string>> records_;
};

}  // namespace sessiontest
