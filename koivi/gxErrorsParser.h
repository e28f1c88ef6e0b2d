// Status explanation files: plain text files under the "errors" folder of the share
// directory, one folder per message language plus the folder itself, that give the text
// of status codes. They serve the default translator "qvxlator_default".
//
// Every operation empties its text first and does nothing more when the status already
// holds an error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/qvhtl/basic_string.h"
#include "support/status.h"

namespace gxErrorsParser {

// The explanation of `code` from the language folder of `language` under `errorsFolder`,
// then, when that folder exists and lacks the code, from `errorsFolder` itself.
void findExplanation(const char* errorsFolder, int32_t code, int32_t language, qvhtl::BasicString& text,
                     qverr::Status& status) noexcept;
// The first explanation of `code` in the ".txt" and ".err" files directly in `folder`,
// visited in the file system's order.
void searchExplanationDirectory(const char* folder, int32_t code, qvhtl::BasicString& text,
                                qverr::Status& status) noexcept;
// The first definition of `code` in one explanation file.
void readExplanationFile(const char* path, int32_t code, qvhtl::BasicString& text,
                         qverr::Status& status) noexcept;

}  // namespace gxErrorsParser

namespace qvxlator {

// Laid out like the translator interface of the translator sessions, which this code
// only hands through.
struct Xlator;
using Allocator = void* (*)(void* pointer, size_t size, void* allocatorData, qverr::Status* status);

// The share directory followed by "/errors".
void errorsDirectory(qvhtl::BasicString& path, qverr::Status& status) noexcept;

// "English" to "ChineseS" for 0 to 5; otherwise "" and -52005.
const char* languageName(int32_t language, qverr::Status& status) noexcept;

// The text of `code` in the language of the word's low 8 bits, English when that
// language has none; allocated through `allocator`; null when no folder explains it.
char* defaultTranslatorDescription(Xlator* xlator, int32_t code, uint32_t languageWord, Allocator allocator,
                                   void* allocatorData, qverr::Status& status) noexcept;
// The same over a given errors folder.
char* describeFromErrorsFolder(const char* errorsFolder, int32_t code, uint32_t languageWord,
                               Allocator allocator, void* allocatorData, qverr::Status& status) noexcept;

}  // namespace qvxlator
