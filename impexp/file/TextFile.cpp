#include "impexp/file/TextFile.h"

#include <utility>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/ivierrors.h"

namespace impexp {
namespace {

constexpr const char* kWriterSite = "impexp/file/TextFileWriter";
constexpr const char* kReaderSite = "impexp/file/TextFileReader";
constexpr const char* kWritingConstant = "ivierrors::ERR_WRITING_FILE";
constexpr const char* kReadingConstant = "ivierrors::ERR_READING_FILE";

[[noreturn]] void raiseFileError(int32_t code, const qverr::ErrorSite& site, const std::string& path,
                                 const char* comment = nullptr) {
    ErrorReport report(code, site);
    if (comment != nullptr) {
        report.items().addComment(comment);
    }
    report.items().addUsage(kUsageFilePath, path.c_str());
    report.raise();
}

}  // namespace

TextFileWriter::TextFileWriter(const char* path) : path_(path != nullptr ? path : "") {
    static const qverr::ErrorSite site = IMPEXP_SITE(kWriterSite, 25, kWritingConstant);
    if (!file_.open(path_.c_str())) {
        raiseFileError(ivierrors::ERR_WRITING_FILE, site, path_);
    }
}

void TextFileWriter::write(const char* data, size_t count) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kWriterSite, 44, kWritingConstant);
    if (!file_.write(data, count)) {
        raiseFileError(ivierrors::ERR_WRITING_FILE, site, path_);
    }
}

TextFileReader::TextFileReader(const char* path) : path_(path != nullptr ? path : "") {
    static const qverr::ErrorSite site = IMPEXP_SITE(kReaderSite, 20, kReadingConstant);
    if (file_.open(path_.c_str()) != qvfile::ReadOutcome::kRead) {
        raiseFileError(ivierrors::ERR_READING_FILE, site, path_);
    }
}

std::string TextFileReader::read(size_t limit) {
    std::string text;
    return outcome(file_.read(text, limit), text, limit);
}

std::string TextFileReader::readBeforeNul(bool& textAfterNul, size_t limit) {
    std::string text;
    return outcome(file_.readBeforeNul(text, textAfterNul, limit), text, limit);
}

std::string TextFileReader::outcome(qvfile::ReadOutcome result, std::string& text, size_t limit) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kReaderSite, 46, kReadingConstant);
    switch (result) {
        case qvfile::ReadOutcome::kRead:
            return std::move(text);
        case qvfile::ReadOutcome::kTooLarge: {
            // The bound as an item too: a description gives items, not comments.
            ErrorReport report(ivierrors::ERR_READING_FILE, site);
            report.items()
                .addComment("The file holds more than any configuration document")
                .addUsage(kUsageFilePath, path_.c_str())
                .addUsageUInt64(kUsageMaxValue, limit);
            report.raise();
        }
        default:
            raiseFileError(ivierrors::ERR_READING_FILE, site, path_, "Failed to read file");
    }
}

}  // namespace impexp
