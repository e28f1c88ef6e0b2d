// The "json1" formatting layer: puts the static description of a code, the items of its
// dynamic description and their debug items together into one text, with the nested
// errors of a report described after it one indentation level deeper. A generic
// formatter is driven by tables of texts placed around each piece; the raw-text form is
// what every description request uses.
#pragma once

#include <cstdint>

#include "koivi/xlator.h"
#include "support/qvhtl/basic_string.h"
#include "support/status.h"

namespace qvxlator {

// Removes every carriage return and line feed at the end, then at the start.
void trimLineEnds(qvhtl::BasicString& text) noexcept;

namespace json1 {

// Each text may be null for nothing.
struct SectionTexts {
    const char* beforeStatic;
    const char* afterStatic;
    const char* beforeDynamic;
    const char* afterDynamic;
    const char* beforeDebug;
    const char* afterDebug;
};

struct ItemFormat {
    const char* beforeItem;
    const char* afterItem;
    const char* beforeKey;
    const char* afterKey;
    const char* beforeValue;
    const char* afterValue;
    const char* beforeElement;
    const char* afterElement;
    const char* betweenElements;
};

// A table ends with an entry whose type name is null; its format serves every type that
// is not listed.
struct ItemFormatEntry {
    const char* typeName;
    const ItemFormat* format;
};

// Shapes the text of one nesting level before it joins the description.
class NestedFormatter {
  public:
    virtual ~NestedFormatter();
    virtual void format(int32_t depth, qvhtl::BasicString& text, qverr::Status& status) noexcept = 0;
};

// Appends the raw-text description of `status` to `text`.
void translateErrStatusToRawText(Session* session, const qverr::Status& status, uint32_t languageWord,
                                 uint32_t flags, qvhtl::BasicString* text, qverr::Status& result) noexcept;

void translateErrStatusToFormattedText(Session* session, const SectionTexts& sections,
                                       const ItemFormatEntry* items, NestedFormatter& formatter,
                                       const qverr::Status& status, uint32_t languageWord, uint32_t flags,
                                       qvhtl::BasicString* text, qverr::Status& result) noexcept;

// One nesting level: the code and report of one error, then its nested errors.
void translateErrStatusToFormattedText(Session* session, const SectionTexts& sections,
                                       const ItemFormatEntry* items, NestedFormatter& formatter,
                                       int32_t depth, int32_t code, const char* reportJson,
                                       uint32_t languageWord, uint32_t flags, qvhtl::BasicString* text,
                                       qverr::Status& result) noexcept;

// Formats the items of a JSON array; the text gains them only when all were formatted.
void formatDynamicReportItems(const ItemFormatEntry* items, const char* arrayJson, qvhtl::BasicString* text,
                              qverr::Status& result) noexcept;

}  // namespace json1
}  // namespace qvxlator
