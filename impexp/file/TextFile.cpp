#include "impexp/file/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    // Not blocking on open: a pipe without a writer must be refused, not waited for.
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ < 0) {
        raiseFileError(ivierrors::ERR_READING_FILE, site, path_);
    }
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) {
        qvfile::detail::closeDescriptor(descriptor_);
        raiseFileError(ivierrors::ERR_READING_FILE, site, path_);
    }
}

std::string TextFileReader::read() {
    static const qverr::ErrorSite site = IMPEXP_SITE(kReaderSite, 46, kReadingConstant);
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0 || info.st_size < 0) {
        raiseFileError(ivierrors::ERR_READING_FILE, site, path_, "Failed to read file");
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::pread(descriptor_, &text[done], text.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            raiseFileError(ivierrors::ERR_READING_FILE, site, path_, "Failed to read file");
        }
        done += static_cast<size_t>(got);
    }
    return text;
}

// The close holds cancellation off (no unwinding may leave a destructor): a cancellation
// requested while the file was read takes effect after it.
TextFileReader::~TextFileReader() { qvfile::detail::closeDescriptor(descriptor_); }

}  // namespace impexp
