/*
 * Exercises the code that folds the outputs of several child sessions into the single output of
 * the caller. In most tests targets() supplies the child names, allocateChildParams derives a
 * parameter tuple per child from the caller's parameter, and extractOutputParams picks the outputs
 * out of the tuples. The test then fills these as a driver would, and a merger either writes the
 * caller's memory or raises. Targets and outputs must stand in the same order, because a refusal
 * names a target by the position of its value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_reading.h"
#include "zel/measurementParams.h"
#include "zel/outputMergers.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
constexpr int32_t kDifferent = static_cast<int32_t>(0xBFFA9193u);

// Target 0 gets an empty channel text and the others get one such as dev3/0. Expected reports
// therefore have a channel item for the differing target but none for dev0.
zel::DispatchTargets targets(size_t n) {
    zel::DispatchTargets t;
    for (size_t i = 0; i < n; ++i) {
        t.push_back({static_cast<ViSession>(i + 1), "dev" + std::to_string(i),
                     i == 0 ? "" : "dev" + std::to_string(i) + "/0", ""});
    }
    return t;
}

// Children's scalar outputs holding the given values.
template <typename T>
std::vector<zel::OutputScalarParam<T>> scalars(const std::vector<T>& values) {
    T caller{};
    auto tuples = zel::allocateChildParams(targets(values.size()), zel::OutputScalarParam<T>(&caller));
    auto outputs = zel::extractOutputParams(tuples);
    for (size_t i = 0; i < values.size(); ++i) {
        *outputs[i].pointer = values[i];
    }
    // The tuples end with this function while the merger still reads the outputs, so an output has
    // to keep its child's cell alive by itself.
    return outputs;
}

// Returns 0 when the merge went through and the raised code otherwise. The report and the items
// are filled only after a raise, and only where the caller gave a place for them.
template <typename T>
std::pair<int32_t, qverr::Status*> mergeScalars(const std::vector<T>& values, T* caller, std::string* report = nullptr,
                                                Items* items = nullptr) {
    auto outputs = scalars(values);
    const auto t = targets(values.size());
    zel::OutputScalarParam<T> dest(caller);
    zel::EnsureEqualOutputMerger<zel::TargetIterator, zel::OutputScalarParam<T>,
                                 typename std::vector<zel::OutputScalarParam<T>>::iterator>
        merger;
    try {
        merger.merge("", t.begin(), t.end(), outputs.begin(), outputs.end(), dest);
    } catch (const qverr::Exception& e) {
        if (report != nullptr) {
            *report = e.status().report;
        }
        if (items != nullptr) {
            *items = qvtest::usageItems(e.status());
        }
        return {e.status().code, nullptr};
    }
    return {0, nullptr};
}

TEST(CompareWithTolerance, AgreesWithinARelativeTolerance) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b;
        bool equal;
    };
    // The tolerance scales with the values: a gap of 1e-7 is refused at 1.0 but accepted at -1e6,
    // where it is 1e-13 of the value. Next to zero a fixed limit takes over, with 5e-13 inside and
    // 2e-12 outside. Equal infinities must agree although their difference is NaN, and NaN agrees
    // with nothing, itself included.
    for (const Case c : {Case{1.0, 1.0 + 1e-13, true}, Case{1.0, 1.0000001, false}, Case{0.0, 5e-13, true},
                         Case{0.0, 2e-12, false}, Case{5e-13, 0.0, true}, Case{nan, nan, false},
                         Case{inf, inf, true}, Case{-1e6, -1e6 * (1 + 1e-13), true}, Case{1.0, nan, false}}) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(zel::compareWithTolerance(c.a, c.b) == 0, c.equal);
    }
    // Outside the tolerance the sign gives the order, as in a three-way comparison.
    EXPECT_EQ(zel::compareWithTolerance(1.0, 2.0), -1);
    EXPECT_EQ(zel::compareWithTolerance(2.0, 1.0), 1);
}

TEST(EnsureEqualScalarMerger, WritesTheCommonValueOrNothing) {
    double d = -1.0;
    EXPECT_EQ(mergeScalars<double>({1.0, 1.0 + 1e-13}, &d).first, 0);
    EXPECT_EQ(d, 1.0);  // the first child's value
    int i = -1;
    EXPECT_EQ(mergeScalars<int>({}, &i).first, 0);
    EXPECT_EQ(i, -1);  // no target: nothing written
    EXPECT_EQ(mergeScalars<int>({42}, &i).first, 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(mergeScalars<int>({1, 2}, nullptr).first, 0);  // null: nothing compared
}

TEST(EnsureEqualScalarMerger, DisagreementNamesFirstAndDifferingTargetWithTypedValues) {
    struct Case {
        // The value type changes from row to row, so a lambda hides the template instance behind
        // one signature; its local v is the destination.
        std::function<int32_t(std::string*, Items*)> run;
        // valueType is a piece of the report's JSON. The type decides the form, not the size of
        // the number: 64-bit integers are quoted even for 7, narrower ones are bare, and an
        // unsigned short is reported as uint32_t.
        std::string firstValue, otherValue, valueType;
    };
    const std::vector<Case> cases = {
        {[](std::string* r, Items* it) { int v = 5; return mergeScalars<int>({1, 1, 1, -3}, &v, r, it).first; }, "1",
         "-3", R"("value":-3,"value_type":"int32_t")"},
        {[](std::string* r, Items* it) { long v = 5; return mergeScalars<long>({1, 1, 1, 9000000000L}, &v, r, it).first; },
         "1", "9000000000", R"("value":"9000000000","value_type":"int64_t")"},
        {[](std::string* r, Items* it) {
             unsigned long v = 5;
             return mergeScalars<unsigned long>({1, 1, 1, 7}, &v, r, it).first;
         },
         "1", "7", R"("value":"7","value_type":"uint64_t")"},
        {[](std::string* r, Items* it) {
             unsigned short v = 5;
             return mergeScalars<unsigned short>({1, 1, 1, 0}, &v, r, it).first;
         },
         "1", "0", R"("value":0,"value_type":"uint32_t")"},
        {[](std::string* r, Items* it) {
             // NaN differs from 1.0 under any tolerance. The report has to quote it, as JSON has
             // no number for it.
             double v = 5;
             return mergeScalars<double>({1, 1, 1, std::nan("")}, &v, r, it).first;
         },
         "1.0", "NaN", R"("value":"NaN","value_type":"float")"},
    };
    for (const auto& c : cases) {
        std::string report;
        Items items;
        EXPECT_EQ(c.run(&report, &items), kDifferent);
        SCOPED_TRACE(report);
        // Children 0 to 2 agree and child 3 differs, so the pair must be dev0 and dev3, not the
        // neighbours dev2 and dev3. The item named empty parts the two sides.
        EXPECT_EQ(items, (Items{{"kUsageTypeDevice", "dev0"},
                                {"kUsageTypeValue", c.firstValue},
                                {"empty", ""},
                                {"kUsageTypeDevice", "dev3"},
                                {"kUsageTypeChannelName", "dev3/0"},
                                {"kUsageTypeValue", c.otherValue}}));
        EXPECT_NE(report.find(c.valueType), std::string::npos);
        // The reported line is compared as fixed text and tells which comparison raised: 68 for
        // scalars, 121 for returned values, 180 for texts and 252 for number arrays. A change to
        // the merger has to keep these numbers.
        EXPECT_NE(report.find(R"("line":68)"), std::string::npos);
        EXPECT_NE(report.find("zel/output/EnsureEqualOutputMerger"), std::string::npos);
        EXPECT_NE(report.find(R"("error_constant":"errorCode")"), std::string::npos);
    }
}

TEST(EnsureEqualReturnedValuesMerger, YieldsTheCommonResultOrNamesTheDifference) {
    const auto t = targets(3);
    // Here the children's values are plain ints read through a const iterator, not parameter
    // objects that hold a pointer.
    zel::EnsureEqualOutputMerger<zel::TargetIterator, int, std::vector<int>::const_iterator> merger;
    int result = 0;
    const std::vector<int> same = {12, 12, 12};
    merger.merge("", t.begin(), t.end(), same.begin(), same.end(), result);
    EXPECT_EQ(result, 12);
    const std::vector<int> differ = {12, 12, 13};
    const auto [code, report] =
        qvtest::raised([&] { merger.merge("", t.begin(), t.end(), differ.begin(), differ.end(), result); });
    EXPECT_EQ(code, kDifferent);
    EXPECT_NE(report.find(R"("line":121)"), std::string::npos);
    EXPECT_NE(report.find(R"("value":13,"value_type":"int32_t")"), std::string::npos);
    const std::vector<int> none;
    // Cleared because 12 from the first merge would still be there; the merge over an empty range
    // must leave 0.
    result = 0;
    merger.merge("", t.end(), t.end(), none.begin(), none.end(), result);
    EXPECT_EQ(result, 0);
}

// Children's text outputs of `size` bytes holding the given texts (cut to fit).
std::vector<zel::OutputArrayParam<int, char>> texts(const std::vector<std::string>& values, int size) {
    // One char is enough: the pointer only has to be non-null, and the children's buffers take
    // their length from size.
    char dummy[1];
    auto tuples = zel::allocateChildParams(targets(values.size()), zel::OutputArrayParam<int, char>(size, dummy));
    auto outputs = zel::extractOutputParams(tuples);
    for (size_t i = 0; i < values.size(); ++i) {
        // No terminator is written. A short text such as "abc" in 8 bytes relies on zeros behind
        // it in the new buffer, while "12345678" fills the buffer to its end.
        std::memcpy(outputs[i].pointer, values[i].data(), std::min<size_t>(values[i].size(), size));
    }
    return outputs;
}

TEST(EnsureEqualTextMerger, CopiesAgreeingTextsBoundedAndRefusesDifferentOnes) {
    const auto t = targets(2);
    zel::EnsureEqualOutputMerger<zel::TargetIterator, zel::OutputArrayParam<int, char>,
                                 std::vector<zel::OutputArrayParam<int, char>>::iterator>
        merger;
    char caller[8];
    // With x in every byte, a copy that forgot the terminator would read as more than "abc".
    std::memset(caller, 'x', sizeof caller);
    auto same = texts({"abc", "abc"}, 8);
    zel::OutputArrayParam<int, char> dest(8, caller);
    merger.merge("", t.begin(), t.end(), same.begin(), same.end(), dest);
    EXPECT_STREQ(caller, "abc");

    // A child that filled the whole buffer without terminator: the copy stays inside it.
    auto full = texts({"12345678", "12345678"}, 8);
    merger.merge("", t.begin(), t.end(), full.begin(), full.end(), dest);
    // Seven of the eight characters arrive, because the last byte of the caller's buffer is kept
    // for the terminator.
    EXPECT_STREQ(caller, "1234567");

    // Texts are compared with regard to case, so these two disagree in their first letter.
    auto differ = texts({"Abc", "abc"}, 8);
    std::strcpy(caller, "old");
    qverr::Status* none = nullptr;
    (void)none;
    Items items;
    try {
        merger.merge("", t.begin(), t.end(), differ.begin(), differ.end(), dest);
        FAIL();
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, kDifferent);
        EXPECT_NE(std::string(e.status().report).find(R"("line":180)"), std::string::npos);
        items = qvtest::usageItems(e.status());
    }
    EXPECT_EQ(items, (Items{{"kUsageTypeDevice", "dev0"},
                            {"kUsageTypeValue", "Abc"},
                            {"empty", ""},
                            {"kUsageTypeDevice", "dev1"},
                            {"kUsageTypeChannelName", "dev1/0"},
                            {"kUsageTypeValue", "abc"}}));
    // The old text survives, so the comparison has to be finished before the first byte is
    // written.
    EXPECT_STREQ(caller, "old");

    // Size 0 or a null buffer: nothing compared or written.
    zel::OutputArrayParam<int, char> zero(0, caller);
    // The outputs still hold Abc and abc; had they been compared, the exception would end the test
    // here.
    merger.merge("", t.begin(), t.end(), differ.begin(), differ.end(), zero);
    zel::OutputArrayParam<int, char> null(8, nullptr);
    merger.merge("", t.begin(), t.end(), differ.begin(), differ.end(), null);
    EXPECT_STREQ(caller, "old");
}

TEST(EnsureEqualNumericArrayMerger, ReportsTheFirstDifferingIndexOnBothSides) {
    const auto t = targets(2);
    unsigned int dummy[1];
    auto tuples = zel::allocateChildParams(t, zel::OutputArrayParam<unsigned int, unsigned int>(4, dummy));
    auto outputs = zel::extractOutputParams(tuples);
    for (unsigned i = 0; i < 4; ++i) {
        outputs[0].pointer[i] = outputs[1].pointer[i] = 10 + i;
    }
    unsigned int caller[4] = {};
    zel::OutputArrayParam<unsigned int, unsigned int> dest(4, caller);
    zel::EnsureEqualOutputMerger<zel::TargetIterator, zel::OutputArrayParam<unsigned int, unsigned int>,
                                 std::vector<zel::OutputArrayParam<unsigned int, unsigned int>>::iterator>
        merger;
    merger.merge("", t.begin(), t.end(), outputs.begin(), outputs.end(), dest);
    EXPECT_EQ(caller[3], 13u);
    // Both children held 10, 11, 12, 13; now only index 2 differs, 12 against 99.
    outputs[1].pointer[2] = 99;
    // Holds 10 from the merge before. Cleared, it would show a merger that copies the agreeing
    // elements ahead of index 2 before it raises.
    caller[0] = 0;
    try {
        merger.merge("", t.begin(), t.end(), outputs.begin(), outputs.end(), dest);
        FAIL();
    } catch (const qverr::Exception& e) {
        EXPECT_NE(std::string(e.status().report).find(R"("line":252)"), std::string::npos);
        EXPECT_EQ(qvtest::usageItems(e.status()), (Items{{"kUsageTypeDevice", "dev0"},
                                                         {"kUsageTypeIndex", "2"},
                                                         {"kUsageTypeValue", "12"},
                                                         {"empty", ""},
                                                         {"kUsageTypeDevice", "dev1"},
                                                         {"kUsageTypeChannelName", "dev1/0"},
                                                         {"kUsageTypeIndex", "2"},
                                                         {"kUsageTypeValue", "99"}}));
    }
    EXPECT_EQ(caller[0], 0u);
}

using Fetch = zel::ThreeOutputArraysWithActualParam<int, double, double, unsigned short, int>;

TEST(PassthroughOutputMerger, CopiesTheFirstTargetsReportedCountClampedToTheCallersArrays) {
    struct Case {
        int count;
        int reported;
        bool actualPointer;
        int copied;
        int actualSeen;
    };
    // The number of copied elements is the reported count held between 0 and the caller's count: 3
    // of 10, 4 for a reported 40, 0 for -5. Without a place for the actual count nothing limits
    // the copy and all 10 arrive. The caller is given the count as reported, 40 or -5, not the
    // clamped one.
    for (const Case c : {Case{10, 3, true, 3, 3}, Case{0, 3, true, 0, 3}, Case{10, 3, false, 10, -1},
                         Case{4, 40, true, 4, 40}, Case{4, -5, true, 0, -5}}) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.reported));
        double v[16];
        unsigned short comp[16];
        int actual = -1;
        // The marks -1.0 and 7 cannot be mistaken for child data, which is i + 0.5 and 1.
        std::fill(std::begin(v), std::end(v), -1.0);
        std::fill(std::begin(comp), std::end(comp), 7);
        Fetch caller(c.count, v, nullptr, comp, c.actualPointer ? &actual : nullptr);
        auto tuples = zel::allocateChildParams(targets(1), caller);
        auto outputs = zel::extractOutputParams(tuples);
        ASSERT_EQ(outputs[0].second, nullptr);  // not requested, not made
        // Filled up to the full count even when fewer are reported, so that copying too many would
        // be seen.
        for (int i = 0; i < c.count; ++i) {
            outputs[0].first[i] = i + 0.5;
            outputs[0].third[i] = 1;
        }
        if (outputs[0].actual != nullptr) {
            *outputs[0].actual = c.reported;
        }
        const auto t = targets(1);
        zel::PassthroughOutputMerger<zel::TargetIterator, Fetch, std::vector<Fetch>::iterator>().merge(
            "", t.begin(), t.end(), outputs.begin(), outputs.end(), caller);
        EXPECT_EQ(actual, c.actualSeen);
        // Runs over all 16 elements, past the caller's count, to catch a write beyond the end.
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(v[i], i < c.copied ? i + 0.5 : -1.0) << i;
            EXPECT_EQ(comp[i], i < c.copied ? 1 : 7) << i;
        }
    }
}

TEST(FetchParams, ANegativeCountWithArraysIsRefusedBeforeAnythingIsAllocated) {
    double v[1];
    const auto [code, report] = qvtest::raised([&] { zel::allocateChildParams(targets(2), Fetch(-1, v, v, nullptr, nullptr)); });
    EXPECT_EQ(code, static_cast<int32_t>(0xBFFA0010u));
    EXPECT_NE(report.find(R"("value":"count")"), std::string::npos);
}

// A block without structure: its first and last bytes are checked to show that the whole of it was
// copied.
struct Record {
    unsigned char bytes[248];
};

TEST(PerChannelWriteBack, ElementIComesFromTheChildOfTargetIAndNullOutputsAreSkipped) {
    double volts[4] = {};
    double amps[4] = {};
    qvamporazel::MeasureMultipleWithComplianceParam caller(volts, amps, nullptr);
    const auto four = targets(4);  // the tuples borrow the targets' channel texts
    auto tuples = zel::allocateChildParams(four, zel::RepeatedCapabilityParam(""), caller);
    for (size_t i = 0; i < 4; ++i) {
        // One parameter object opens into three call arguments, the places 2, 3 and 4, in the
        // order in which the caller's pointers were given.
        auto args = zel::callArguments(tuples[i]);
        *std::get<2>(args) = 10.0 * i;
        *std::get<3>(args) = 0.5 * i;
        EXPECT_EQ(std::get<4>(args), nullptr);  // no in-compliance cell
    }
    std::vector<qvamporazel::MeasureMultipleWithComplianceParam> outputs;
    for (auto& t : tuples) {
        outputs.push_back(std::get<2>(t));
    }
    zel::writeBackPerChannel(outputs, caller);
    EXPECT_EQ(std::vector<double>(volts, volts + 4), (std::vector<double>{0, 10, 20, 30}));
    EXPECT_EQ(std::vector<double>(amps, amps + 4), (std::vector<double>{0, 0.5, 1.0, 1.5}));

    Record records[3];
    qvamporazel::MeasureMultipleLCRParamOf<Record> lcr(records);
    auto lcrTuples = zel::allocateChildParams(targets(3), lcr);
    auto lcrOutputs = zel::extractOutputParams(lcrTuples);
    for (size_t i = 0; i < 3; ++i) {
        // Child i is filled with the byte i + 1, so the records differ from one another and none
        // is zero.
        std::memset(std::get<0>(lcrOutputs[i].pointers), static_cast<int>(i + 1), sizeof(Record));
    }
    zel::writeBackPerChannel(lcrOutputs, lcr);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].bytes[0], i + 1);
        EXPECT_EQ(records[i].bytes[247], i + 1);
    }
}

}  // namespace
