// Multi-point fetches and measurements of the independent-channels session: the fetched
// count bounds what is copied, null outputs are neither asked for nor written, a fetch needs
// exactly one channel, and the graphical host's arrays are written through the host's memory
// functions, which this test program provides (see HostMemory below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "abi/gxmemory_abi.h"
#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/instrument_session.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

// The graphical host's memory manager as this program provides it. A handle is a pointer to
// the block's address. With `moveOnResize` every resize moves the block and poisons the old
// one, so that a pointer kept across a resize reads garbage; `failNext` makes the next
// allocation or resize fail.
struct HostMemory {
    // The map is the authority on block sizes and is keyed by the handle itself. Each block's
    // address is held twice, in the map and behind the handle, and a resize must update both. A
    // handle that was not created here makes at() throw.
    struct Block {
        char* data = nullptr;
        size_t size = 0;
    };
    std::map<void**, Block> blocks;
    bool moveOnResize = false;
    bool failNext = false;
    // Counts only calls through the four exported functions below; blocks that a test creates
    // directly do not count.
    int calls = 0;

    void** create(size_t size) {
        void** handle = new void*;
        // The block starts zeroed. A size of 0 still allocates one byte, so the address is a real
        // one, while the recorded size stays 0.
        Block b{static_cast<char*>(std::calloc(size == 0 ? 1 : size, 1)), size};
        *handle = b.data;
        blocks[handle] = b;
        return handle;
    }
    int32_t resize(void** handle, size_t size, bool clear) {
        Block& b = blocks.at(handle);
        // The flag is used up by the first request that meets it. The block keeps its address,
        // size and contents, and the nonzero result tells the caller so.
        if (std::exchange(failNext, false)) {
            return 2;
        }
        char* data = b.data;
        if (moveOnResize) {
            data = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
            std::memset(data, 0x5A, size);  // what a kept pointer would wrongly read
            std::memcpy(data, b.data, std::min(size, b.size));
            // Overwrites the old block before it is freed, once its contents have been copied to
            // the new one.
            std::memset(b.data, 0xDD, b.size);
            std::free(b.data);
        } else {
            // realloc may move the block as well, so the handle is rewritten below in both modes.
            data = static_cast<char*>(std::realloc(b.data, size == 0 ? 1 : size));
        }
        if (clear && size > b.size) {
            std::memset(data + b.size, 0, size - b.size);
        } else if (!clear && size > b.size) {
            // Without clearing, the added bytes get a visible pattern, so code that takes them for
            // zeros fails the same way on each run.
            std::memset(data + b.size, 0x5A, size - b.size);
        }
        b.data = data;
        b.size = size;
        *handle = data;
        return 0;
    }
    // Frees the handles along with their blocks, so every handle a test still holds is dangling
    // afterwards.
    void release() {
        for (auto& [handle, b] : blocks) {
            std::free(b.data);
            delete handle;
        }
        blocks.clear();
    }
};

// One manager shared by all tests of the program, since the exported functions have no other way
// to reach it. Tests must therefore leave it empty and reset its switches.
HostMemory host;

}  // namespace

// A refused allocation gives a null handle, whereas the two resize functions report failure
// through their status.
extern "C" void** DSNewHClr(size_t size) {
    ++host.calls;
    if (std::exchange(host.failNext, false)) {
        return nullptr;
    }
    return host.create(size);
}
extern "C" int32_t DSSetHSzClr(void** handle, size_t size) {
    ++host.calls;
    return host.resize(handle, size, true);
}
extern "C" int32_t DSSetHandleSize(void** handle, size_t size) {
    ++host.calls;
    return host.resize(handle, size, false);
}
// Answers with the size last requested, whatever element count the block claims to hold.
extern "C" size_t DSGetHandleSize(void** handle) {
    ++host.calls;
    return host.blocks.at(handle).size;
}

namespace {

using sessiontest::SessionUnderTest;
using Devices = std::vector<std::pair<std::string, std::string>>;

// Gives three children, numbered from 0 in this order: A/0, A/1, B/0. The child indices used
// throughout the tests below rely on it.
Devices twoDevices() {
    return {{"A", "0,1"}, {"B", "0"}};
}

// The status the export would return, and the report of a qverr::Exception.
struct Failure {
    uint32_t code = 0;
    std::vector<std::pair<std::string, std::string>> items;
};

// Runs the call and turns what it throws into a code; 0 means nothing was thrown. Only a
// qverr::Exception also fills the report items.
Failure failureOf(const std::function<void()>& f) {
    Failure out;
    try {
        f();
    } catch (const qverr::Exception& e) {
        out.code = static_cast<uint32_t>(e.status().code);
        // bad_alloc must be caught ahead of std::exception, its base class, or running out of
        // memory would be reported as the general code.
        out.items = qvtest::usageItems(e.status());
    } catch (const std::bad_alloc&) {
        out.code = 0xBFFA0056u;
    } catch (const std::exception&) {
        out.code = 0xBFFA0000u;
    }
    return out;
}

uint32_t codeOf(const std::function<void()>& f) {
    return failureOf(f).code;
}

// What child i writes into element 0 of the named output (see session_children.h).
double childValue(size_t i, const char* name) {
    // The child number sits in the hundreds: child 2 writes 300 plus the code of the output's
    // name, so a value tells both which child and which output it came from.
    return 100.0 * static_cast<double>(i + 1) + sessiontest::nameCode(name);
}

// Differs from the zeros that a child's own arrays carry, so a test can tell a copied zero from an
// element that was not written.
constexpr double kUntouched = -7.0;
constexpr ViBoolean kUntouchedFlag = 9;

struct FetchCase {
    const char* name;
    ViInt32 count;
    bool withActual;
    double childActual;  // what the child reports as its actual count
    // With an actual count this is the child's number limited to the range 0 to count: 50 of 4
    // gives 4, and -3 gives 0. Without one it is the whole count.
    int copied;          // elements of each caller array written
};

class Fetch : public ::testing::TestWithParam<FetchCase> {};

// B/0 is the session's third child: element 0 carries its values, the elements it did not
// write arrive as the zeros of its own arrays, and nothing past the copied count changes.
TEST_P(Fetch, CopiesTheClampedActualCountOfEveryGivenArray) {
    const FetchCase& c = GetParam();
    SessionUnderTest t(twoDevices());
    t.children.script("qvAmpora_FetchMultiple", "actualCount", 2, c.childActual);
    std::vector<ViReal64> voltages(6, kUntouched);
    std::vector<ViReal64> currents(6, kUntouched);
    std::vector<ViBoolean> compliance(6, kUntouchedFlag);
    ViInt32 actual = -99;
    t.session->FetchMultiple("B/0", 2.5, c.count, voltages.data(), currents.data(), compliance.data(),
                             c.withActual ? &actual : nullptr);
    // The count is handed on as the child reported it, even though the copying is limited: with a
    // count of 4 and a claim of 50 the caller reads 50 but gets four elements.
    EXPECT_EQ(actual, c.withActual ? static_cast<ViInt32>(c.childActual) : -99);
    for (int k = 0; k < 6; ++k) {
        // For two copied elements, k = 0 holds the child's value, k = 1 holds a zero from the
        // child's array, and k = 2 to 5 keep the sentinel.
        const bool written = k < c.copied;
        EXPECT_EQ(voltages[k], !written ? kUntouched
                               : k == 0 ? childValue(2, "voltageMeasurements")
                                        : 0.0)
            << "element " << k;
        EXPECT_EQ(currents[k], !written ? kUntouched : k == 0 ? childValue(2, "currentMeasurements") : 0.0);
        EXPECT_EQ(compliance[k], !written ? kUntouchedFlag
                                 : k == 0 ? static_cast<ViBoolean>(childValue(2, "inCompliance"))
                                          : 0);
    }
    const auto calls = t.children.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Handle 103 belongs to the third child. The channel is left blank in the call, so the handle
    // alone selects B/0.
    EXPECT_EQ(calls[0].vi, 103);
    EXPECT_EQ(calls[0].channel, "");
    EXPECT_EQ(calls[0].inputs, (std::vector<std::pair<std::string, std::string>>{
                                   {"timeout", "2.5"}, {"count", std::to_string(c.count)}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Fetch,
                         ::testing::Values(FetchCase{"FewerThanAskedFor", 4, true, 2, 2},
                                           FetchCase{"AllAskedFor", 4, true, 4, 4},
                                           FetchCase{"ChildClaimsMoreThanTheCount", 4, true, 50, 4},
                                           FetchCase{"NegativeActualCopiesNothing", 4, true, -3, 0},
                                           FetchCase{"WithoutActualCountTheWholeCount", 3, false, 1, 3}),
                         [](const ::testing::TestParamInfo<FetchCase>& info) { return info.param.name; });

TEST(Fetch, NullArraysAreNeitherGivenToTheChildNorWritten) {
    SessionUnderTest t(twoDevices());
    // Two of three elements are reported, so the last one must keep its sentinel even though the
    // caller's array has room for it.
    t.children.script("qvAmpora_FetchMultiple", "actualCount", 0, 2);
    std::vector<ViReal64> currents(3, kUntouched);
    ViInt32 actual = 0;
    t.session->FetchMultiple("A/0", 1.0, 3, nullptr, currents.data(), nullptr, &actual);
    EXPECT_EQ(actual, 2);
    EXPECT_EQ(currents, (std::vector<ViReal64>{childValue(0, "currentMeasurements"), 0.0, kUntouched}));
}

TEST(Fetch, RefusalsComeBeforeAnyChild) {
    struct Case {
        const char* channel;
        ViInt32 count;
        bool arrays;
        uint32_t code;
    };
    for (const Case& c : {Case{"A/0,A/1", 2, true, 0xBFFA4086u}, Case{"", 2, true, 0xBFFA4086u},
                          Case{"A/9", 2, true, 0xBFFA0020u}, Case{"A/0", -1, true, 0xBFFA0010u}}) {
        // Each case gets a fresh session, so that an empty log speaks for this case alone.
        SessionUnderTest t(twoDevices());
        ViReal64 voltages[2] = {kUntouched, kUntouched};
        ViInt32 actual = -99;
        EXPECT_EQ(codeOf([&] {
                      t.session->FetchMultiple(c.channel, 1.0, c.count, c.arrays ? voltages : nullptr,
                                               nullptr, nullptr, &actual);
                  }),
                  c.code)
            << c.channel << " " << c.count;
        EXPECT_TRUE(t.children.calls().empty());
        EXPECT_EQ(voltages[0], kUntouched);
        EXPECT_EQ(actual, -99);
    }
    // A negative count without arrays asks for nothing the child could overrun.
    SessionUnderTest t(twoDevices());
    ViInt32 actual = 0;
    t.session->FetchMultiple("A/0", 1.0, -1, nullptr, nullptr, nullptr, &actual);
    EXPECT_EQ(t.children.calls().size(), 1u);
}

// The caller gets what the child fetched even when the child then reports an error, and the
// error names the child's device and channel.
TEST(Fetch, AChildErrorIsRaisedAfterTheArraysWereCopied) {
    SessionUnderTest t(twoDevices());
    // The status and the actual count are set on the same child: its answer carries data and an
    // error at once.
    t.children.child(1).statuses["qvAmpora_FetchMultiple"] = static_cast<ViStatus>(0xBFFA1234u);
    t.children.script("qvAmpora_FetchMultiple", "actualCount", 1, 1);
    ViReal64 voltages[2] = {kUntouched, kUntouched};
    ViInt32 actual = 0;
    const Failure s =
        failureOf([&] { t.session->FetchMultiple("A/1", 1.0, 2, voltages, nullptr, nullptr, &actual); });
    EXPECT_EQ(s.code, 0xBFFA1234u);
    EXPECT_EQ(actual, 1);
    EXPECT_EQ(voltages[0], childValue(1, "voltageMeasurements"));
    // The child reported one element, so the second stays untouched although the count allowed
    // two.
    EXPECT_EQ(voltages[1], kUntouched);
    EXPECT_NE(std::find(s.items.begin(), s.items.end(),
                        std::pair<std::string, std::string>{"kUsageTypeDevice", "A/1"}),
              s.items.end());
}

TEST(Fetch, LCRRecordsAreCopiedWholeUpToTheClampedCount) {
    struct Case {
        ViInt32 count;
        double childActual;
        bool withActual;
        int copied;
    };
    for (const Case& c :
         {Case{3, 1, true, 1}, Case{3, 9, true, 3}, Case{2, 1, false, 2}, Case{3, -1, true, 0}}) {
        SessionUnderTest t(twoDevices());
        t.children.script("qvAmpora_FetchMultipleLCR", "actualCount", 0, c.childActual);
        std::vector<QVLCRMeasurement_struct> records(4);
        // The fill byte marks records that were not written. The check goes byte by byte because a
        // record must arrive complete, including any padding.
        std::memset(records.data(), 0xEE, records.size() * sizeof records[0]);
        ViInt32 actual = -99;
        t.session->FetchMultipleLCR("A/0", 1.0, c.count, records.data(), c.withActual ? &actual : nullptr);
        EXPECT_EQ(actual, c.withActual ? static_cast<ViInt32>(c.childActual) : -99);
        for (int k = 0; k < 4; ++k) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&records[k]);
            // recordByte() numbers the children from 1, so child 0 is 1 here. With a count of 3
            // and a claim of 9, record 0 has that byte, records 1 and 2 are zero and record 3
            // keeps the fill.
            const int expected = k >= c.copied ? 0xEE
                                 : k == 0      ? sessiontest::recordByte(1, "measurements")
                                               : 0;
            for (size_t b = 0; b < sizeof records[k]; ++b) {
                ASSERT_EQ(bytes[b], expected) << "count " << c.count << " record " << k << " byte " << b;
            }
        }
    }
    SessionUnderTest t(twoDevices());
    QVLCRMeasurement_struct record{};
    EXPECT_EQ(codeOf([&] { t.session->FetchMultipleLCR("A/0,B/0", 1.0, 1, &record, nullptr); }), 0xBFFA4086u);
    EXPECT_EQ(codeOf([&] { t.session->FetchMultipleLCR("A/0", 1.0, -2, &record, nullptr); }), 0xBFFA0010u);
    // Checked after both refusals, so it covers the two-channel text as well as the negative
    // count.
    EXPECT_TRUE(t.children.calls().empty());
}

TEST(MeasureMultiple, WritesOneValuePerNamedChannelWithoutWaitingForCompliance) {
    SessionUnderTest t(twoDevices());
    ViReal64 voltages[3] = {kUntouched, kUntouched, kUntouched};
    ViReal64 currents[3] = {kUntouched, kUntouched, kUntouched};
    t.session->MeasureMultiple("B/0,A/0", voltages, currents);
    // The results follow the order of the names in the text, not that of the resources: B/0 comes
    // first and fills element 0 although it is the last child.
    EXPECT_EQ(voltages[0], childValue(2, "voltageMeasurements"));
    EXPECT_EQ(voltages[1], childValue(0, "voltageMeasurements"));
    EXPECT_EQ(voltages[2], kUntouched);
    EXPECT_EQ(currents[1], childValue(0, "currentMeasurements"));
    const auto calls = t.children.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const sessiontest::Call& c : calls) {
        EXPECT_EQ(c.function, "qvAmpora_MeasureMultipleWithCompliance");
        // The wait flag is the last input of the driver call; the method without a compliance
        // argument sends it as 0.
        EXPECT_EQ(c.inputs.back(), (std::pair<std::string, std::string>{"waitForCompliance", "0"}));
    }
}

// Which outputs each child is asked for: in-compliance only where the caller wants it.
TEST(MeasureMultiple, InComplianceIsAskedForOnlyWhenTheCallerWantsIt) {
    // This test does not use the GxArrays fixture, so it has to empty the shared host itself
    // before and after.
    host.release();
    struct Case {
        const char* name;
        std::function<void(qvamporazel::Session&)> call;
        std::vector<std::string> requested;
    };
    // These handles are shared by the cases: the first host case fills v and c, and the later ones
    // find existing arrays there.
    QVGxArrayHandle v = nullptr, c = nullptr, k = nullptr;
    ViReal64 voltages[3], currents[3];
    ViBoolean compliance[3];
    // Alphabetical, because the recorded outputs are kept in a map sorted by name.
    const std::vector<std::string> all = {"currentMeasurements", "inCompliance", "voltageMeasurements"};
    const std::vector<std::string> noCompliance = {"currentMeasurements", "voltageMeasurements"};
    const Case cases[] = {
        {"MeasureMultiple", [&](qvamporazel::Session& s) { s.MeasureMultiple("", voltages, currents); },
         noCompliance},
        {"Gx_MeasureMultiple", [&](qvamporazel::Session& s) { s.Gx_MeasureMultiple("", &v, &c); },
         noCompliance},
        {"Gx_WithoutComplianceHandle",
         [&](qvamporazel::Session& s) { s.Gx_MeasureMultipleWithCompliance("", &v, &c, nullptr, VI_TRUE); },
         noCompliance},
        {"Gx_WithComplianceHandle",
         [&](qvamporazel::Session& s) { s.Gx_MeasureMultipleWithCompliance("", &v, &c, &k, VI_TRUE); }, all},
        {"MeasureMultipleWithCompliance",
         [&](qvamporazel::Session& s) {
             s.MeasureMultipleWithCompliance("", voltages, currents, compliance, VI_FALSE);
         },
         all},
    };
    for (const Case& x : cases) {
        // Uses the instrument fake, which logs the outputs asked for but writes no measurements;
        // only the log is checked, never the arrays. The three calls expected are one per channel.
        sessiontest::InstrumentSession t({{"A", "0,1"}, {"B", "0"}}, {});
        x.call(*t.session);
        const auto calls = t.instruments.calls("qvAmpora_MeasureMultipleWithCompliance");
        ASSERT_EQ(calls.size(), 3u) << x.name;
        for (const auto& call : calls) {
            EXPECT_EQ(call.outputs, x.requested) << x.name;
        }
    }
    host.release();
}

// ---- graphical-host arrays -------------------------------------------------------------

template <typename T>
struct HostArray {
    QVGxArrayHandle handle = nullptr;

    // Where the elements start after the four-byte count: elements of more than 4 bytes begin at
    // 8. Three ViReal64 take 8 + 24 = 32 bytes, three ViBoolean take 4 + 6 = 10.
    static constexpr size_t offset() { return sizeof(T) <= 4 ? 4 : 8; }
    // Reads the address anew through the handle each time, as a resize may have moved the block.
    char* block() const { return static_cast<char*>(*handle); }
    int32_t count() const {
        int32_t n = 0;
        std::memcpy(&n, block(), sizeof n);
        return n;
    }
    T at(size_t i) const {
        T v;
        std::memcpy(&v, block() + offset() + i * sizeof(T), sizeof v);
        return v;
    }
    // The real size from the host, which can differ from what the count suggests when an array has
    // not been shrunk.
    size_t bytes() const { return host.blocks.at(handle).size; }
    // A block already holding n elements of the value.
    static HostArray filled(int32_t n, T value) {
        // The block comes straight from the host, so it neither raises the call count nor uses up
        // a pending failure. The host owns it, and release() frees it.
        HostArray a;
        a.handle = host.create(offset() + static_cast<size_t>(n) * sizeof(T));
        std::memcpy(a.block(), &n, sizeof n);
        for (int32_t i = 0; i < n; ++i) {
            std::memcpy(a.block() + offset() + static_cast<size_t>(i) * sizeof(T), &value, sizeof value);
        }
        return a;
    }
};

// The parameter decides whether a resize moves the block. Running each test both ways shows that
// results do not depend on a block staying in place.
class GxArrays : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        host.release();
        host.moveOnResize = GetParam();
        // Clears a failure that an earlier test requested but did not use up, which would
        // otherwise hit the first allocation here.
        host.failNext = false;
    }
    void TearDown() override { host.release(); }
};

TEST_P(GxArrays, EmptyTextGivesOneElementPerChannelInResourceOrderInNewHandles) {
    SessionUnderTest t(twoDevices());
    HostArray<ViReal64> voltages;
    HostArray<ViReal64> currents;
    t.session->Gx_MeasureMultiple("", &voltages.handle, &currents.handle);
    ASSERT_NE(voltages.handle, nullptr);
    ASSERT_NE(currents.handle, nullptr);
    EXPECT_EQ(voltages.count(), 3);
    EXPECT_EQ(voltages.bytes(), 8u + 3 * 8);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(voltages.at(i), childValue(i, "voltageMeasurements"));
        EXPECT_EQ(currents.at(i), childValue(i, "currentMeasurements"));
    }
}

// The ten old elements are zeroed before the block shrinks, so the three new values are all
// that is left; with moving blocks a stale pointer would have left 0x5A or 0xDD bytes.
TEST_P(GxArrays, AnExistingArrayIsClearedAndResizedToTheNamedChannels) {
    SessionUnderTest t(twoDevices());
    auto voltages = HostArray<ViReal64>::filled(10, 55.0);
    auto currents = HostArray<ViReal64>::filled(1, 55.0);
    auto compliance = HostArray<ViBoolean>::filled(5, 7);
    // Compared after the call: the block behind the handle may move, but the handle itself must
    // stay the same.
    const QVGxArrayHandle kept = voltages.handle;
    t.session->Gx_MeasureMultipleWithCompliance("A/1,B/0,A/0", &voltages.handle, &currents.handle,
                                                &compliance.handle, VI_TRUE);
    EXPECT_EQ(voltages.handle, kept) << "an existing handle stays the caller's";
    EXPECT_EQ(voltages.count(), 3);
    // The three arrays cover both directions: voltages shrink from 88 to 32 bytes, currents grow
    // from 16 to 32 and compliance shrinks from 14 to 10.
    EXPECT_EQ(voltages.bytes(), 8u + 24);
    EXPECT_EQ(currents.bytes(), 8u + 24);
    EXPECT_EQ(compliance.bytes(), 4u + 6);
    // Child indices in the order of the text: A/1 is 1, B/0 is 2 and A/0 is 0.
    const size_t order[3] = {1, 2, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(voltages.at(i), childValue(order[i], "voltageMeasurements"));
        EXPECT_EQ(currents.at(i), childValue(order[i], "currentMeasurements"));
        EXPECT_EQ(compliance.at(i), static_cast<ViBoolean>(childValue(order[i], "inCompliance")));
    }
    for (const sessiontest::Call& c : t.children.calls()) {
        EXPECT_EQ(c.inputs.back(), (std::pair<std::string, std::string>{"waitForCompliance", "1"}));
    }
}

TEST_P(GxArrays, WithoutAComplianceHandleOnlyVoltagesAndCurrentsAreWritten) {
    SessionUnderTest t(twoDevices());
    HostArray<ViReal64> voltages;
    HostArray<ViReal64> currents;
    t.session->Gx_MeasureMultipleWithCompliance("B/0", &voltages.handle, &currents.handle, nullptr, VI_FALSE);
    // Two blocks in the host prove that no third one was allocated for the compliance values.
    EXPECT_EQ(host.blocks.size(), 2u);
    EXPECT_EQ(voltages.count(), 1);
    EXPECT_EQ(currents.at(0), childValue(2, "currentMeasurements"));
}

TEST_P(GxArrays, AFailedMeasurementLeavesEveryHandleUntouched) {
    SessionUnderTest t(twoDevices());
    t.children.child(0).statuses["qvAmpora_MeasureMultipleWithCompliance"] =
        static_cast<ViStatus>(0xBFFA1234u);
    auto voltages = HostArray<ViReal64>::filled(2, 55.0);
    HostArray<ViReal64> currents;
    // From here on any use of the host would count. It must stay at 0, because these methods
    // measure first and touch the arrays only once all children have succeeded.
    host.calls = 0;
    EXPECT_EQ(codeOf([&] { t.session->Gx_MeasureMultiple("", &voltages.handle, &currents.handle); }),
              0xBFFA1234u);
    EXPECT_EQ(host.calls, 0);
    EXPECT_EQ(voltages.count(), 2);
    EXPECT_EQ(voltages.at(1), 55.0);
    EXPECT_EQ(currents.handle, nullptr);
}

TEST_P(GxArrays, AHostThatCannotProvideTheBlockIsOutOfMemoryWithNothingWritten) {
    SessionUnderTest t(twoDevices());
    {
        HostArray<ViReal64> voltages;
        HostArray<ViReal64> currents;
        // The first request of the call meets the failure, so no handle is given out.
        host.failNext = true;
        EXPECT_EQ(codeOf([&] { t.session->Gx_MeasureMultiple("A/0", &voltages.handle, &currents.handle); }),
                  0xBFFA0056u);
        EXPECT_EQ(voltages.handle, nullptr);
    }
    // An existing array is cleared before it is resized. When the resize is then refused the
    // clearing is not undone: the count is 0 and the four old elements read as zeros.
    auto voltages = HostArray<ViReal64>::filled(4, 55.0);
    HostArray<ViReal64> currents;
    host.failNext = true;
    EXPECT_EQ(codeOf([&] { t.session->Gx_MeasureMultiple("A/0", &voltages.handle, &currents.handle); }),
              0xBFFA0056u);
    EXPECT_EQ(voltages.count(), 0) << "the clearing stays";
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(voltages.at(i), 0.0);
    }
}

// A count that claims more elements than the block holds is not believed: clearing stops at
// the block's end.
TEST_P(GxArrays, ClearingIsBoundedByTheBlocksRealSize) {
    SessionUnderTest t(twoDevices());
    auto voltages = HostArray<ViReal64>::filled(2, 55.0);
    // The block has 24 bytes, 8 for the count and 16 for two elements. Clearing by the claimed
    // count would run about eight million bytes past its end.
    const int32_t lie = 1000000;
    std::memcpy(voltages.block(), &lie, sizeof lie);
    HostArray<ViReal64> currents;
    t.session->Gx_MeasureMultiple("A/0", &voltages.handle, &currents.handle);
    EXPECT_EQ(voltages.count(), 1);
    EXPECT_EQ(voltages.at(0), childValue(0, "voltageMeasurements"));
}

TEST_P(GxArrays, TheLCRRecordArrayGrowsButNeverShrinks) {
    SessionUnderTest t(twoDevices());
    using Record = QVLCRMeasurement_struct;
    Record old;
    std::memset(&old, 0x77, sizeof old);
    auto records = HostArray<Record>::filled(10, old);
    // The handle itself is passed here, not its address as in the other measurements, so the
    // method can resize the block but cannot give the caller a new handle.
    t.session->Gx_MeasureMultipleLCR("B/0,A/0,A/1", reinterpret_cast<QVGxArrayHandle*>(records.handle));
    EXPECT_EQ(records.count(), 3);
    // Three records would need 752 bytes, but the block keeps its 2488; only the count goes down
    // to 3.
    EXPECT_EQ(records.bytes(), 8u + 248 * 10);
    const size_t order[3] = {2, 0, 1};
    for (size_t i = 0; i < 10; ++i) {
        const Record r = records.at(i);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        // Records 0 to 2 come from children 2, 0 and 1, so their byte numbers are 3, 1 and 2.
        // Records 3 to 9 lie beyond the count and must have been cleared.
        const int expected =
            i < 3 ? sessiontest::recordByte(static_cast<int>(order[i]) + 1, "measurements") : 0;
        for (size_t b = 0; b < sizeof r; ++b) {
            ASSERT_EQ(bytes[b], expected) << "record " << i << " byte " << b;
        }
    }

    auto small = HostArray<Record>::filled(1, old);
    t.session->Gx_MeasureMultipleLCR("", reinterpret_cast<QVGxArrayHandle*>(small.handle));
    EXPECT_EQ(small.count(), 3);
    // Grown from 256 bytes for one record to 752 for three.
    EXPECT_EQ(small.bytes(), 8u + 248 * 3);
    const Record last = small.at(2);
    // The last byte of the last record shows that the final copy reached the end of the block.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&last)[247], sessiontest::recordByte(3, "measurements"));
}

TEST_P(GxArrays, TheLCRRecordArrayFailuresLeaveItCleared) {
    SessionUnderTest t(twoDevices());
    using Record = QVLCRMeasurement_struct;
    Record old;
    std::memset(&old, 0x77, sizeof old);
    auto records = HostArray<Record>::filled(1, old);
    // One record has to grow to three, so the resize is needed and fails.
    host.failNext = true;
    EXPECT_EQ(codeOf([&] {
                  t.session->Gx_MeasureMultipleLCR("", reinterpret_cast<QVGxArrayHandle*>(records.handle));
              }),
              0xBFFA0056u);
    EXPECT_EQ(records.count(), 0);
    // Here the block is resized before any child measures, unlike the voltage and current arrays,
    // which are touched only after the measurement.
    EXPECT_TRUE(t.children.calls().empty());

    // Now the resize succeeds and the last child fails. The block keeps its new size, but a count
    // of 0 tells the caller that it holds no results.
    t.children.child(2).statuses["qvAmpora_MeasureMultipleLCR"] = static_cast<ViStatus>(0xBFFA1234u);
    auto grown = HostArray<Record>::filled(1, old);
    EXPECT_EQ(codeOf([&] {
                  t.session->Gx_MeasureMultipleLCR("", reinterpret_cast<QVGxArrayHandle*>(grown.handle));
              }),
              0xBFFA1234u);
    EXPECT_EQ(grown.count(), 0);
    EXPECT_EQ(grown.bytes(), 8u + 248 * 3);

    // A handle without a block can be neither grown nor handed back.
    void* noBlock = nullptr;
    // The address of a null pointer is a handle whose block is missing; it gets the same code as a
    // null handle.
    EXPECT_EQ(
        codeOf([&] { t.session->Gx_MeasureMultipleLCR("", reinterpret_cast<QVGxArrayHandle*>(&noBlock)); }),
        0xBFFA0058u);
    EXPECT_EQ(codeOf([&] { t.session->Gx_MeasureMultipleLCR("", nullptr); }), 0xBFFA0058u);
    EXPECT_EQ(noBlock, nullptr);
}

// Runs every test above twice, and the generated name tells which host mode failed.
INSTANTIATE_TEST_SUITE_P(HostModes, GxArrays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BlocksMoveOnResize" : "BlocksStayInPlace";
                         });

}  // namespace
