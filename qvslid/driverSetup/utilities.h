// DriverSetup values that describe several instruments: "&"-separated groups of
// «tag:value» pairs separated by ";", each group naming its instrument with
// "ResourceName" when there is more than one. Split, check, select, extend and join.
//
// Every failure is raised as qverr::Exception; inputs are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abi/refusal_echo.h"

namespace hedron {

namespace errors {
constexpr int32_t kErrorInvalidDriverSetupString = static_cast<int32_t>(0xBFFA8CF0u);
constexpr int32_t kErrorResourceNameNotFound = static_cast<int32_t>(0xBFFA8CF1u);
constexpr int32_t kErrorInvalidTagOrValue = static_cast<int32_t>(0xBFFA8CF2u);
constexpr int32_t kErrorValuesMustBeIdentical = static_cast<int32_t>(0xBFFA8CF3u);
}  // namespace errors

struct TagValue {
    std::string tag;
    std::string value;
};

// Within one group no two tags are equal under qvsstutf8::compareNoCase.
using TagGroup = std::vector<TagValue>;
using TagGroups = std::vector<TagGroup>;

// "ResourceName", a process-wide string made with the load-time objects of the library.
extern const std::string& kResourceNameTag;

// Longest text a refusal repeats of what the caller wrote, and that text as a refusal repeats it
// (abi/refusal_echo.h): the simulated instrument's refusals keep the same rule.
constexpr size_t kLongestEcho = qvtextcut::kLongestEcho;
std::string echoed(std::string_view text);

// Cuts at every delimiter character, keeping empty tokens; each token trimmed of the six
// blanks. An empty text gives no token.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);

// Groups of a DriverSetup text, checked; an empty allowed list accepts every tag.
TagGroups splitDriverSetup(const std::string& driverSetup, const std::vector<std::string>& allowedTags);
// For groups that splitDriverSetup gave without an allowed list: raises what it would have
// raised with this (non-empty) list, for the first tag in reading order the list lacks.
void checkAllowedTags(const TagGroups& groups, const std::vector<std::string>& allowedTags);

// The tag's value in a text splitDriverSetup may refuse, read pair by pair and never raising:
// the value the pairs naming the tag agree on (any case), or the empty text when none gives
// one or they disagree.
std::string findTagValueLeniently(const std::string& driverSetup, const std::string& tag);

TagGroup::const_iterator findTag(const TagGroup& group, const std::string& tag) noexcept;
bool hasResourceNameTag(const TagGroups& groups) noexcept;
// One value per group; the empty text where a group lacks the tag.
std::vector<std::string> collectTagValues(const TagGroups& groups, const std::string& tag);
// The tag's value, equal in every group (else kErrorValuesMustBeIdentical); the empty
// text when there are no groups or none names it.
std::string getTagValue(const TagGroups& groups, const std::string& tag);
// All groups when none names a resource, else the one group of `resourceName`.
TagGroups selectResourceGroup(const TagGroups& groups, const std::string& resourceName);
// The pair appended to every group (one new group when there are none).
TagGroups addTag(const TagGroups& groups, const TagValue& pair);
std::string joinDriverSetup(const TagGroups& groups);

}  // namespace hedron
