// The channel parser against the plain algorithm it must keep answering like: expand
// every item, ranges in full, then look for the first repeat over the whole list. The
// parser may stop expanding early, but on every text the code, the offending token and
// the indices of an accepted list must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qvslid/ChannelParser.h"
#include "support/ivierrors.h"

namespace {

struct Outcome {
    int32_t code = 0;
    std::string token;
    std::vector<uint32_t> indices;  // compared only when the code is 0
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.code == b.code && a.token == b.token && (a.code != 0 || a.indices == b.indices);
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "code " << std::hex << o.code << std::dec << " token \"" << o.token << "\" indices";
    for (uint32_t i : o.indices) {
        out << ' ' << i;
    }
    return out;
}

// The full-expansion algorithm, written out over std types.
class ReferenceParser {
  public:
    explicit ReferenceParser(const qvslid::iRepCapInfo& info) : info_(info) {}

    Outcome parse(const std::string& text) {
        Outcome out;
        const char* p = skipBlanks(text.c_str());
        while (*p != '\0') {
            const char* itemStart = p;
            if (!item(p, out)) {
                return out;
            }
            p = skipBlanks(p);
            if (*p == ',') {
                p = skipBlanks(p + 1);
                continue;
            }
            if (*p != '\0') {
                return bad(itemStart, out);
            }
        }
        std::vector<bool> seen(info_.getCount(), false);
        for (uint32_t index : out.indices) {
            if (seen[index]) {
                out.code = ivierrors::ERR_DUPLICATE_CHANNEL_STRING;
                out.token = info_.getName(index);
                break;
            }
            seen[index] = true;
        }
        return out;
    }

  private:
    static const char* skipBlanks(const char* p) {
        while (qvslid::isBlank(*p)) {
            ++p;
        }
        return p;
    }

    static Outcome& bad(const char* itemStart, Outcome& out) {
        const char* end = itemStart;
        while (*end != '\0' && *end != ',') {
            ++end;
        }
        out.code = ivierrors::ERR_BAD_CHANNEL_NAME;
        out.token.assign(itemStart, end);
        return out;
    }

    bool name(const char*& p, uint32_t& index, Outcome& out) {
        const char* start = p;
        while (qvslid::isNameChar(*p)) {
            ++p;
        }
        const std::string text(start, p);
        const int32_t found = info_.getIndex(text.c_str());
        if (found < 0) {
            out.code = ivierrors::ERR_UNKNOWN_CHANNEL_NAME;
            out.token = text;
            return false;
        }
        index = static_cast<uint32_t>(found);
        return true;
    }

    bool item(const char*& p, Outcome& out) {
        const char* itemStart = p;
        uint32_t first = 0;
        uint32_t last = 0;
        if (!qvslid::isNameChar(*p)) {
            bad(itemStart, out);
            return false;
        }
        if (!name(p, first, out)) {
            return false;
        }
        const char* q = skipBlanks(p);
        if (!qvslid::isRangeSeparator(*q)) {
            out.indices.push_back(first);
            return true;
        }
        q = skipBlanks(q + 1);
        if (!qvslid::isNameChar(*q)) {
            bad(itemStart, out);
            return false;
        }
        p = q;
        if (!name(p, last, out)) {
            return false;
        }
        for (int64_t i = first;; i += first <= last ? 1 : -1) {
            out.indices.push_back(static_cast<uint32_t>(i));
            if (i == last) {
                break;
            }
        }
        return true;
    }

    const qvslid::iRepCapInfo& info_;
};

Outcome parsedBy(qvslid::ChannelParser& parser, const std::string& text) {
    Outcome out;
    qverr::Status status;
    parser.parse(text.c_str(), status);
    out.code = status.code;
    if (status.isError()) {
        out.token = parser.getErrorToken();
    } else {
        out.indices.assign(parser.getIndices().begin(), parser.getIndices().end());
    }
    return out;
}

// Short texts over the characters that matter to the grammar, weighted towards names,
// ranges and commas so that most texts get far enough to repeat a channel.
std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> pieces = {"0", "1", "2", "3", "5", "9", "11", "a", "B", "c1", "_x",
                                                    "-", ":", ",", ",", " ", "\t", "#", "0-3", "3:0", "a-c1"};
    std::uniform_int_distribution<size_t> length(0, 14);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (size_t n = length(random); n > 0; --n) {
        text += pieces[pick(random)];
    }
    return text;
}

TEST(ChannelParserDifferential, RandomListsAnswerAsTheFullExpansion) {
    qverr::Status built;
    const qvslid::ChanCapInfo none(0, built);
    const qvslid::ChanCapInfo one(1, built);
    const qvslid::ChanCapInfo four(4, built);
    const qvslid::ChanCapInfo twelve(12, built);
    const qvslid::RepCapInfo members("a, B, c1, _x, 3", built);
    ASSERT_EQ(built.code, 0);

    std::mt19937 random(19);
    for (const qvslid::iRepCapInfo* info :
         {static_cast<const qvslid::iRepCapInfo*>(&none), static_cast<const qvslid::iRepCapInfo*>(&one),
          static_cast<const qvslid::iRepCapInfo*>(&four), static_cast<const qvslid::iRepCapInfo*>(&twelve),
          static_cast<const qvslid::iRepCapInfo*>(&members)}) {
        qvslid::ChannelParser parser(info);
        ReferenceParser reference(*info);
        for (int n = 0; n < 20000; ++n) {
            const std::string text = randomText(random);
            ASSERT_EQ(parsedBy(parser, text), reference.parse(text)) << "text \"" << text << "\" over "
                                                                     << info->getNameList();
        }
    }
}

// Lists that name more channels than the table holds, with what decides their answer
// placed after the point where the repeat becomes certain.
TEST(ChannelParserDifferential, ListsLongerThanTheTableAnswerAsTheFullExpansion) {
    qverr::Status built;
    const qvslid::ChanCapInfo four(4, built);
    const qvslid::ChanCapInfo thousand(1000, built);
    const std::vector<std::pair<const qvslid::iRepCapInfo*, std::string>> cases = {
        {&four, "0-3,0-3,#"},          // syntax error after the repeat: the syntax error wins
        {&four, "0-3,3:0,9"},          // unknown name after the repeat
        {&four, "0-3,3:0,0 1"},        // junk after an item
        {&four, "0-3, 0-3, 0-3, "},    // repeat, trailing comma
        {&four, "3:0,2"},              // repeat inside the table's count
        {&four, "0-3,0-3,0-3-"},       // bad range at the end
        {&thousand, "0-999,0-999"},    // the first repeat is 0
        {&thousand, "5-999,999:0"},    // the first repeat is 999
        {&thousand, "0-998,999,5"},    // exactly the count, then one repeat
        {&thousand, "0-999,0-999,0-"},  // unfinished range at the end
    };
    for (const auto& [info, text] : cases) {
        qvslid::ChannelParser parser(info);
        ReferenceParser reference(*info);
        EXPECT_EQ(parsedBy(parser, text), reference.parse(text)) << text;
    }
    std::string many;
    for (int n = 0; n < 200; ++n) {
        many += "0-999,";
    }
    qvslid::ChannelParser parser(&thousand);
    ReferenceParser reference(thousand);
    EXPECT_EQ(parsedBy(parser, many + "1000"), reference.parse(many + "1000"));
    EXPECT_EQ(parsedBy(parser, many), reference.parse(many));
}

}  // namespace
