// The generated routing table of the typed attribute operations against the expected list
// written out separately (attribute_routing_expected.txt beside this file): every identifier,
// its name, type and the three actions; identifiers without a row are not found.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "session/Session_attributeMethods.h"

namespace {

using qvamporazel::attributeRouting::Action;
using qvamporazel::attributeRouting::findRoute;
using qvamporazel::attributeRouting::kRouteCount;
using qvamporazel::attributeRouting::kRoutes;
using qvamporazel::attributeRouting::Route;
using qvamporazel::attributeRouting::ValueType;

// A row is kept as the words of the list, so that a mismatch prints something readable. The line
// number serves the messages only.
struct Expected {
    int line = 0;
    std::string name;
    std::string type;
    std::string get;
    std::string set;
    std::string wasSet;
};

// Cuts blanks only, not tabs. For a text of nothing but blanks the search finds no start, and the
// answer is empty.
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Keys the rows by identifier. A row with a wrong number of columns is reported and left out, and
// reading goes on; for an identifier listed twice the failure is noted and the later row replaces
// the earlier.
std::map<uint32_t, Expected> readExpected() {
    const std::string path = QV_ROUTING_EXPECTED;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::map<uint32_t, Expected> rows;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> cols;
        std::stringstream ss(line);
        // getline yields no empty piece after a final bar, so a row that ends right at a bar comes
        // out one column short and is reported below.
        for (std::string col; std::getline(ss, col, '|');) {
            cols.push_back(trim(col));
        }
        EXPECT_EQ(cols.size(), 6u) << "line " << lineno;
        if (cols.size() != 6) {
            continue;
        }
        const uint32_t id = static_cast<uint32_t>(std::stoul(cols[0]));
        EXPECT_EQ(rows.count(id), 0u) << id << " listed twice";
        // The list writes (none) where the route's name is expected to be empty.
        rows[id] = {lineno, cols[1] == "(none)" ? "" : cols[1], cols[2], cols[3], cols[4], cols[5]};
    }
    return rows;
}

std::string typeWord(ValueType t) {
    switch (t) {
        case ValueType::kInt32:
            return "ViInt32";
        case ValueType::kInt64:
            return "ViInt64";
        case ValueType::kReal64:
            return "ViReal64";
        case ValueType::kString:
            return "ViString";
        case ValueType::kBoolean:
            return "ViBoolean";
        case ValueType::kNone:
            return "-";
    }
    // Reached for a value outside the enumerators; the question mark is no type word of the
    // switch.
    return "?";
}

// These words have to match the spelling in the list, where the two channel actions differ only in
// the template argument: true for kChannel, false for kChannels.
std::string actionWord(Action a) {
    switch (a) {
        case Action::kInvalid:
            return "invalid";
        case Action::kNotWritable:
            return "not writable";
        case Action::kNotSupported:
            return "not supported";
        case Action::kAll:
            return "All";
        case Action::kDevice:
            return "Device";
        case Action::kFirst:
            return "First";
        case Action::kChannel:
            return "Channel<true>";
        case Action::kChannels:
            return "Channel<false>";
        case Action::kChannelCount:
            return "channel count";
        case Action::kParentString:
            return "parent string";
        case Action::kMergedChannels:
            return "merged channels";
    }
    return "?";
}

TEST(AttributeRouting, EveryListedIdentifierHasItsTypeAndActions) {
    const std::map<uint32_t, Expected> expected = readExpected();
    // A fixed number, because a loop over an empty or shortened list would pass after checking
    // little or nothing.
    ASSERT_EQ(expected.size(), 226u);
    // Equal sizes, with each listed identifier found and no identifier twice in the table, leave
    // no room for an unlisted row.
    EXPECT_EQ(kRouteCount, expected.size());
    for (const auto& [id, row] : expected) {
        SCOPED_TRACE("identifier " + std::to_string(id) + ", expected list line " + std::to_string(row.line));
        const Route* route = findRoute(id);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->id, id);
        EXPECT_EQ(route->name, row.name);
        EXPECT_EQ(typeWord(route->type), row.type);
        EXPECT_EQ(actionWord(route->get), row.get);
        EXPECT_EQ(actionWord(route->set), row.set);
        EXPECT_EQ(actionWord(route->wasSet), row.wasSet);
    }
}

TEST(AttributeRouting, IdentifiersWithoutARowAreNotFound) {
    const std::map<uint32_t, Expected> expected = readExpected();
    // Neighbours of every row, gaps inside the table and the ends of the range.
    std::set<uint32_t> probes = {0u,       1u,       1050000u, 1150019u, 1150052u,
                                 1150053u, 1150076u, 1250000u, 1250007u, 0xFFFFFFFFu};
    for (const auto& entry : expected) {
        probes.insert(entry.first - 1);
        probes.insert(entry.first + 1);
    }
    for (uint32_t id : probes) {
        // A neighbour may be a row itself, as with consecutive identifiers; those probes are
        // passed over.
        if (expected.count(id) == 0) {
            EXPECT_EQ(findRoute(id), nullptr) << id;
        }
    }
}

TEST(AttributeRouting, RowsRiseAndEachNamesALineOfItsOwn) {
    std::set<int32_t> lines;
    for (size_t i = 0; i < kRouteCount; ++i) {
        if (i > 0) {
            // Strictly less, so this checks the order and the absence of duplicates at once.
            EXPECT_LT(kRoutes[i - 1].id, kRoutes[i].id);
        }
        // The second member of the insert result is false when an earlier row already has this
        // line.
        EXPECT_TRUE(lines.insert(kRoutes[i].line).second) << kRoutes[i].id;
        EXPECT_NE(kRoutes[i].line, qvamporazel::attributeRouting::kDefaultLine);
    }
}

}  // namespace
