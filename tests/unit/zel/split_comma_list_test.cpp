/*
 * Pins how a text is cut at its commas: a null pointer gives no items, while each other text gives
 * one item more than it has commas, with whitespace trimmed at the ends of an item but kept inside
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvslid/utilities/textUtilities.h"

namespace {

TEST(SplitCommaSeparatedList, CutsAtEveryCommaAndTrimsEachItem) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V items;
    };
    const std::vector<Case> cases = {
        {nullptr, {}},
        {"", {""}},
        {"   ", {""}},
        {"devA, devB", {"devA", "devB"}},
        {"devA,", {"devA", ""}},
        {"devA, \t", {"devA", ""}},
        {",,", {"", "", ""}},
        {" devA / 0-1 ,devB/2\n", {"devA / 0-1", "devB/2"}},
        {"a,,b", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(zel::splitCommaSeparatedList(c.text), c.items);
    }
}

}  // namespace
