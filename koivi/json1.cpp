/*
 * Renders an error status, and the errors nested in its report, as text. Each level gathers a
 * static description and the dynamic and debug items of its translator, puts the section texts
 * around them, lets a NestedFormatter reshape the result and appends it to the output. Nested
 * errors then follow the same path one depth further down. translateErrStatusToRawText supplies a
 * plain layout of its own; other layouts come in through the tables and the formatter. All steps
 * share one result status, and an error in it ends the work.
 */
#include "koivi/json1.h"

#include <cstdlib>
#include <cstring>

#include "koivi/xlator_internal.h"
#include "support/ascii_text.h"
#include "support/json_report.h"
#include "support/messageLanguage.h"
#include "support/qvapal_codes.h"
#include "support/report_members.h"

namespace qvxlator {

namespace {

using json1::ItemFormat;
using json1::ItemFormatEntry;

constexpr uint32_t kStaticFlag = qvmxl::kTranslateStatic;
constexpr uint32_t kDynamicFlag = qvmxl::kTranslateDynamic;
constexpr uint32_t kDebugFlag = qvmxl::kTranslateDebug;
constexpr uint32_t kNestedFlag = qvmxl::kTranslateNested;
// Nested errors are always described with their static text and their own nested errors.
constexpr uint32_t kNestedFlags = kStaticFlag | kDynamicFlag | kNestedFlag;

constexpr const char* kSiteFile = "qvxlatorlua/includes/qvxlator/json1";
const qverr::ErrorSite kNotStringSite{kSiteFile, 30, qverr::kComponent, "qvapalerr_invalidParameter"};
const qverr::ErrorSite kItemNotObjectSite{kSiteFile, 67, qverr::kComponent, "qvapalerr_invalidParameter"};
const qverr::ErrorSite kBadValueSite{kSiteFile, 102, qverr::kComponent, "qvapalerr_invalidParameter"};
const qverr::ErrorSite kNestedElementSite{kSiteFile, 279, qverr::kComponent, "qvapalerr_invalidParameter"};
const qverr::ErrorSite kNestedTypeSite{kSiteFile, 292, qverr::kComponent, "qvapalerr_invalidParameter"};

// A null entry in a layout table means that nothing is written at that place.
void appendText(qvhtl::BasicString& text, const char* piece, qverr::Status& status) noexcept {
    if (piece != nullptr) {
        text.append(piece, status);
    }
}

// Appends decoded string content.
void appendUnescaped(qvhtl::BasicString& text, const char* escaped, int64_t length,
                     qverr::Status& status) noexcept {
    // The decoded copy is a heap block owned here; on null there is nothing to append or free.
    if (char* plain = detail::unescapedCopy(escaped, length, status)) {
        text.append(plain, status);
        std::free(plain);
    }
}

// The table must end with an entry whose type name is null: it stops the loop and supplies the
// layout for items whose type is absent, not a string or unknown. Its format must therefore be
// set.
const ItemFormat& formatOf(const ItemFormatEntry* items, const char* item) noexcept {
    int64_t length = 0;
    const char* type = qverr::json::getString(qverr::json::findMember(item, "type"), nullptr, &length);
    const ItemFormatEntry* entry = items;
    for (; entry->typeName != nullptr; ++entry) {
        // The type points into the JSON text and is not null-terminated, so the lengths are
        // compared first. This also keeps "elab" from matching "elaboration".
        if (type != nullptr && std::strlen(entry->typeName) == static_cast<size_t>(length) &&
            std::memcmp(entry->typeName, type, static_cast<size_t>(length)) == 0) {
            break;
        }
    }
    return *entry->format;
}

void reportNotString(qverr::Status& status, int32_t type) noexcept {
    if (status.setCode(qvapalerr_invalidParameter, kNotStringSite)) {
        qverr::addReportObject(
            status, "qvxlator_debug",
            {qverr::ReportField::ofText("formatDynamicReportItems",
                                        "json1 dynamic object invalid. value can only be string"),
             qverr::ReportField::ofInt32("value type", type)});
    }
}

// One element of a value: its surrounding texts when it is a string, an error otherwise.
bool formatElement(const ItemFormat& format, const char* element, qvhtl::BasicString& out,
                   qverr::Status& status) noexcept {
    appendText(out, format.beforeElement, status);
    qverr::json::ValueInfo info{};
    qverr::json::parseValue(element, &info);
    // This function also handles the members of an array value, so an array inside an array is
    // refused like a number. The text written before this check does no harm, as
    // formatDynamicReportItems drops its buffer on failure.
    if (info.type != qverr::json::kString) {
        reportNotString(status, info.type);
        return false;
    }
    // `start` and `length` cover the string's content as it stands in the JSON, with its escapes,
    // which still have to be decoded.
    appendUnescaped(out, info.start, info.length, status);
    appendText(out, format.afterElement, status);
    return !status.isError();
}

// Writes one item in a fixed order: the text before it, the key, the value, the text after it. Key
// and value may each be absent, and their surrounding texts then go with them. With an `afterKey`
// of ": " and a `betweenElements` of ", ", the key "Ports" with the value ["a","b"] gives "Ports:
// a, b" if the other texts are null.
bool formatItem(const ItemFormatEntry* items, const char* arrayJson, const char* item,
                qvhtl::BasicString& out, qverr::Status& status) noexcept {
    const char* first = qvascii::skip(item, qvascii::kSpaceTabCrLf);
    if (*first != '{') {
        if (status.setCode(qvapalerr_invalidParameter, kItemNotObjectSite)) {
            qverr::addReportObject(status, "qvxlator_debug",
                                   {qverr::ReportField::ofText(
                                        "formatDynamicReportItems",
                                        "json1 dynamic object invalid. each array item must be an object"),
                                    qverr::ReportField::ofText("json1DynamicObjectBegin", arrayJson)});
        }
        return false;
    }
    const ItemFormat& format = formatOf(items, item);
    appendText(out, format.beforeItem, status);

    int64_t keyLength = 0;
    const char* key = qverr::json::getString(qverr::json::findMember(item, "key"), nullptr, &keyLength);
    // An empty key is treated like an absent one, so no lone separator appears.
    if (key != nullptr && keyLength > 0) {
        appendText(out, format.beforeKey, status);
        appendUnescaped(out, key, keyLength, status);
        appendText(out, format.afterKey, status);
    }

    if (const char* value = qverr::json::findMember(item, "value")) {
        qverr::json::ValueInfo info{};
        if (qverr::json::parseValue(value, &info) == nullptr) {
            if (status.setCode(qvapalerr_invalidParameter, kBadValueSite)) {
                qverr::addReportObject(
                    status, "qvxlator_debug",
                    {qverr::ReportField::ofText(
                         "formatDynamicReportItems",
                         "json1 dynamic object invalid. something's wrong with value item"),
                     qverr::ReportField::ofText("json1DynamicObjectBegin", arrayJson),
                     qverr::ReportField::ofText("value", value)});
            }
            return false;
        }
        appendText(out, format.beforeValue, status);
        if (info.type == qverr::json::kArray) {
            // The separator goes before each element but the first, so one element gets none. An
            // empty array writes only the texts before and after the value.
            bool first = true;
            for (const char* element = qverr::json::firstArrayElement(value); element != nullptr;) {
                if (!first) {
                    appendText(out, format.betweenElements, status);
                }
                first = false;
                if (!formatElement(format, element, out, status)) {
                    return false;
                }
                // parseValue returns the position behind the element, from which the next one is
                // found; null ends the loop.
                element = qverr::json::nextArrayElement(qverr::json::parseValue(element));
            }
        } else if (!formatElement(format, value, out, status)) {
            return false;
        }
        appendText(out, format.afterValue, status);
    }
    appendText(out, format.afterItem, status);
    return !status.isError();
}

// The translator that describes a report: the one it names, else the default one.
char* translatorNameOf(const char* reportJson, qverr::Status& status) noexcept {
    // Returns a heap copy that the caller frees. The default name goes through the same copying as
    // a name from the report, so the caller need not tell the two apart.
    int64_t length = 0;
    const char* escaped =
        qverr::json::getString(qverr::json::findMember(reportJson, "translator"), nullptr, &length);
    if (escaped == nullptr || length == 0) {
        escaped = kDefaultXlatorName;
        length = static_cast<int64_t>(std::strlen(kDefaultXlatorName));
    }
    return detail::unescapedCopy(escaped, length, status);
}

// Bundles what stays the same for all nested errors of one report, so that only depth and object
// vary between calls. It holds references and pointers to its creator's arguments and must not
// outlive that call.
struct NestedRun {
    Session* session;
    const json1::SectionTexts& sections;
    const json1::ItemFormatEntry* items;
    json1::NestedFormatter& formatter;
    uint32_t languageWord;
    uint32_t flags;
    qvhtl::BasicString* text;
    qverr::Status& result;

    // One nested error held in an object of the parent's report.
    void describe(int32_t depth, const char* object) noexcept {
        // The object lies inside the parent's report with more text behind it, while the recursive
        // call expects a string that ends with the object. From `{"code":-1},{"code":-2}]` only
        // the first 11 characters are copied. If the end cannot be found, the rest of the string
        // is taken.
        const char* end = qverr::json::parseValue(object);
        qvhtl::BasicString copy;
        copy.assign(object, end != nullptr ? static_cast<size_t>(end - object) : std::strlen(object), result);
        if (result.isError()) {
            return;
        }
        // An object without a code is described with code 0. The test that skips code 0 stands
        // only in the overload that takes a status, so it does not apply to nested errors.
        const int32_t code = qverr::json::getInt32(qverr::json::findMember(copy.c_str(), "code"), 0);
        json1::translateErrStatusToFormattedText(session, sections, items, formatter, depth, code,
                                                 copy.c_str(), languageWord, flags, text, result);
    }
};

}  // namespace

// Removes the tail before the head, because erasing the head first would shift the positions
// computed for the tail. For "\n\nabc\n" `start` is 2 and 3 characters are kept: one is erased at
// 5, then two at 0.
void trimLineEnds(qvhtl::BasicString& text) noexcept {
    const std::string_view all(text.c_str(), text.length());
    const std::string_view kept = qvascii::trim(all, qvascii::kLineEnd);
    const size_t start = static_cast<size_t>(kept.data() - all.data());
    text.erase(start + kept.size(), all.size() - start - kept.size());
    text.erase(0, start);
}

namespace json1 {

NestedFormatter::~NestedFormatter() = default;

// Produces plain text: each level is indented by three spaces per depth and followed by two line
// feeds.
void translateErrStatusToRawText(Session* session, const qverr::Status& status, uint32_t languageWord,
                                 uint32_t flags, qvhtl::BasicString* text, qverr::Status& result) noexcept {
    class RawTextFormatter : public NestedFormatter {
      public:
        void format(int32_t depth, qvhtl::BasicString& levelText,
                    qverr::Status& formatStatus) noexcept override {
            // Trimmed before indenting, so that line ends at the edges do not turn into lines
            // holding only spaces.
            trimLineEnds(levelText);
            if (depth != 0) {
                qvhtl::BasicString indented;
                const char* p = levelText.c_str();
                const char* const end = p + levelText.length();
                auto indent = [&]() {
                    for (int32_t i = 0; i < depth; ++i) {
                        indented.append("   ", 3, formatStatus);
                    }
                };
                indent();
                // Copies one line at a time together with its line feed and indents again only if
                // more text follows. At depth 2, "a\nb" becomes two lines with six spaces in front
                // of each. `p` and `end` point into `levelText`, which must stay unchanged until
                // the loop is done.
                while (p < end) {
                    const char* lineFeed =
                        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                    const char* stop = lineFeed != nullptr ? lineFeed + 1 : end;
                    indented.append(p, static_cast<size_t>(stop - p), formatStatus);
                    p = stop;
                    if (lineFeed != nullptr && p < end) {
                        indent();
                    }
                }
                // Leaves the level in its unindented form rather than replacing it with a partly
                // built copy.
                if (formatStatus.isError()) {
                    return;
                }
                levelText = std::move(indented);
            }
            levelText.append("\n\n", 2, formatStatus);
        }
    };

    // Each request builds its own tables: nothing is shared between requests.
    const SectionTexts sections{nullptr, "\n", nullptr, "\n", nullptr, nullptr};
    const ItemFormat elaboration{nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};
    const ItemFormat other{"\n", nullptr, nullptr, ": ", nullptr, nullptr, nullptr, nullptr, ", "};
    // The entry with the null name is the required end of the table and serves all types other
    // than "elaboration".
    const ItemFormatEntry items[] = {{"elaboration", &elaboration}, {nullptr, &other}};

    // Formatter and tables are locals passed by reference, which works because the rendering is
    // finished before this function returns.
    RawTextFormatter formatter;
    translateErrStatusToFormattedText(session, sections, items, formatter, status, languageWord, flags, text,
                                      result);
}

void translateErrStatusToFormattedText(Session* session, const SectionTexts& sections,
                                       const ItemFormatEntry* items, NestedFormatter& formatter,
                                       const qverr::Status& status, uint32_t languageWord, uint32_t flags,
                                       qvhtl::BasicString* text, qverr::Status& result) noexcept {
    // A zero code leaves the output untouched. Positive codes are described like negative ones.
    if (status.code == 0 || result.isError()) {
        return;
    }
    translateErrStatusToFormattedText(session, sections, items, formatter, 0, status.code, status.report,
                                      languageWord, flags, text, result);
    // Trims the whole output, not only what was added: line ends that the caller already had at
    // the start of `text` go as well. This also takes off the blank line that the raw formatter
    // puts behind the last level.
    trimLineEnds(*text);
}

// Writes this level first and then its nested errors, each with everything below it, so the output
// runs depth first in the order of the report.
void translateErrStatusToFormattedText(Session* session, const SectionTexts& sections,
                                       const ItemFormatEntry* items, NestedFormatter& formatter,
                                       int32_t depth, int32_t code, const char* reportJson,
                                       uint32_t languageWord, uint32_t flags, qvhtl::BasicString* text,
                                       qverr::Status& result) noexcept {
    if (result.isError()) {
        return;
    }
    char* name = translatorNameOf(reportJson, result);
    if (name == nullptr) {
        return;
    }
    char* staticText = nullptr;
    char* dynamic = nullptr;
    if ((flags & kStaticFlag) != 0) {
        staticText =
            getStaticDescription(session, code, name, languageWord, &reallocAllocator, nullptr, result);
    }
    // One request serves both sections, since the dynamic and the debug items are members of the
    // same JSON text. The default translator is not asked for it, so a report that names no
    // translator gets static text only.
    if ((flags & (kDynamicFlag | kDebugFlag)) != 0 && std::strcmp(name, kDefaultXlatorName) != 0) {
        dynamic = getDynamicDescription(session, reportJson, languageWord, "json1", &reallocAllocator,
                                        nullptr, result);
    }
    std::free(name);

    // Holds this level alone, so the formatter can indent or trim it without touching the text of
    // the levels above.
    qvhtl::BasicString level;
    if ((flags & kStaticFlag) != 0 && staticText != nullptr) {
        appendText(level, sections.beforeStatic, result);
        level.append(staticText, result);
        appendText(level, sections.afterStatic, result);
    }
    // The surrounding texts depend on the description, not on its items: an empty item array still
    // gets them.
    if ((flags & kDynamicFlag) != 0 && dynamic != nullptr) {
        appendText(level, sections.beforeDynamic, result);
        formatDynamicReportItems(items, qverr::json::findMember(dynamic, "dynamic"), &level, result);
        appendText(level, sections.afterDynamic, result);
    }
    if ((flags & kDebugFlag) != 0 && dynamic != nullptr) {
        appendText(level, sections.beforeDebug, result);
        formatDynamicReportItems(items, qverr::json::findMember(dynamic, "debug"), &level, result);
        appendText(level, sections.afterDebug, result);
    }
    // Runs for each level, even an empty one, and may replace the content, so the append has to
    // come after it.
    formatter.format(depth, level, result);
    text->append(level.c_str(), level.length(), result);
    // A size of 0 releases the block. Both are released here, before the returns and the recursion
    // below, so no later path has to care for them.
    reallocAllocator(staticText, 0, nullptr, nullptr);
    reallocAllocator(dynamic, 0, nullptr, nullptr);

    if ((flags & kNestedFlag) == 0 || result.isError()) {
        return;
    }
    const char* nested = qverr::json::findMember(reportJson, "nested_error");
    if (nested == nullptr) {
        return;
    }
    // The debug flag is the only one inherited from the caller. A request for static, nested and
    // debug text describes the nested errors with static, dynamic, nested and debug text.
    NestedRun run{session,      sections,
                  items,        formatter,
                  languageWord, (flags & kDebugFlag) != 0 ? (kNestedFlags | kDebugFlag) : kNestedFlags,
                  text,         result};
    qverr::json::ValueInfo info{};
    qverr::json::parseValue(nested, &info);
    // A single object and the elements of an array are treated alike: siblings all get the depth
    // of this level plus one.
    if (info.type == qverr::json::kObject) {
        run.describe(depth + 1, nested);
    } else if (info.type == qverr::json::kArray) {
        for (const char* element = qverr::json::firstArrayElement(nested);
             element != nullptr && !result.isError();) {
            qverr::json::ValueInfo elementInfo{};
            const char* after = qverr::json::parseValue(element, &elementInfo);
            // One element of another type ends the list with an error. The siblings before it were
            // already appended to `text` and stay there.
            if (elementInfo.type != qverr::json::kObject) {
                if (result.setCode(qvapalerr_invalidParameter, kNestedElementSite)) {
                    qverr::addReportObject(
                        result, "qvxlator_debug",
                        {qverr::ReportField::ofText(
                             "translateErrStatusToFormattedText",
                             "nested_error contains invalid json type on one of the element"),
                         qverr::ReportField::ofText("json", reportJson),
                         qverr::ReportField::ofInt32("invalid json_type", elementInfo.type)});
                }
                break;
            }
            run.describe(depth + 1, element);
            // `after` points into this level's own report, which the recursion leaves alone
            // because it works on a copy of the element.
            element = qverr::json::nextArrayElement(after);
        }
    } else if (result.setCode(qvapalerr_invalidParameter, kNestedTypeSite)) {
        qverr::addReportObject(result, "qvxlator_debug",
                               {qverr::ReportField::ofText("translateErrStatusToFormattedText",
                                                           "nested_error contains invalid json type"),
                                qverr::ReportField::ofText("json", reportJson),
                                qverr::ReportField::ofInt32("jsonz_type", info.type)});
    }
}

void formatDynamicReportItems(const ItemFormatEntry* items, const char* arrayJson, qvhtl::BasicString* text,
                              qverr::Status& result) noexcept {
    if (result.isError()) {
        return;
    }
    // Items are gathered here and appended only when all of them succeeded, so a bad item leaves
    // `text` as it was, without a half-written section.
    qvhtl::BasicString formatted;
    for (const char* item = qverr::json::firstArrayElement(arrayJson); item != nullptr;) {
        if (!formatItem(items, arrayJson, item, formatted, result)) {
            return;
        }
        item = qverr::json::nextArrayElement(qverr::json::parseValue(item));
    }
    text->append(formatted.c_str(), formatted.length(), result);
}

}  // namespace json1
}  // namespace qvxlator
