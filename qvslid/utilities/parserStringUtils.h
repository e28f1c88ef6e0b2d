// Text handling shared by the option-string parsers: trimming, reading items of a
// DriverSetup text, case-blind searches, and value conversions.
//
// Every operation that takes a status does nothing when it already holds an error and
// records its own failure in it; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/ascii_text.h"
#include "support/qvhtl/basic_string.h"
#include "support/status.h"

namespace qvslid {

// A container ran out of memory inside a parser: the parser reports its own code in
// place of the container's. Any other status is left alone.
void replaceMemoryFull(qverr::Status& status) noexcept;

// The white space option strings are trimmed of (space, tab, carriage return, line feed).
inline std::string_view trimmed(std::string_view text) noexcept {
    return qvascii::trim(text, qvascii::kSpaceTabCrLf);
}
// Removes that white space from both ends in place.
void trim(qvhtl::BasicString& text) noexcept;

// First occurrence of `needle` in `text` at or after `from`, ASCII letters compared
// without regard to case; npos when there is none.
size_t findNoCase(std::string_view text, std::string_view needle, size_t from = 0) noexcept;

// Reads the trimmed text from `position` to the next `delimiter` (or the end) into
// `token` and moves past the delimiter. False at the end (nothing recorded) and for an
// empty token (ERR_BAD_OPTION_VALUE recorded, position kept).
bool readToken(const char* text, size_t& position, size_t end, char delimiter, qvhtl::BasicString& token,
               qverr::Status& status) noexcept;
// Reads one «tag:value» item; false at the end or when an item lacks its tag or value
// (then ERR_BAD_OPTION_VALUE is recorded).
bool readTagAndValue(const char* text, size_t& position, size_t end, qvhtl::BasicString& tag,
                     qvhtl::BasicString& value, qverr::Status& status) noexcept;

// Decimal conversions of an already trimmed value: digits only, an optional "-" for the
// signed forms, nothing else. A text that is not such a number, or whose value does not
// fit the type, records ERR_BAD_OPTION_VALUE (no report item) and gives 0.
uint64_t toUInt64(const qvhtl::BasicString& text, qverr::Status& status) noexcept;
int64_t toInt64(const qvhtl::BasicString& text, qverr::Status& status) noexcept;
uint32_t toUInt32(const qvhtl::BasicString& text, qverr::Status& status) noexcept;
int32_t toInt32(const qvhtl::BasicString& text, qverr::Status& status) noexcept;
// "1", "VI_TRUE", "true" and "0", "VI_FALSE", "false", without regard to case.
bool toBoolean(const qvhtl::BasicString& text, qverr::Status& status) noexcept;

}  // namespace qvslid

// Records `code` at this raise site and, when the status took it, gives a writer for
// the items that explain it (a writer that ignores them otherwise).
#define QVSLID_RECORD(status, code)                                                        \
    ([&]() -> ::qverr::ElaborationWriter {                                                 \
        ::qverr::ElaborationWriter qvslid_writer_;                                         \
        if (QVERR_SET_CODE(status, code)) {                                                \
            ::qvmxl::openTranslatorData(qvslid_writer_, ::qvmxl::kTranslatorName, status); \
        }                                                                                  \
        return qvslid_writer_;                                                             \
    }())
// The same at a stated source unit and line (see QVERR_SET_CODE_AT).
#define QVSLID_RECORD_AT(status, code, file, line)                                         \
    ([&]() -> ::qverr::ElaborationWriter {                                                 \
        ::qverr::ElaborationWriter qvslid_writer_;                                         \
        if (QVERR_SET_CODE_AT(status, code, file, line)) {                                 \
            ::qvmxl::openTranslatorData(qvslid_writer_, ::qvmxl::kTranslatorName, status); \
        }                                                                                  \
        return qvslid_writer_;                                                             \
    }())
