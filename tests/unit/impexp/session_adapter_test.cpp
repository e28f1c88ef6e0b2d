// The adapter over a session whose operations take the public functions' argument types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "impexp/session/SessionAdapter.h"

namespace {

// Operations shaped as the public functions without the session handle; each records its
// name, and the few whose conversions matter record their arguments.
struct CatalogueShapedSession {
    // Names are appended in call order and nothing clears them, so a test can compare the whole
    // list and catch a missing, repeated or reordered call.
    std::vector<std::string> calls;
    // Holds a copy of the ids in the signed type the operation receives, so a test can check how
    // unsigned ids arrive after conversion.
    std::vector<ViInt32> createdIds;
    ViInt32 createdCount = 0;
    ViInt32 lcrSize = 0;
    // Only the address is kept, not the bytes behind it, so it is meaningful for comparison just
    // as long as the caller's block is alive.
    ViAddr lcrData = nullptr;

    // Returns 0 so that an operation can record its name and produce its status in one return
    // statement.
    ViStatus note(const char* name) {
        calls.emplace_back(name);
        return 0;
    }
    // The output pointer is unnamed and never written, here and in the other getters, so a
    // caller's variable keeps whatever value it had before the call.
    ViStatus AttributeWasSetByUser(ViConstString, ViAttr, ViBoolean*) { return note("was set"); }
    ViStatus GetAttributeWithOptionsViInt32(ViConstString, ViAttr, ViInt32, ViInt32*) {
        return note("get i32");
    }
    ViStatus GetAttributeWithOptionsViInt64(ViConstString, ViAttr, ViInt32, ViInt64*) {
        return note("get i64");
    }
    ViStatus GetAttributeWithOptionsViReal64(ViConstString, ViAttr, ViInt32, ViReal64*) {
        return note("get f64");
    }
    ViStatus GetAttributeWithOptionsViBoolean(ViConstString, ViAttr, ViInt32, ViBoolean*) {
        return note("get bool");
    }
    // Returns 7 instead of the 0 that note gives, so a test can tell that the result was passed
    // back and not replaced by a default. The buffer is never touched, which makes a null one
    // acceptable.
    ViInt32 GetAttributeWithOptionsViString(ViConstString, ViAttr, ViInt32, ViInt32, ViChar[]) {
        note("get str");
        return 7;
    }
    ViStatus GetAttributeViInt32(ViConstString, ViAttr, ViInt32*) { return note("get i32 plain"); }
    ViStatus SetAttributeViInt32(ViConstString, ViAttr, ViInt32) { return note("set i32"); }
    ViStatus SetAttributeViInt64(ViConstString, ViAttr, ViInt64) { return note("set i64"); }
    ViStatus SetAttributeViReal64(ViConstString, ViAttr, ViReal64) { return note("set f64"); }
    ViStatus SetAttributeViString(ViConstString, ViAttr, ViConstString) { return note("set str"); }
    ViStatus SetAttributeViBoolean(ViConstString, ViAttr, ViBoolean) { return note("set bool"); }
    ViStatus IsAttributeSupportedInAdvancedSequence(ViConstString, ViAttr, ViBoolean*) {
        return note("supported");
    }
    ViStatus IsAdvancedSequenceAttributeUserAuthored(ViConstString, ViConstString, ViInt64, ViAttr,
                                                     ViBoolean*) {
        return note("authored");
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViInt32(ViConstString, ViConstString, ViInt64, ViAttr,
                                                            ViInt32, ViInt32*) {
        return note("step i32");
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViReal64(ViConstString, ViConstString, ViInt64, ViAttr,
                                                             ViInt32, ViReal64*) {
        return note("step f64");
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViBoolean(ViConstString, ViConstString, ViInt64, ViAttr,
                                                              ViInt32, ViBoolean*) {
        return note("step bool");
    }
    ViStatus GetNumberOfAdvancedSequences(ViConstString, ViUInt32*) { return note("sequences"); }
    ViInt32 GetAdvancedSequenceName(ViConstString, ViUInt32, ViUInt32, ViChar[]) { return note("name"); }
    ViInt32 GetAdvancedSequenceAttributeIds(ViConstString, ViConstString, ViUInt32, ViAttr[]) {
        return note("ids");
    }
    ViStatus DoesCommitStepExistForAdvancedSequence(ViConstString, ViConstString, ViBoolean*) {
        return note("commit?");
    }
    ViStatus GetNumberOfStepsInAdvancedSequence(ViConstString, ViConstString, ViUInt64*) {
        return note("steps");
    }
    // Copies count elements during the call, so the caller's array may go away afterwards. The ids
    // must point to at least count readable values, and count must not be negative, because the
    // range runs from ids to ids + count.
    ViStatus CreateAdvancedSequenceWithChannels(ViConstString, ViConstString, ViInt32 count,
                                                const ViInt32 ids[], ViBoolean) {
        createdCount = count;
        createdIds.assign(ids, ids + count);
        return note("create");
    }
    ViStatus CreateAdvancedSequenceStepWithChannels(ViConstString, ViBoolean) { return note("create step"); }
    ViStatus CreateAdvancedSequenceCommitStepWithChannels(ViConstString, ViBoolean) {
        return note("create commit");
    }
    // There is no status to hand back, so the 0 from note is dropped.
    void DeleteAdvancedSequenceWithChannels(ViConstString, ViConstString) { note("delete"); }
    // Stores size and pointer exactly as received and never reads the data, so a test can check
    // that the same block arrived.
    ViStatus ConfigureLCRCompensation(ViConstString, ViInt32 size, ViAddr data) {
        lcrSize = size;
        lcrData = data;
        return note("configure lcr");
    }
    ViInt32 GetConfiguredLCRCompensationData(ViConstString, ViInt32, ViAddr) { return note("read lcr"); }
    ViStatus GetSessionState(ViConstString, ViInt32*) { return note("state"); }
    ViStatus ResetAllAttributes() { return note("reset"); }
};

// Calls go in through the interface and are checked on the session object, covering an id array, a
// data block, a returned value and an operation without arguments.
TEST(SessionAdapter, ForwardsWithThePublicArgumentTypes) {
    CatalogueShapedSession session;
    qvamporazel::SessionAdapter<CatalogueShapedSession> adapter(session);
    // Binding the adapter to an interface reference makes the calls below use the interface's
    // parameter types, such as unsigned ids, so the conversion to the session's types falls to the
    // adapter.
    qvamporazel::ImportExportSessionInterface& view = adapter;

    // The second id is the largest 32-bit unsigned value, with all bits set, which reads as -1
    // once signed. The first fits both types and stays 1250001.
    const uint32_t ids[] = {1250001u, 4294967295u};
    view.CreateAdvancedSequenceWithChannels("Dev1/0", "s", 2, ids, 1);
    EXPECT_EQ(session.createdCount, 2);
    EXPECT_EQ(session.createdIds, (std::vector<ViInt32>{1250001, -1})) << "the same bits";

    const char block[] = {1, 2, 3};
    view.ConfigureLCRCompensation("Dev1/0", 3, block);
    EXPECT_EQ(session.lcrSize, 3);
    // Compares addresses, not contents. The cast also keeps a failure message from printing the
    // block as a C string, which it is not, since it has no terminating zero.
    EXPECT_EQ(session.lcrData, static_cast<const void*>(block));

    EXPECT_EQ(view.GetAttributeWithOptionsViString("Dev1/0", 1, 1, 0, nullptr), 7);
    view.ResetAllAttributes();
    // The list must match exactly, so each call above has to reach the session once, in this
    // order, with no extra operation in between.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"create", "configure lcr", "get str", "reset"}));
}

}  // namespace
