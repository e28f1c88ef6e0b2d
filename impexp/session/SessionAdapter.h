// Import and export's view of any session whose operations carry the names and arguments
// of the public functions (without the session handle): each call is forwarded as it is,
// with the argument types the public functions use.
#pragma once

#include <type_traits>

#include "impexp/session/SessionInterface.h"

namespace qvamporazel {

// Puts a session class S behind the virtual session interface, so that the import and export code
// can work with S without being a template itself. S needs no common base class, but it must offer
// every operation named here, because constructing the adapter requires all the overrides. Most
// calls pass through status(), which gives void operations and status-returning ones the same
// ViStatus result. The calls that return int32_t go straight to the session. The adapter keeps no
// state besides the session reference, and exceptions from the session pass through it.
template <typename S>
class SessionAdapter : public ImportExportSessionInterface {
  public:
    explicit SessionAdapter(S& session) : s_(session) {}

    ViStatus AttributeWasSetByUser(const char* c, uint32_t id, ViBoolean* v) override {
        // The lambda captures by reference, which holds because status() runs it before this
        // method returns. The cast only changes the identifier's type to the one the public
        // functions use.
        return status([&] { return s_.AttributeWasSetByUser(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus GetAttributeWithOptionsViInt32(const char* c, uint32_t id, int32_t o, ViInt32* v) override {
        // The options value o is handed on uninterpreted, and the session writes its result
        // directly through v.
        return status([&] { return s_.GetAttributeWithOptionsViInt32(c, static_cast<ViAttr>(id), o, v); });
    }
    ViStatus GetAttributeWithOptionsViInt64(const char* c, uint32_t id, int32_t o, ViInt64* v) override {
        return status([&] { return s_.GetAttributeWithOptionsViInt64(c, static_cast<ViAttr>(id), o, v); });
    }
    ViStatus GetAttributeWithOptionsViReal64(const char* c, uint32_t id, int32_t o, ViReal64* v) override {
        return status([&] { return s_.GetAttributeWithOptionsViReal64(c, static_cast<ViAttr>(id), o, v); });
    }
    ViStatus GetAttributeWithOptionsViBoolean(const char* c, uint32_t id, int32_t o, ViBoolean* v) override {
        return status([&] { return s_.GetAttributeWithOptionsViBoolean(c, static_cast<ViAttr>(id), o, v); });
    }
    int32_t GetAttributeWithOptionsViString(const char* c, uint32_t id, int32_t o, int32_t size,
                                            char* v) override {
        // The session's number is returned as it is, without status(). An operation that returned
        // void would not compile here, whereas the ViStatus methods accept one.
        return s_.GetAttributeWithOptionsViString(c, static_cast<ViAttr>(id), o, size, v);
    }
    ViStatus GetAttributeViInt32(const char* c, uint32_t id, ViInt32* v) override {
        return status([&] { return s_.GetAttributeViInt32(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus SetAttributeViInt32(const char* c, uint32_t id, ViInt32 v) override {
        return status([&] { return s_.SetAttributeViInt32(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus SetAttributeViInt64(const char* c, uint32_t id, ViInt64 v) override {
        return status([&] { return s_.SetAttributeViInt64(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus SetAttributeViReal64(const char* c, uint32_t id, ViReal64 v) override {
        return status([&] { return s_.SetAttributeViReal64(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus SetAttributeViString(const char* c, uint32_t id, const char* v) override {
        return status([&] { return s_.SetAttributeViString(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus SetAttributeViBoolean(const char* c, uint32_t id, ViBoolean v) override {
        return status([&] { return s_.SetAttributeViBoolean(c, static_cast<ViAttr>(id), v); });
    }

    ViStatus IsAttributeSupportedInAdvancedSequence(const char* c, uint32_t id, ViBoolean* v) override {
        return status(
            [&] { return s_.IsAttributeSupportedInAdvancedSequence(c, static_cast<ViAttr>(id), v); });
    }
    ViStatus IsAdvancedSequenceAttributeUserAuthored(const char* c, const char* n, int64_t step, uint32_t id,
                                                     ViBoolean* v) override {
        return status([&] {
            // The step number is passed on without adjustment, so the caller must already count
            // steps the way the session does.
            return s_.IsAdvancedSequenceAttributeUserAuthored(c, n, step, static_cast<ViAttr>(id), v);
        });
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViInt32(const char* c, const char* n, int64_t step,
                                                            uint32_t id, int32_t o, ViInt32* v) override {
        return status([&] {
            return s_.GetAdvancedSequenceAttributeWithOptionsViInt32(c, n, step, static_cast<ViAttr>(id), o,
                                                                     v);
        });
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViReal64(const char* c, const char* n, int64_t step,
                                                             uint32_t id, int32_t o, ViReal64* v) override {
        return status([&] {
            return s_.GetAdvancedSequenceAttributeWithOptionsViReal64(c, n, step, static_cast<ViAttr>(id), o,
                                                                      v);
        });
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViBoolean(const char* c, const char* n, int64_t step,
                                                              uint32_t id, int32_t o, ViBoolean* v) override {
        return status([&] {
            return s_.GetAdvancedSequenceAttributeWithOptionsViBoolean(c, n, step, static_cast<ViAttr>(id), o,
                                                                       v);
        });
    }
    ViStatus GetNumberOfAdvancedSequences(const char* c, uint32_t* count) override {
        // No cast here, so S must take a uint32_t pointer itself; pointers to different integer
        // types do not convert implicitly.
        return status([&] { return s_.GetNumberOfAdvancedSequences(c, count); });
    }
    int32_t GetAdvancedSequenceName(const char* c, uint32_t index, uint32_t size, char* name) override {
        return s_.GetAdvancedSequenceName(c, index, size, name);
    }
    int32_t GetAdvancedSequenceAttributeIds(const char* c, const char* n, uint32_t size,
                                            uint32_t* ids) override {
        // The session fills the caller's array in place through the cast pointer, with no copy in
        // between. This relies on ViAttr having the same size and layout as uint32_t; a wider type
        // would write past the array.
        return s_.GetAdvancedSequenceAttributeIds(c, n, size, reinterpret_cast<ViAttr*>(ids));
    }
    ViStatus DoesCommitStepExistForAdvancedSequence(const char* c, const char* n, ViBoolean* v) override {
        return status([&] { return s_.DoesCommitStepExistForAdvancedSequence(c, n, v); });
    }
    ViStatus GetNumberOfStepsInAdvancedSequence(const char* c, const char* n, uint64_t* count) override {
        // The count is written straight into the caller's variable, so ViUInt64 must be as wide as
        // uint64_t.
        return status(
            [&] { return s_.GetNumberOfStepsInAdvancedSequence(c, n, reinterpret_cast<ViUInt64*>(count)); });
    }
    // The public function takes the identifiers as signed 32-bit values of the same bits.
    ViStatus CreateAdvancedSequenceWithChannels(const char* c, const char* n, uint32_t count,
                                                const uint32_t* ids, ViBoolean active) override {
        return status([&] {
            // The count becomes signed, so it keeps its value only up to 2147483647. The
            // identifiers are reread in place rather than converted: an element holding 4294967295
            // would arrive as -1, with the same 32 bits.
            return s_.CreateAdvancedSequenceWithChannels(c, n, static_cast<ViInt32>(count),
                                                         reinterpret_cast<const ViInt32*>(ids), active);
        });
    }
    ViStatus CreateAdvancedSequenceStepWithChannels(const char* c, ViBoolean active) override {
        // No sequence name is passed, unlike in the creation of a sequence, so which sequence gets
        // the step is up to the session.
        return status([&] { return s_.CreateAdvancedSequenceStepWithChannels(c, active); });
    }
    ViStatus CreateAdvancedSequenceCommitStepWithChannels(const char* c, ViBoolean active) override {
        return status([&] { return s_.CreateAdvancedSequenceCommitStepWithChannels(c, active); });
    }
    ViStatus DeleteAdvancedSequenceWithChannels(const char* c, const char* n) override {
        return status([&] { return s_.DeleteAdvancedSequenceWithChannels(c, n); });
    }
    // The public function takes the block as a plain address; it only reads it.
    ViStatus ConfigureLCRCompensation(const char* c, uint32_t size, const char* data) override {
        return status([&] {
            // The size has the same signed limit of 2147483647. The const_cast is needed because a
            // pointer to const data does not convert to a plain address, and it holds only as long
            // as the session leaves the block unchanged.
            return s_.ConfigureLCRCompensation(c, static_cast<ViInt32>(size),
                                               static_cast<ViAddr>(const_cast<char*>(data)));
        });
    }
    int32_t GetConfiguredLCRCompensationData(const char* c, uint32_t size, char* data) override {
        // Here the session writes into data, so the pointer is not const and needs no const_cast.
        // The result goes back unchanged, as for the other int32_t calls.
        return s_.GetConfiguredLCRCompensationData(c, static_cast<ViInt32>(size), static_cast<ViAddr>(data));
    }
    ViStatus GetSessionState(const char* c, ViInt32* state) override {
        return status([&] { return s_.GetSessionState(c, state); });
    }
    ViStatus ResetAllAttributes() override {
        return status([&] { return s_.ResetAllAttributes(); });
    }

  private:
    // Operations that report failure by raising and return nothing answer success here.
    template <typename F>
    static ViStatus status(F&& call) {
        // The choice is made at compile time, and the branch not taken is discarded, so a void
        // call never meets a return that needs a value. decltype does not evaluate its operand, so
        // the operation runs exactly once. In the void case VI_SUCCESS is reached only if the call
        // did not throw; otherwise the session's own status is returned, warnings included.
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return VI_SUCCESS;
        } else {
            return call();
        }
    }

    // Held by reference and not owned: the session must outlive the adapter.
    S& s_;
};

}  // namespace qvamporazel
