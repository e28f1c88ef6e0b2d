// The client side of status descriptions: given a status, a language word and
// translation flags, produces the description text, retrying with fewer demands when a
// translation fails and, when nothing works, handing back the failure's own report.
#pragma once

#include <cstdint>

#include "koivi/xlator.h"
#include "support/qvhtl/basic_string.h"
#include "support/status.h"

namespace qvmxl {

// Appends the description of a status to a text (json1 raw text is one such formatter).
using Formatter = void (*)(qvxlator::Session* session, const qverr::Status& status, uint32_t languageWord,
                           uint32_t flags, qvhtl::BasicString* text, qverr::Status& result);

// Fills `text` with the description of `status`; failures go to `result`, which the
// caller passes in without an error. Each request uses a translator session of its own.
void translateStatus(const qverr::Status& status, uint32_t languageWord, uint32_t flags,
                     qvhtl::BasicString& text, qverr::Status& result) noexcept;

void translateWithRetries(qvxlator::Session* session, const qverr::Status& status, uint32_t languageWord,
                          uint32_t flags, Formatter formatter, qvhtl::BasicString& text,
                          qverr::Status& result) noexcept;

// The code as this library's translator expects it; also stored back. A library whose
// translator folds codes installs its folding at load time; without one the code stays.
int32_t normaliseCode(int32_t& code) noexcept;

using CodeFolding = int32_t (*)(int32_t code);

// Installs a code folding for the life of the library (a load-time object); at most one
// exists per library.
class CodeFoldingRegistration {
  public:
    explicit CodeFoldingRegistration(CodeFolding folding) noexcept;
    ~CodeFoldingRegistration();
    CodeFoldingRegistration(const CodeFoldingRegistration&) = delete;
    CodeFoldingRegistration& operator=(const CodeFoldingRegistration&) = delete;
};

}  // namespace qvmxl
