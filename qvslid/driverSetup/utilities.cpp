/*
 * Turns DriverSetup text into groups of tag and value pairs, answers questions about them and
 * writes them back as text. "&" parts the groups, ";" the pairs, and the first ":" of a pair its
 * tag from its value. splitDriverSetup checks the syntax as it goes through parseGroup, so the
 * functions that take groups can work on trimmed, non-empty pairs; joinDriverSetup is the way
 * back. Tags and resource names are compared without regard to case. Faults are recorded in a
 * fresh status and thrown, except in findTagValueLeniently, which passes over malformed pairs.
 */
#include "qvslid/driverSetup/utilities.h"

#include <array>
#include <set>
#include <string_view>

#include "qvslid/utilities/parserStringUtils.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace hedron {

namespace {

bool sameText(const std::string& a, const std::string& b) noexcept {
    return qvsstutf8::compareNoCase(a, b) == 0;
}

// Hands over both ends of each text, since a view need not end in a zero byte.
bool sameText(std::string_view a, std::string_view b) noexcept {
    return qvsstutf8::compareNoCase(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) == 0;
}

[[noreturn]] void invalidDriverSetup(const char* usageKey, const std::string& value) {
    qverr::Status status;
    QVSLID_RECORD(status, hedron::errors::kErrorInvalidDriverSetupString)
        .addUsage(usageKey, echoed(value).c_str());
    qverr::throwStatus(status);
}

// For a fault of the text as a whole, where no single tag or pair can be quoted under a usage key.
[[noreturn]] void invalidDriverSetupElaboration(const std::string& text) {
    qverr::Status status;
    QVSLID_RECORD(status, hedron::errors::kErrorInvalidDriverSetupString)
        .addElaboration(echoed(text).c_str());
    qverr::throwStatus(status);
}

// Null when the group has no such tag. The pointer leads into the group and holds only while the
// group's pairs stay unchanged.
const std::string* resourceNameOf(const TagGroup& group) noexcept {
    const auto it = findTag(group, kResourceNameTag);
    return it == group.end() ? nullptr : &it->value;
}

// The tokens of `text` cut at every delimiter, each trimmed of blanks, as views into `text`.
std::vector<std::string_view> trimmedTokens(std::string_view text, std::string_view delimiters) {
    // Empty text gives no tokens instead of one empty token, so an empty DriverSetup splits into
    // no groups and is not refused for an empty one.
    if (text.empty()) {
        return {};
    }
    std::vector<std::string_view> tokens = qvascii::splitViews(text, delimiters);
    // Tokens that are empty after trimming stay in the list; each caller decides whether to
    // refuse, drop or skip them.
    for (std::string_view& token : tokens) {
        token = qvascii::trim(token, qvascii::kWhiteSpace);
    }
    return tokens;
}

// Texts met so far (tags of one group, or the resource names of the groups), matched
// without regard to case. A group holds a handful of pairs: they are looked through in
// turn, without any allocation; only a long list gets a sorted index, so that a text of
// thousands of pairs is still read in proportion to its length times its logarithm.
class SeenTexts {
  public:
    // False when an equal text was added before. The text must outlive this object.
    bool add(std::string_view text) {
        // An empty index means the texts still sit in few_; once it is filled, few_ is no longer
        // read.
        if (index_.empty()) {
            for (size_t i = 0; i < count_; ++i) {
                if (sameText(few_[i], text)) {
                    return false;
                }
            }
            if (count_ < few_.size()) {
                few_[count_++] = text;
                return true;
            }
            // Reached with the ninth different text: the eight held so far move into the index,
            // and the new one is added below.
            index_.insert(few_.begin(), few_.end());
        }
        return index_.insert(text).second;
    }

  private:
    std::array<std::string_view, 8> few_{};
    size_t count_ = 0;
    std::set<std::string_view, qvsstutf8::LessNoCase> index_;
};

// True when two texts cannot be equal without regard to case because they begin with
// different ASCII letters or signs: a cheap look before the whole comparison, since every
// child opening checks its tags against the whole accepted list.
bool differentAsciiStart(std::string_view a, std::string_view b) noexcept {
    // No first byte to compare, so the whole comparison has to decide.
    if (a.empty() || b.empty()) {
        return false;
    }
    const auto ca = static_cast<unsigned char>(a.front());
    const auto cb = static_cast<unsigned char>(b.front());
    // The high bit of either byte marks part of a multi-byte UTF-8 character, where one byte
    // cannot settle a match without regard to case.
    if ((ca | cb) >= 0x80) {
        return false;
    }
    // Lowers the letters A to Z only. Setting the bit 0x20 on every byte would make signs such as
    // "[" and "{" look equal.
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return lower(ca) != lower(cb);
}

// An empty list allows nothing here; parseGroup, for which an empty list means any tag, tests for
// that before calling.
bool allowedTag(const std::vector<std::string>& allowedTags, std::string_view tag) noexcept {
    for (const std::string& allowed : allowedTags) {
        if (!differentAsciiStart(allowed, tag) && sameText(allowed, tag)) {
            return true;
        }
    }
    return false;
}

// Every child opening parses its DriverSetup more than once, and the values of a child's
// DriverSetup are long (its parent's resource name): the pieces are looked at in place and
// only the trimmed tag and value of each pair are copied.
TagGroup parseGroup(std::string_view groupText, const std::vector<std::string>& allowedTags) {
    std::vector<std::string_view> pairTexts = trimmedTokens(groupText, ";");
    // "a:1;" gives "a:1" and an empty token, which is dropped. "a:1;;" still holds one empty token
    // afterwards and is refused below.
    if (!pairTexts.empty() && pairTexts.back().empty()) {
        pairTexts.pop_back();  // one trailing ";" is allowed
    }
    // A pass of its own before any pair is parsed, so "x;;a:1" is reported for its empty pair and
    // not for the missing ":" of "x".
    for (const std::string_view pairText : pairTexts) {
        if (pairText.empty()) {
            // The group alone would leave the reader to find the fault: an empty tag.
            qverr::Status status;
            const std::string group = echoed(groupText);
            QVSLID_RECORD(status, hedron::errors::kErrorInvalidDriverSetupString)
                .addElaboration(group.c_str())
                .addUsage("kSidlNoTag", group.c_str());
            qverr::throwStatus(status);
        }
    }
    TagGroup group;
    group.reserve(pairTexts.size());
    // Holds views into groupText, which outlives it, and not into the copies made for the group.
    SeenTexts seen;
    for (const std::string_view pairText : pairTexts) {
        // Only the first ":" separates, so a value may hold more of them: "T:a:b" is tag "T" with
        // value "a:b".
        const size_t colon = pairText.find(':');
        if (colon == std::string_view::npos) {
            invalidDriverSetup("kSidlSetupNotParsed", std::string(pairText));
        }
        const std::string_view tag = qvascii::trim(pairText.substr(0, colon), qvascii::kWhiteSpace);
        const std::string_view value = qvascii::trim(pairText.substr(colon + 1), qvascii::kWhiteSpace);
        if (tag.empty()) {
            invalidDriverSetup("kSidlNoTag", std::string(pairText));
        }
        if (value.empty()) {
            invalidDriverSetup("kSidlNoValue", std::string(pairText));
        }
        if (!allowedTags.empty() && !allowedTag(allowedTags, tag)) {
            invalidDriverSetup("kSidlInvalidTag", std::string(tag));
        }
        if (!seen.add(tag)) {
            invalidDriverSetup("kSidlRepeatedTag", std::string(tag));
        }
        group.push_back(TagValue{std::string(tag), std::string(value)});
    }
    return group;
}

}  // namespace

std::string echoed(std::string_view text) {
    return qvtextcut::echoed(text);
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
    // The views point into the caller's text, so the tokens are copied before they are returned.
    const std::vector<std::string_view> tokens = trimmedTokens(text, delimiters);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

TagGroups splitDriverSetup(const std::string& driverSetup, const std::vector<std::string>& allowedTags) {
    const std::vector<std::string_view> groupTexts = trimmedTokens(driverSetup, "&");
    // A single group may go without a resource name; from two groups on, each needs one of its
    // own, or nothing would tell which device it is for. "T:a" passes, "T:a&T:b" is refused.
    const bool several = groupTexts.size() > 1;
    TagGroups groups;
    groups.reserve(groupTexts.size());
    // Views into the groups taken: the groups' own pairs never move.
    SeenTexts names;
    for (const std::string_view groupText : groupTexts) {
        // Left by a doubled or outer "&", or by text of blanks alone. Unlike the last ";" of a
        // group, a trailing "&" is not forgiven.
        if (groupText.empty()) {
            invalidDriverSetupElaboration(driverSetup);
        }
        groups.push_back(parseGroup(groupText, allowedTags));
        if (several) {
            const std::string* name = resourceNameOf(groups.back());
            if (name == nullptr) {
                invalidDriverSetup("kSidlNoResourceName", std::string(groupText));
            }
            if (!names.add(*name)) {
                invalidDriverSetup("kSidlRepeatedResourceName", *name);
            }
        }
    }
    return groups;
}

// The same test as in parseGroup, for groups that were split without a list. Here an empty list
// refuses every tag.
void checkAllowedTags(const TagGroups& groups, const std::vector<std::string>& allowedTags) {
    for (const TagGroup& group : groups) {
        for (const TagValue& pair : group) {
            if (!allowedTag(allowedTags, pair.tag)) {
                invalidDriverSetup("kSidlInvalidTag", pair.tag);
            }
        }
    }
}

// Treats "&" and ";" alike, so groups play no part. Gives empty text both when the tag is absent
// and when its values disagree: "T:a&T:A" gives "a", "T:a&T:b" gives nothing.
std::string findTagValueLeniently(const std::string& driverSetup, const std::string& tag) {
    std::string found;
    for (const std::string_view pairText : trimmedTokens(driverSetup, "&;")) {
        const size_t colon = pairText.find(':');
        if (colon == std::string_view::npos ||
            !sameText(qvascii::trim(pairText.substr(0, colon), qvascii::kWhiteSpace),
                      std::string_view(tag))) {
            continue;
        }
        const std::string_view value = qvascii::trim(pairText.substr(colon + 1), qvascii::kWhiteSpace);
        if (value.empty()) {
            continue;
        }
        // Empty values were skipped above, so an empty found can only mean that no value has been
        // met yet.
        if (found.empty()) {
            found.assign(value.data(), value.size());
        } else if (!sameText(std::string_view(found), value)) {
            return std::string();
        }
    }
    return found;
}

// Gives the end of the group when the tag is absent; compare with end() before reading the result.
TagGroup::const_iterator findTag(const TagGroup& group, const std::string& tag) noexcept {
    for (auto it = group.begin(); it != group.end(); ++it) {
        if (sameText(it->tag, tag)) {
            return it;
        }
    }
    return group.end();
}

bool hasResourceNameTag(const TagGroups& groups) noexcept {
    for (const TagGroup& group : groups) {
        if (resourceNameOf(group) != nullptr) {
            return true;
        }
    }
    return false;
}

// Keeps one entry for each group, empty where the tag is missing, so that position i in the result
// is group i. selectResourceGroup relies on this.
std::vector<std::string> collectTagValues(const TagGroups& groups, const std::string& tag) {
    std::vector<std::string> values;
    values.reserve(groups.size());
    for (const TagGroup& group : groups) {
        const auto it = findTag(group, tag);
        values.push_back(it == group.end() ? std::string() : it->value);
    }
    return values;
}

std::string getTagValue(const TagGroups& groups, const std::string& tag) {
    // Without groups there would be no values[0] to return.
    if (groups.empty()) {
        return std::string();
    }
    const std::vector<std::string> values = collectTagValues(groups, tag);
    // A group that lacks the tag counts as an empty value, so a tag given in one group and missing
    // in another raises too. When all agree, the first group's spelling is returned.
    for (size_t i = 1; i < values.size(); ++i) {
        if (!sameText(values[i], values[0])) {
            qverr::Status status;
            QVSLID_RECORD(status, hedron::errors::kErrorValuesMustBeIdentical).addElaboration(tag.c_str());
            qverr::throwStatus(status);
        }
    }
    return values[0];
}

TagGroups selectResourceGroup(const TagGroups& groups, const std::string& resourceName) {
    // Groups without names are meant for no device in particular, so they come back unchanged
    // whatever the name asked for.
    if (!hasResourceNameTag(groups)) {
        return groups;
    }
    const std::vector<std::string> names = collectTagValues(groups, kResourceNameTag);
    for (size_t i = 0; i < names.size(); ++i) {
        if (sameText(names[i], resourceName)) {
            return TagGroups{groups[i]};
        }
    }
    qverr::Status status;
    QVSLID_RECORD(status, hedron::errors::kErrorResourceNameNotFound).addElaboration(resourceName.c_str());
    qverr::throwStatus(status);
}

TagGroups addTag(const TagGroups& groups, const TagValue& pair) {
    if (pair.tag.empty()) {
        qverr::Status status;
        QVSLID_RECORD(status, hedron::errors::kErrorInvalidTagOrValue);
        qverr::throwStatus(status);
    }
    if (pair.value.empty()) {
        qverr::Status status;
        QVSLID_RECORD(status, hedron::errors::kErrorInvalidTagOrValue);
        qverr::throwStatus(status);
    }
    // Works on a copy: a repeated tag found in a later group raises without leaving the caller's
    // groups half changed.
    TagGroups result = groups;
    // Without groups the loop below would add nothing, so an empty group is made to take the pair.
    if (result.empty()) {
        result.emplace_back();
    }
    for (TagGroup& group : result) {
        // A tag already present is refused even if its value is the same, as parseGroup would
        // refuse the joined text for the repeated tag.
        if (findTag(group, pair.tag) != group.end()) {
            qverr::Status status;
            QVSLID_RECORD(status, hedron::errors::kErrorInvalidTagOrValue)
                .addUsage("kSidlRepeatedTag", pair.tag.c_str());
            qverr::throwStatus(status);
        }
        group.push_back(pair);
    }
    return result;
}

// Separators are written only between items, so blanks around pairs and a trailing ";" are gone
// after a split and a join: " a : 1 ; b:2; " becomes "a:1;b:2".
std::string joinDriverSetup(const TagGroups& groups) {
    std::string text;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) {
            text += '&';
        }
        for (size_t p = 0; p < groups[g].size(); ++p) {
            if (p > 0) {
                text += ';';
            }
            text += groups[g][p].tag;
            text += ':';
            text += groups[g][p].value;
        }
    }
    return text;
}

}  // namespace hedron
