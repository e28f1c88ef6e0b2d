#include "impexp/file/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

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

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name in the target's folder that no other writer of this process uses; a name that
// exists already is skipped by the exclusive create.
std::string temporaryName(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = folderOf(path);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u.%ld.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1), attempt, static_cast<long>(std::time(nullptr)));
    return (folder == "/" ? std::string() : folder) + "/." + baseNameOf(path) + suffix;
}

bool writeAll(int descriptor, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, data, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

TextFileWriter::TextFileWriter(const char* path) : path_(path != nullptr ? path : "") {
    static const qverr::ErrorSite site = IMPEXP_SITE(kWriterSite, 25, kWritingConstant);
    if (path_.empty() || path_.back() == '/') {
        raiseFileError(ivierrors::ERR_WRITING_FILE, site, path_);
    }
    // A replaced file keeps its permissions; a new one gets those the process would give it.
    struct stat existing {};
    const bool replacing = ::stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t mode = replacing ? (existing.st_mode & 07777) : 0666;
    for (unsigned attempt = 0; attempt < 16 && descriptor_ < 0; ++attempt) {
        temporaryPath_ = temporaryName(path_, attempt);
        descriptor_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (descriptor_ < 0) {
        raiseFileError(ivierrors::ERR_WRITING_FILE, site, path_);
    }
    if (replacing) {
        (void)::fchmod(descriptor_, mode);
    }
}

void TextFileWriter::write(const char* data, size_t count) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kWriterSite, 44, kWritingConstant);
    if (descriptor_ < 0 || placed_) {
        raiseFileError(ivierrors::ERR_WRITING_FILE, site, path_);
    }
    bool done = writeAll(descriptor_, data, count) && ::fsync(descriptor_) == 0;
    done = (::close(descriptor_) == 0) && done;
    descriptor_ = -1;
    if (!done || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        ::unlink(temporaryPath_.c_str());
        raiseFileError(ivierrors::ERR_WRITING_FILE, site, path_);
    }
    placed_ = true;
}

TextFileWriter::~TextFileWriter() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (!placed_ && !temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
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
        ::close(descriptor_);
        descriptor_ = -1;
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

TextFileReader::~TextFileReader() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

}  // namespace impexp
