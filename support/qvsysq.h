// Where the installation keeps its files: the share directory named by a small file under
// /etc, and the table of well-known system directories that the optional relocation
// helper may point elsewhere.
#pragma once

#include <cstdint>

#include "support/qvhtl/basic_string.h"
#include "support/qvhtl/vector.h"
#include "support/status.h"

namespace qvsysq {

// After a read: the file's bytes followed by one zero byte.
using FileBuffer = qvhtl::Vector<char>;

constexpr const char* kShareDirectoryFile = "/etc/velmora/share/share.dir";
constexpr const char* kShareDirectoryFallback = "/usr/local/velmora/share";
constexpr const char* kRelocationLibrary = "libqvrelocations.so.0";

void readWholeFile(const char* path, FileBuffer& out, qverr::Status& status) noexcept;

// The share directory of the installation; nothing when the status already holds an error.
void getShareDirectory(qvhtl::BasicString& out, qverr::Status& status) noexcept;
// Nothing happens when `guard` holds an error; a memory failure lands in `outStatus`.
void loadShareDirectory(qvhtl::BasicString& out, qverr::Status& outStatus, qverr::Status& guard) noexcept;
// The same, read from `shareDirFile`; a missing or unreadable file gives the fallback.
void loadShareDirectoryFrom(const char* shareDirFile, qvhtl::BasicString& out, qverr::Status& outStatus,
                            qverr::Status& guard) noexcept;

// Writes the relocated path of a directory name into the buffer: above 0 relocated,
// 0 not relocated, below 0 failure.
using RelocationFunction = int32_t (*)(const char* name, char* buffer, int32_t size);

class StdPaths {
  public:
    struct Entry {
        qvhtl::BasicString name;
        qvhtl::BasicString defaultPath;
        qvhtl::BasicString currentPath;
        qverr::Status status;

        Entry() noexcept = default;
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&&) = delete;
    };

    // The process-wide table; the status its construction left is merged into `status`
    // on every call.
    static StdPaths& instance(qverr::Status& status) noexcept;
    // Builds the process-wide table ahead of its first use; its status is dropped.
    static void preload() noexcept;

    // Builds a table, relocated through `relocationLibrary` when that library and its
    // function can be had; their absence is no error.
    StdPaths(const char* relocationLibrary, qverr::Status& status) noexcept;
    StdPaths(const StdPaths&) = delete;
    StdPaths& operator=(const StdPaths&) = delete;

    // The first entry named exactly `name`, or end().
    const Entry* find(const char* name) const noexcept;
    // The current path of `name`; null with -52008 when the table has no such entry.
    const char* getPath(const char* name, qverr::Status& status) const noexcept;

    const Entry* begin() const noexcept { return entries_.begin(); }
    const Entry* end() const noexcept { return entries_.end(); }
    size_t size() const noexcept { return entries_.size(); }

  private:
    Entry* findEntry(const char* name) noexcept;
    void addEntry(const char* name, const char* path, qverr::Status& status) noexcept;
    void relocate(const char* name, qverr::Status& status) noexcept;

    RelocationFunction relocation_ = nullptr;
    qvhtl::Vector<Entry> entries_;
};

// Builds the process-wide table at load (StdPaths::preload). The one instance is defined
// with the other load-time objects of the library, which fixes its place in the load order.
struct DirectoryTablePreload {
    DirectoryTablePreload() noexcept;
};
extern const DirectoryTablePreload directoryTablePreload;

}  // namespace qvsysq
