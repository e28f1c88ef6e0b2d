/*
 * Splits a DriverSetup text into tag groups and converts single tags on request. getLanguage()
 * usually comes first: it splits without checking tag names and keeps the text and groups, which
 * parse() takes over when it is given the same text. The getters read the groups of the last
 * successful parse() and do not look at isParsed(), so after a failed parse() they still answer
 * from the earlier text. An empty value reads as an absent tag; one that cannot be converted
 * raises.
 */
#include "qvslid/AmporaDriverSetupParser.h"

#include <utility>

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/messageLanguage.h"
#include "support/process_lifetime.h"
#include "support/qvhtl/basic_string.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvamporasharedsource {

namespace {
// A tag that a getter reads must also be listed here, or parse() refuses the text that carries it.
const qvapal::NeverDestroyed<std::vector<std::string>> gAcceptedTags(std::initializer_list<std::string>{
    "Model",
    "BoardType",
    "DebugSession",
    "SlaveServer",
    "AutoCloseBehavior",
    "Priority",
    "Token0",
    "Token1",
    "Token2",
    "Token3",
    "ParentSession",
    "ParentResource",
    "ResourceName",
    "Language",
    "ExtendedMaximumCurrentRange",
    "CoolingMode",
    "SenseLeadErrorDetectionEnabled",
    "SenseLeadAbsMaxProtectionEnabled",
});
}  // namespace

// Bound to the list above, which has to stay earlier in this source file: objects of one file are
// initialized in the order of their definitions.
const std::vector<std::string>& AmporaDriverSetupParser::acceptedTags = *gAcceptedTags;

namespace {

// Converts a tag's text with one of the value conversions; its failure is raised as the
// conversion recorded it.
template <typename T, typename Convert>
std::optional<T> convertTag(const std::string& text, Convert convert) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Raises a recorded error when it is destroyed, so a caller never sees the nullopt returned
    // after a failed conversion as an absent tag.
    qverr::ThrowingStatus status;
    qvhtl::BasicString copy;
    copy.assign(text.c_str(), text.size(), status);
    const T value = convert(copy, status);
    if (status.isError()) {
        return std::nullopt;  // raised when `status` goes out of scope
    }
    return value;
}

// `values` is text for the message alone; it has to be kept in step with the values the calling
// getter accepts.
[[noreturn]] void raisePossibleValues(const char* values) {
    qverr::Status status;
    QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE).addUsage("kUsageTypePossibleValues", values);
    qverr::throwStatus(status);
}

}  // namespace

bool AmporaDriverSetupParser::getLanguage(const char* optionString, int32_t& language,
                                          std::string& optionStringOut) {
    const std::string options = optionString != nullptr ? optionString : "";
    optionStringOut = options;
    // Cleared first and set again only after both text and groups are replaced, so parse() cannot
    // pair one text with the groups of another.
    languageGroupsKept_ = false;
    std::string driverSetup = hedron::getDriverSetupValue(options);
    if (!driverSetup.empty() && qvascii::trim(driverSetup, qvascii::kWhiteSpace).empty()) {
        // Blanks name no language; the option string check or parse() refuses them.
        return false;
    }
    hedron::TagGroups groups;
    std::string code;
    try {
        // The empty tag list means no name check: an unknown tag passes here and is refused by
        // parse().
        groups = hedron::splitDriverSetup(driverSetup, {});
        code = hedron::getTagValue(groups, "Language");
    } catch (const qverr::Exception&) {
        // The refusal of a text whose tags cannot be read still speaks the language it names.
        const std::string named = hedron::findTagValueLeniently(driverSetup, "Language");
        // When no name can be found, `language` keeps the caller's value, which
        // resolveSessionLanguage() then uses for the refusal.
        if (!named.empty()) {
            language = qvmxl::languageFromName(named.c_str(), qvmxl::kTwoLetterCodes);
        }
        throw;
    }
    // Kept even if no language is named, since parse() can use the groups either way.
    languageText_ = std::move(driverSetup);
    languageGroups_ = std::move(groups);
    languageGroupsKept_ = true;
    if (code.empty()) {
        return false;
    }
    language = qvmxl::languageFromName(code.c_str(), qvmxl::kTwoLetterCodes);
    return true;
}

void AmporaDriverSetupParser::parse(const std::string& driverSetup) {
    // Stays false if anything below raises, while groups_ is replaced only after all checks have
    // passed.
    parsed_ = false;
    hedron::TagGroups groups;
    if (languageGroupsKept_ && driverSetup == languageText_) {
        // Split already without a tag check, which is all that could still fail.
        hedron::checkAllowedTags(languageGroups_, acceptedTags);
        // The swap leaves the kept groups empty, hence the cleared flag: parsing the same text a
        // second time splits it afresh.
        groups.swap(languageGroups_);
        languageGroupsKept_ = false;
    } else {
        groups = hedron::splitDriverSetup(driverSetup, acceptedTags);
    }
    groups_.swap(groups);
    parsed_ = true;
}

std::optional<uint32_t> AmporaDriverSetupParser::getToken(uint64_t index) const {
    // Index 2 reads "Token2"; index 4 and above give nullopt without an error.
    if (index >= getTokenCount()) {
        return std::nullopt;
    }
    return getUInt32Tag("Token" + std::to_string(index));
}

std::optional<std::string> AmporaDriverSetupParser::getTextTag(const std::string& tag) const {
    std::string value = hedron::getTagValue(groups_, tag);
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> AmporaDriverSetupParser::getBooleanTag(const std::string& tag) const {
    return convertTag<bool>(hedron::getTagValue(groups_, tag), qvslid::toBoolean);
}

std::optional<int32_t> AmporaDriverSetupParser::getInt32Tag(const std::string& tag) const {
    return convertTag<int32_t>(hedron::getTagValue(groups_, tag), qvslid::toInt32);
}

std::optional<uint32_t> AmporaDriverSetupParser::getUInt32Tag(const std::string& tag) const {
    return convertTag<uint32_t>(hedron::getTagValue(groups_, tag), qvslid::toUInt32);
}

std::optional<int32_t> AmporaDriverSetupParser::getAutoCloseBehavior() const {
    const std::optional<std::string> text = getTextTag("AutoCloseBehavior");
    if (!text) {
        return std::nullopt;
    }
    // The position is the result, so the order must not change: "sameprocess" matches the second
    // word, whatever its case, and gives 1.
    const char* const words[] = {"Never", "SameProcess", "AnyProcess"};
    for (int32_t i = 0; i < 3; ++i) {
        if (qvsstutf8::compareNoCase(*text, words[i]) == 0) {
            return i;
        }
    }
    raisePossibleValues("Never, SameProcess, AnyProcess");
}

std::optional<int32_t> AmporaDriverSetupParser::getCoolingMode() const {
    // Text that is not a number is already raised here; a number outside the three cases, such as
    // 40, is refused below with the list of possible values.
    const std::optional<int32_t> number = getInt32Tag("CoolingMode");
    if (!number) {
        return std::nullopt;
    }
    switch (*number) {
        case 38:
            return 16;
        case 58:
            return 32;
        case 82:
            return 48;
        default:
            raisePossibleValues("38, 58, 82");
    }
}

}  // namespace qvamporasharedsource
