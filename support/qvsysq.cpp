/*
 * Reads the installation's share directory from a small text file and keeps a process-wide table
 * of named system directories. The share path is built on installRoot(), read whole into a buffer
 * and trimmed at both ends; a failed read selects a fixed fallback. The table starts from built-in
 * defaults, and if the relocation library and its function load, each default name is passed to it
 * once and a positive answer replaces the entry's current path. Several steps collect errors in a
 * local status, so that an expected failure does not reach the caller.
 */
#include "support/qvsysq.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/ascii_text.h"
#include "support/install_root.h"
#include "support/process_lifetime.h"
#include "support/qvapal/tstatus.h"
#include "support/qvapal_codes.h"
#include "support/qvdynlib.h"
#include "support/report_members.h"
#include "support/sync/cancellation.h"

namespace qvsysq {
namespace {

// Reports of the file reader name the unit it belongs to.
const qverr::ErrorSite kOpenSite{"qvsysq/stdpath_util", 224, qverr::kComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kReadSite{"qvsysq/stdpath_util", 249, qverr::kComponent, "qvapalerr_osFault"};

struct DefaultEntry {
    const char* name;
    const char* path;
};

// Names must stay distinct: addEntry does not look for duplicates and findEntry stops at the first
// match, so a second entry of the same name would never be reached. The constructor walks the
// table twice, first to add the defaults and then to ask the helper about each name.
constexpr DefaultEntry kDefaultTable[] = {
    {"prefixdir", "/usr"},
    {"execprefixdir", "/usr"},
    {"bindir", "/usr/bin"},
    {"sbindir", "/usr/sbin"},
    {"libdir", "/usr/lib"},
    {"lib32dir", "/usr/lib"},
    {"lib64dir", "/usr/lib64"},
    {"nativelibdir", "/usr/lib64"},
    {"multiarchlibdir", "/usr/lib/x86_64-linux-gnu"},
    {"libexecdir", "/usr/libexec"},
    {"sharedstatedir", "/var/lib"},
    {"datarootdir", "/usr/share"},
    {"datadir", "/usr/share"},
    {"sysconfdir", "/etc"},
    {"localstatedir", "/var"},
    {"runstatedir", "/var/run"},
    {"includedir", "/usr/include"},
    {"docdir", "/usr/share/doc"},
    {"initddir", "/etc/init.d"},
};

// Counts the terminating zero, so a relocated path keeps at most 254 characters.
constexpr int32_t kRelocationBufferSize = 255;

// The zero byte counts as trimmed because the scan starts at the terminator that readWholeFile
// adds.
bool isTrimmedAtEnd(char c) {
    return c == '\0' || c == '/' || qvascii::isSpace(c);
}

// Makes the buffer exactly `size` bytes long, new bytes zero.
bool resizeBuffer(FileBuffer& buffer, size_t size, qverr::Status& status) {
    if (buffer.size() > size) {
        // Bytes are trivially destructible: rebuilding the front is all a cut needs.
        FileBuffer kept;
        // Space is reserved before the loop, so a failure shows here and the buffer keeps its old
        // content.
        if (!kept.reserve(size, status)) {
            return false;
        }
        for (size_t i = 0; i < size; ++i) {
            kept.pushBack(buffer[i], status);
        }
        buffer = std::move(kept);
        return true;
    }
    if (!buffer.reserve(size, status)) {
        return false;
    }
    while (buffer.size() < size) {
        buffer.pushBack('\0', status);
    }
    return true;
}

// The details are added only when setCode accepts the code, so they do not attach to some other
// error.
void reportShortRead(qverr::Status& status, int error, const char* path, uint64_t fileSize, uint64_t count) {
    if (status.setCode(qvapalerr_osFault, kReadSite)) {
        qverr::addErrnoReport(status, error);
        qverr::addReportObject(status, "qvsysq_debug",
                               {qverr::ReportField::ofText("desc", "didn't read full content of file"),
                                qverr::ReportField::ofUInt64("fileSize", fileSize),
                                qverr::ReportField::ofUInt64("fread_return", count),
                                qverr::ReportField::ofText("filename", path)});
    }
}

}  // namespace

void readWholeFile(const char* path, FileBuffer& out, qverr::Status& status) noexcept {
    // Opening, reading and closing are cancellation points, where an unwinding would end the
    // process here or leave the file open.
    const qvapal::CancellationDeferred deferred;
    FILE* file = path != nullptr ? std::fopen(path, "rbe") : nullptr;
    if (file == nullptr) {
        // errno is copied before a further call can change it. A null path never reaches fopen and
        // is reported as EINVAL.
        const int error = path != nullptr ? errno : EINVAL;
        if (status.setCode(qvapalerr_resourceNotFound, kOpenSite)) {
            qverr::addErrnoReport(status, error);
            qverr::addReportObject(status, "qvsysq_debug",
                                   {qverr::ReportField::ofText("desc", "error opening file"),
                                    qverr::ReportField::ofText("filename", path)});
        }
        return;
    }
    // An error that was already in the status stops the read only here, after the open, so the
    // stream has to be closed on this way out too.
    if (status.isError()) {
        std::fclose(file);
        return;
    }
    long size = -1;
    // Used when the size cannot be had and errno still holds the zero set below.
    int sizeError = EIO;
    struct stat info;
    errno = 0;
    if (::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        // A folder opens as a stream whose end lies beyond any buffer.
        sizeError = EISDIR;
    } else if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size < 0 && errno != 0 && sizeError != EISDIR) {
        sizeError = errno;
    }
    // The seek left the position at the end; without going back, fread would return nothing.
    std::rewind(file);
    if (size < 0) {
        // A stream without a size reads as a short read of nothing.
        reportShortRead(status, sizeError, path, 0, 0);
        std::fclose(file);
        return;
    }
    const size_t fileSize = static_cast<size_t>(size);
    // One byte more than the file: 10 bytes of content give a buffer of 11 with the zero at index
    // 10. An empty file gives a single zero byte and skips fread.
    if (resizeBuffer(out, fileSize + 1, status)) {
        errno = 0;
        const size_t count = fileSize > 0 ? std::fread(out.begin(), 1, fileSize, file) : 0;
        // A file that shrank after its size was taken ends up here. The error is recorded, yet the
        // buffer keeps its full length and is still terminated.
        if (count < fileSize) {
            reportShortRead(status, errno, path, fileSize, count);
        }
        out[fileSize] = '\0';
    }
    std::fclose(file);
}

void getShareDirectory(qvhtl::BasicString& out, qverr::Status& status) noexcept {
    if (!status.isError()) {
        loadShareDirectory(out, status, status);
    }
}

void loadShareDirectory(qvhtl::BasicString& out, qverr::Status& outStatus, qverr::Status& guard) noexcept {
    if (guard.isError()) {
        return;
    }
    // The caller may pass one object as both outStatus and guard, as getShareDirectory does, so
    // path failures gather here and are merged once.
    qverr::Status pathStatus;
    qvhtl::BasicString path;
    path.assign(installRoot(), pathStatus);
    path.append(kShareDirectoryFile, pathStatus);
    if (pathStatus.isError()) {
        outStatus.mergeFrom(pathStatus);
        return;
    }
    loadShareDirectoryFrom(path.c_str(), out, outStatus, guard);
}

void loadShareDirectoryFrom(const char* shareDirFile, qvhtl::BasicString& out, qverr::Status& outStatus,
                            qverr::Status& guard) noexcept {
    if (guard.isError()) {
        return;
    }
    FileBuffer buffer;
    // Kept local because a failed read only selects the fallback and is no error for the caller.
    qverr::Status readStatus;
    readWholeFile(shareDirFile, buffer, readStatus);
    if (readStatus.isError()) {
        // A missing or unreadable file is an installation without a share.dir.
        out.assign(kShareDirectoryFallback, outStatus);
        return;
    }
    const char* text = buffer.begin();
    size_t end = buffer.size();  // the content and its terminating zero byte
    // For the text "  /opt/share/\n" the terminator, the newline and the slash go here and the two
    // blanks go in the next loop, leaving "/opt/share". The front loses only whitespace, since a
    // slash there begins an absolute path. A file of nothing but blanks and slashes gives an empty
    // string, not the fallback.
    while (end > 0 && isTrimmedAtEnd(text[end - 1])) {
        --end;
    }
    size_t start = 0;
    while (start < end && qvascii::isSpace(text[start])) {
        ++start;
    }
    out.assign(text + start, end - start, outStatus);
}

StdPaths::Entry::Entry(Entry&& other) noexcept
    : name(std::move(other.name)),
      defaultPath(std::move(other.defaultPath)),
      currentPath(std::move(other.currentPath)) {
    // The report buffer changes owner along with the code.
    status.code = other.status.code;
    status.reportCapacity = other.status.reportCapacity;
    status.reportAllocator = other.status.reportAllocator;
    status.report = other.status.report;
    // The source must let go of the report, or two entries would hold the same buffer.
    other.status.code = 0;
    other.status.reportCapacity = 0;
    other.status.report = nullptr;
}

StdPaths& StdPaths::instance(qverr::Status& status) noexcept {
    // Neither is ever destroyed (support/process_lifetime.h).
    static qvapal::NeverDestroyed<qverr::Status> constructionStatus;
    // The status is declared first because the table's constructor writes to it. Initialization of
    // a local static runs once, and other threads wait for it.
    static qvapal::NeverDestroyed<StdPaths> table(kRelocationLibrary, *constructionStatus);
    status.mergeFrom(*constructionStatus);
    return *table;
}

void StdPaths::preload() noexcept {
    // Nothing is lost by dropping this: instance() keeps the construction status and merges it
    // again for the next caller.
    qverr::Status dropped;
    instance(dropped);
}

namespace {
// A program that uses the table also builds it at load, as the library does; linked from
// the static library it would otherwise drop the preload.
[[maybe_unused]] __attribute__((used)) const DirectoryTablePreload* const keepDirectoryTablePreload =
    &directoryTablePreload;
}  // namespace

StdPaths::StdPaths(const char* relocationLibrary, qverr::Status& status) noexcept {
    for (const DefaultEntry& entry : kDefaultTable) {
        addEntry(entry.name, entry.path, status);
    }
    // A local status, because a system without the relocation library or its function simply keeps
    // the defaults.
    qverr::Status loadStatus;
    void* library = qvdynlib::load(relocationLibrary, RTLD_NOW | RTLD_GLOBAL, loadStatus);
    relocation_ =
        reinterpret_cast<RelocationFunction>(qvdynlib::getSymbol(library, "get_relocated_dir", loadStatus));
    if (library != nullptr && relocation_ != nullptr && !loadStatus.isError()) {
        for (const DefaultEntry& entry : kDefaultTable) {
            relocate(entry.name, status);
        }
    }
    // The function lives in the library, so the pointer must not outlast the unload below.
    // Relocation therefore happens only during construction.
    relocation_ = nullptr;
    if (library != nullptr) {
        qvdynlib::unload(library);
    }
}

const StdPaths::Entry* StdPaths::find(const char* name) const noexcept {
    // The cast only shares the search: findEntry changes nothing and lacks const because relocate
    // needs a writable entry.
    return const_cast<StdPaths*>(this)->findEntry(name);
}

StdPaths::Entry* StdPaths::findEntry(const char* name) noexcept {
    // Comparing lengths first makes the match exact, so "lib" does not find "libdir". A null name
    // matches nothing and gives end().
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    for (Entry& entry : entries_) {
        if (name != nullptr && entry.name.length() == length &&
            std::memcmp(entry.name.c_str(), name, length) == 0) {
            return &entry;
        }
    }
    return entries_.end();
}

const char* StdPaths::getPath(const char* name, qverr::Status& status) const noexcept {
    const Entry* entry = find(name);
    if (entry == end()) {
        status.updateCode(qvapalerr_osFault);
        return nullptr;
    }
    // The text belongs to the entry; callers must neither free it nor keep it beyond the table.
    return entry->currentPath.c_str();
}

void StdPaths::addEntry(const char* name, const char* path, qverr::Status& status) noexcept {
    // The entry is completed before it is added, so a failed string copy leaves no half-filled
    // entry in the table.
    Entry fresh;
    fresh.name.assign(name, status);
    fresh.defaultPath.assign(path, status);
    fresh.currentPath.assign(path, status);
    if (!status.isError()) {
        entries_.pushBack(std::move(fresh), status);
    }
}

void StdPaths::relocate(const char* name, qverr::Status& status) noexcept {
    // The array allocator reports through a tStatus, so the status is converted on the way in and,
    // when there is no buffer, back again.
    nQVAPAL000::tStatus memoryStatus = nQVAPAL000::tStatus::copyFromStatus(status);
    char* buffer = nQVAPAL000::newArrayNoThrow(kRelocationBufferSize, memoryStatus);
    if (buffer == nullptr) {
        memoryStatus.copyToStatus(status);
        return;
    }
    const int32_t result = relocation_(name, buffer, kRelocationBufferSize);
    if (result > 0) {
        // The helper need not terminate a path that fills the buffer.
        buffer[kRelocationBufferSize - 1] = '\0';
        Entry* entry = findEntry(name);
        // The entry can be missing if adding the default failed. The relocated path then becomes
        // both its default and its current path.
        if (entry != entries_.end()) {
            entry->currentPath.assign(buffer, status);
        } else {
            addEntry(name, buffer, status);
        }
    } else if (result < 0) {
        // Zero takes neither branch and leaves the default path. A negative answer marks the
        // status, but the constructor still goes on to the remaining names.
        status.updateCode(qvapalerr_resourceNotFound);
    }
    nQVAPAL000::deleteArray(buffer);
}

}  // namespace qvsysq
