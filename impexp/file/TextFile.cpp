#include "impexp/file/TextFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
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

// A failed write names the path and the system's reason: without it a user cannot tell a
// missing folder from one that is not theirs.
[[noreturn]] void raiseWriteError(const qverr::ErrorSite& site, const std::string& path, int error) {
    ErrorReport report(ivierrors::ERR_WRITING_FILE, site);
    if (error != 0) {
        char buffer[256];
        // The GNU form returns the text, which may or may not live in the buffer.
        const char* reason = strerror_r(error, buffer, sizeof buffer);
        const std::string said = std::string("The system's reason: ") + (reason != nullptr ? reason : "");
        report.items().addElaboration(said.c_str());
    }
    report.items().addUsage(kUsageFilePath, path.c_str());
    report.raise();
}

// Why the file `path` names could not be read, said as the ordinary session's import says it: a
// path alone does not tell a missing file from a folder or from a name too long for the system.
std::string notReadBecause(const std::string& path, qvfile::ReadOutcome outcome,
                           const qvfile::RegularFileReader& file) {
    if (outcome == qvfile::ReadOutcome::kMissing) {
        return "There is no file '" + path + "'.";
    }
    const std::string reason = outcome != qvfile::ReadOutcome::kNotRegular
                                   ? std::generic_category().message(file.error())
                               : S_ISDIR(file.mode()) ? std::generic_category().message(EISDIR)
                                                      : std::string("it is not a regular file");
    return "The configuration could not be read from '" + path + "': " + reason + ".";
}

}  // namespace

TextFileWriter::TextFileWriter(const char* path) : path_(path != nullptr ? path : "") {
    static const qverr::ErrorSite site = IMPEXP_SITE(kWriterSite, 25, kWritingConstant);
    errno = 0;
    if (!file_.open(path_.c_str())) {
        raiseWriteError(site, path_, errno);
    }
}

void TextFileWriter::write(const char* data, size_t count) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kWriterSite, 44, kWritingConstant);
    errno = 0;
    if (!file_.write(data, count)) {
        raiseWriteError(site, path_, errno);
    }
}

TextFileReader::TextFileReader(const char* path) : path_(path != nullptr ? path : "") {
    static const qverr::ErrorSite site = IMPEXP_SITE(kReaderSite, 20, kReadingConstant);
    const qvfile::ReadOutcome opened = file_.open(path_.c_str());
    if (opened != qvfile::ReadOutcome::kRead) {
        ErrorReport report(ivierrors::ERR_READING_FILE, site);
        const std::string said = notReadBecause(path_, opened, file_);
        report.items().addElaboration(said.c_str()).addUsage(kUsageFilePath, path_.c_str());
        report.raise();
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
        default: {
            ErrorReport report(ivierrors::ERR_READING_FILE, site);
            const std::string said = notReadBecause(path_, result, file_);
            report.items()
                .addComment("Failed to read file")
                .addElaboration(said.c_str())
                .addUsage(kUsageFilePath, path_.c_str());
            report.raise();
        }
    }
}

}  // namespace impexp
