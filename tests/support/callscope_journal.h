// Reads the journal of the stand-in call logger that the test process loaded by path.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "callscope/callscope_standin.h"

namespace qvtest {

// One loaded copy of the stand-in logger and its test functions.
class CallscopeJournal {
  public:
    // Loads the copy at `path` with global binding, so that the driver's later open of
    // "libCallscopeLog.so" by name finds this copy.
    explicit CallscopeJournal(const std::string& path) {
        // RTLD_NOW resolves every symbol here, so a copy with something unresolved fails in this
        // constructor and not at a later call.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    bool loaded() const { return handle_ != nullptr; }

    // Looks the function up by name on each call. Nothing checks `Fn` against the real signature,
    // so the caller must spell it exactly; the result is null when no copy is loaded or the name
    // is not exported.
    template <typename Fn>
    Fn fn(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    }

    // An unloaded copy or a missing export gives an empty list, the same as an empty journal;
    // loaded() tells the first case apart.
    std::vector<CallscopeStandinRecord> records() const {
        std::vector<CallscopeStandinRecord> out;
        auto count = fn<size_t (*)()>("callscopeStandin_RecordCount");
        auto get = fn<int (*)(size_t, CallscopeStandinRecord*)>("callscopeStandin_GetRecord");
        if (count == nullptr || get == nullptr) {
            return out;
        }
        // The count is read once, so records logged during the copying are left out.
        const size_t n = count();
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            get(i, &out[i]);
        }
        return out;
    }
    // Unlike records(), this and the one-line calls below use the looked-up pointer directly: the
    // copy must be loaded and must export the name.
    void clear() const { fn<void (*)()>("callscopeStandin_Clear")(); }
    void setMode(int32_t mode) const { fn<void (*)(int32_t)>("callscopeStandin_SetMode")(mode); }
    void withholdCookies(bool on) const { fn<void (*)(int)>("callscopeStandin_WithholdCookies")(on ? 1 : 0); }
    int32_t openCookies() const { return fn<int32_t (*)()>("callscopeStandin_OpenCookies")(); }
    int32_t modeLocationCalls() const { return fn<int32_t (*)()>("callscopeStandin_ModeLocationCalls")(); }
    int32_t loadCount() const { return fn<int32_t (*)()>("callscopeStandin_LoadCount")(); }

  private:
    // Never closed here, so the copy stays loaded after this object is gone, and copies of the
    // object share the handle.
    void* handle_ = nullptr;
};

// The records of one kind ('P', 'R', ...) in journal order.
inline std::vector<CallscopeStandinRecord> recordsOfKind(const std::vector<CallscopeStandinRecord>& all,
                                                         char kind) {
    std::vector<CallscopeStandinRecord> out;
    for (const auto& r : all) {
        if (r.kind == kind) {
            out.push_back(r);
        }
    }
    return out;
}

// The length comes from bytesKept, not from a terminator, so zero bytes inside the record stay in
// the text.
inline std::string recordText(const CallscopeStandinRecord& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes), static_cast<size_t>(r.bytesKept));
}

// One expected record: label, element size, byte count, type code.
struct ExpectedRecord {
    const char* label;
    int32_t elementSize;
    int64_t byteCount;
    int32_t typeCode;
};

inline void expectRecords(const std::vector<CallscopeStandinRecord>& actual,
                          const std::vector<ExpectedRecord>& expected, const char* what) {
    // Guards the indexing below. A mismatch leaves only this function; the caller's checks go on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(what) + " record " + std::to_string(i));
        // Positions count from 0 within the list passed in, so parameters and returns are each
        // numbered on their own.
        EXPECT_EQ(actual[i].index, static_cast<int32_t>(i));
        EXPECT_STREQ(actual[i].label, expected[i].label);
        EXPECT_EQ(actual[i].elementSize, expected[i].elementSize);
        EXPECT_EQ(actual[i].byteCount, expected[i].byteCount);
        EXPECT_EQ(actual[i].typeCode, expected[i].typeCode);
    }
}

// The records of each logged call, in the order the calls began (a call made inside another
// one interleaves its records with the outer call's).
inline std::vector<std::vector<CallscopeStandinRecord>> callsOf(const CallscopeJournal& journal) {
    std::vector<std::vector<CallscopeStandinRecord>> calls;
    for (const CallscopeStandinRecord& r : journal.records()) {
        // Groups by call number: records of calls 1, 2, 2, 1 become {1, 1} and {2, 2}. front() is
        // valid because each group gets its first record in the same pass that creates it.
        auto owner =
            std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.front().call == r.call; });
        if (owner == calls.end()) {
            calls.emplace_back();
            // emplace_back may move the groups, so the iterator is taken afresh.
            owner = calls.end() - 1;
        }
        owner->push_back(r);
    }
    return calls;
}

// `returns` leaves out the call's own result, which expectCall checks through `success`.
struct ExpectedCall {
    const char* name;
    int32_t number;
    std::vector<ExpectedRecord> params;
    std::vector<ExpectedRecord> returns;
    int32_t success;
};

// Takes one group from callsOf. The 'C' record must come first; the order between the other kinds
// is not checked.
inline void expectCall(const std::vector<CallscopeStandinRecord>& call, const ExpectedCall& expected) {
    SCOPED_TRACE(expected.name);
    ASSERT_FALSE(call.empty());
    EXPECT_EQ(call.front().kind, 'C');
    EXPECT_EQ(call.front().apiType, 22);
    EXPECT_EQ(call.front().number, expected.number);
    EXPECT_STREQ(call.front().label, expected.name);
    expectRecords(recordsOfKind(call, 'P'), expected.params, "parameters");
    const auto ends = recordsOfKind(call, 'E');
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].elementSize, static_cast<int32_t>(expected.params.size()));
    expectRecords(recordsOfKind(call, 'R'), expected.returns, "returns");
    const auto result = recordsOfKind(call, 'F');
    ASSERT_EQ(result.size(), 1u);
    // The result is numbered after the returns: with two returns at 0 and 1 it has index 2, and
    // the 'N' record below counts 3.
    EXPECT_EQ(result[0].index, static_cast<int32_t>(expected.returns.size()));
    EXPECT_EQ(result[0].typeCode, 23);
    EXPECT_EQ(result[0].success, expected.success);
    const auto endReturns = recordsOfKind(call, 'N');
    ASSERT_EQ(endReturns.size(), 1u);
    EXPECT_EQ(endReturns[0].elementSize, static_cast<int32_t>(expected.returns.size() + 1));
    EXPECT_EQ(recordsOfKind(call, 'X').size(), 1u) << "the cookie is freed";
}

}  // namespace qvtest
