/*
 * Checks how the arguments of one call are turned into one argument tuple per child. Element 0 of
 * a tuple is the child's handle and the parameters follow in call order; callArguments then turns
 * a tuple into the plain values passed to the driver. Inputs are shared between the children,
 * while outputs get storage of their own, so that children cannot overwrite each other or the
 * caller before results are written back.
 */
#include <gtest/gtest.h>

#include "support/exception.h"
#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_reading.h"
#include "zel/childParams.h"

namespace {

// One target with a channel text and one with an empty text, so the tests see both a child
// addressed by channel and a child addressed as a whole.
const zel::DispatchTargets kTwo = {{11, "devA", "devA/0", ""}, {12, "devB", "", ""}};

TEST(ChildParamsAllocator, EmptyTargetsGiveNoTuple) {
    int caller = 0;
    const zel::DispatchTargets none;
    EXPECT_TRUE(zel::allocateChildParams(none, zel::OutputScalarParam<int>(&caller)).empty());
}

TEST(ChildParamsAllocator, EveryChildGetsItsHandleItsTargetsTextAndSharedInputs) {
    const double values[2] = {1.0, 2.0};
    const char* name = "sequence";
    // The text given here is not passed on: child 0 gets "devA/0" and child 1 gets "", both from
    // the targets.
    auto tuples = zel::allocateChildParams(kTwo, zel::RepeatedCapabilityParam("devA/0,devB/0"),
                                           zel::InputScalarParam<const char*>{name},
                                           zel::InputArrayParam<const double>{values});
    ASSERT_EQ(tuples.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(std::get<0>(tuples[i]).value, kTwo[i].handle);
        EXPECT_STREQ(std::get<1>(tuples[i]).text, kTwo[i].channelText.c_str());
        // Both sides are const char*, so this compares addresses: the children share the caller's
        // string.
        EXPECT_EQ(std::get<2>(tuples[i]).value, name);
        EXPECT_EQ(std::get<3>(tuples[i]).pointer, values);
    }
    auto args = zel::callArguments(tuples[1]);
    EXPECT_STREQ(std::get<1>(args), "");  // the whole child
}

TEST(ChildParamsAllocator, ScalarOutputsGetOwnZeroedCellsOrStayNull) {
    double caller = 9.0;
    auto tuples = zel::allocateChildParams(kTwo, zel::OutputScalarParam<double>(&caller));
    double* a = std::get<1>(tuples[0]).pointer;
    double* b = std::get<1>(tuples[1]).pointer;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, &caller);
    EXPECT_EQ(*a, 0.0);
    *a = 3.0;
    EXPECT_EQ(*b, 0.0);
    EXPECT_EQ(caller, 9.0);

    auto none = zel::allocateChildParams(kTwo, zel::OutputScalarParam<double>(nullptr));
    // A null output of the caller stays null for the child, with no cell behind it.
    EXPECT_EQ(std::get<1>(none[0]).pointer, nullptr);
    EXPECT_EQ(std::get<1>(none[0]).storage, nullptr);
}

TEST(ChildParamsAllocator, ArrayOutputsFollowTheCallersBufferAndSize) {
    struct Case {
        int size;
        bool buffer;
        bool childBuffer;
    };
    char callerBuffer[16];
    // Size 0 with a buffer still gives each child a non-null pointer of its own; a missing buffer
    // gives null whatever the size.
    for (const Case c : {Case{10, true, true}, Case{0, true, true}, Case{10, false, false}}) {
        SCOPED_TRACE(c.size);
        auto tuples =
            zel::allocateChildParams(kTwo, zel::OutputArrayParam<int, char>(c.size, c.buffer ? callerBuffer : nullptr));
        for (auto& t : tuples) {
            auto& out = std::get<1>(t);
            EXPECT_EQ(out.size, c.size);
            EXPECT_EQ(out.pointer != nullptr, c.childBuffer);
            EXPECT_NE(out.pointer, callerBuffer);
            for (int i = 0; c.childBuffer && i < c.size; ++i) {
                EXPECT_EQ(out.pointer[i], '\0');
            }
        }
        if (c.childBuffer) {
            EXPECT_NE(std::get<1>(tuples[0]).pointer, std::get<1>(tuples[1]).pointer);
        }
    }
}

TEST(ChildParamsAllocator, ANegativeSizeWithABufferIsRefusedNamingTheParameter) {
    char buffer[4];
    const auto [code, report] = qvtest::raised(
        [&] { zel::allocateChildParams(kTwo, zel::OutputArrayParam<int, char>(-1, buffer, "configurationSize")); });
    EXPECT_EQ(code, static_cast<int32_t>(0xBFFA0010u));
    EXPECT_NE(report.find("configurationSize"), std::string::npos);
    // Without a buffer nothing is allocated, so the size goes to the children as it is.
    auto tuples = zel::allocateChildParams(kTwo, zel::OutputArrayParam<int, char>(-1, nullptr));
    EXPECT_EQ(std::get<1>(tuples[0]).size, -1);
}

TEST(ChildParamsAllocator, FixedSizeOutputsAreTheChildsOwnZeroedBuffer) {
    char caller[256] = "caller";
    // The size is part of the type here, so a null from the caller still gives the child a real
    // buffer, unlike the other outputs.
    for (char* pointer : {caller, static_cast<char*>(nullptr)}) {
        auto tuples =
            zel::allocateChildParams(kTwo, zel::OutputArrayWithFixedSizeParam<256, char>(pointer));
        auto& out = std::get<1>(tuples[0]);
        EXPECT_NE(out.data(), caller);
        EXPECT_NE(out.data(), nullptr);
        // The explicit length makes the comparison cover all 256 bytes instead of stopping at the
        // first zero.
        EXPECT_EQ(std::string(out.data(), 256), std::string(256, '\0'));
        EXPECT_EQ(std::get<0>(zel::callArguments(tuples[0])), 11u);
        EXPECT_EQ(std::get<1>(zel::callArguments(tuples[0])), out.data());
    }
}

TEST(ChildParamsAllocator, CopiesShareCellsAndRestartTheConvertedText) {
    int caller = 0;
    auto tuples = zel::allocateChildParams(kTwo, zel::RepeatedCapabilityParam(""), zel::OutputScalarParam<int>(&caller));
    // This call fills the converted text inside the tuple, which the copy below must not take
    // over.
    zel::callArguments(tuples[0]);
    EXPECT_EQ(std::get<1>(tuples[0]).converted, "devA/0");
    auto copy = tuples[0];
    EXPECT_TRUE(std::get<1>(copy).converted.empty());
    EXPECT_EQ(std::get<2>(copy).pointer, std::get<2>(tuples[0]).pointer);
    auto outputs = zel::extractOutputParams(tuples);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].pointer, std::get<2>(tuples[1]).pointer);
}

TEST(ChildParamsAllocator, SignedCharArraysTravelAsUntypedPointers) {
    signed char data[3] = {1, 2, 3};
    auto tuples = zel::allocateChildParams(kTwo, zel::RepeatedCapabilityParam(""), zel::InputScalarParam<int>{3},
                                           zel::InputArrayParam<signed char>{data},
                                           zel::OutputArrayParam<int, signed char>(3, data));
    auto args = zel::callArguments(tuples[0]);
    // An array output expands to two arguments, size and buffer, so the positions are handle 0,
    // text 1, int 2, input array 3, size 4 and output buffer 5.
    static_assert(std::is_same_v<std::tuple_element_t<3, decltype(args)>, void*>);
    static_assert(std::is_same_v<std::tuple_element_t<5, decltype(args)>, void*>);
    EXPECT_EQ(std::get<3>(args), static_cast<void*>(data));
    EXPECT_NE(std::get<5>(args), static_cast<void*>(data));
}

}  // namespace
