// The temporaries a file replacement names beside its target, and their removal once the
// writer that made one was killed before its file took the target's place.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "abi/cancellation.h"
#include "abi/file_descriptors.h"
#include "abi/text_cut.h"

namespace qvfile {
namespace detail {

// How many names one writer tries for its new file before it gives up.
constexpr unsigned kTemporaryAttempts = 16;

// A name beside the target's name `base` that no other writer of this process uses; a name
// that exists already is skipped by the exclusive create. It begins with as much of the
// target's own name as leaves it within the longest name a folder takes, so that every name
// the target may have leaves room for it.
inline std::string temporaryName(const std::string& base, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u.%ld.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1), attempt, static_cast<long>(std::time(nullptr)));
    const size_t kept = qvtextcut::wholeCharacterPrefix(
        base.data(), base.size(), static_cast<size_t>(NAME_MAX) - 1 - std::strlen(suffix));
    return "." + base.substr(0, kept) + suffix;
}

// The number of the process that made a name of temporaryName's form, or -1 for any other name:
// "." + a name of at least one character + "." + four decimal numbers (process, counter,
// attempt, time) joined by dots + ".tmp", each as temporaryName writes it (no leading zero), a
// process number above 1 and up to `highestProcess`, an attempt below kTemporaryAttempts, a time
// since 2001 and not after `now`. Any other name is a user's file, never touched.
inline long writerOfTemporary(const char* name, time_t now, long highestProcess) {
    const size_t length = std::strlen(name);
    if (length < 14 || name[0] != '.' || std::strcmp(name + length - 4, ".tmp") != 0) {
        return -1;
    }
    size_t end = length - 4;
    long writer = -1;
    for (int field = 0; field < 4; ++field) {
        size_t start = end;
        while (start > 1 && name[start - 1] >= '0' && name[start - 1] <= '9') {
            --start;
        }
        if (start == end || start < 2 || end - start > 19 || name[start - 1] != '.' ||
            (name[start] == '0' && end - start > 1)) {
            return -1;
        }
        const unsigned long long value = std::strtoull(name + start, nullptr, 10);
        if ((field == 0 && (value < 1000000000ULL || value > static_cast<unsigned long long>(now))) ||
            (field == 1 && value >= kTemporaryAttempts) || (field == 2 && value > UINT_MAX) ||
            (field == 3 && (value <= 1 || value > static_cast<unsigned long long>(highestProcess)))) {
            return -1;
        }
        writer = static_cast<long>(value);
        end = start - 1;
    }
    // A target's name is never empty.
    return end > 1 ? writer : -1;
}

// How long a temporary whose writer cannot be shown alive stays before another export removes
// it: longer than any writer takes between two changes of its file, whatever its machine.
constexpr time_t kAbandonedAfter = 600;

// The highest process number the system gives, as /proc says, or the most any Linux system
// gives where it cannot be read.
inline long highestProcessNumber() {
    const qvapal::CancellationDeferred held;
    constexpr long kMostAnySystemGives = 4194304;
    int descriptor = -1;
    if (openOwned(descriptor, "/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC) < 0) {
        return kMostAnySystemGives;
    }
    char text[32];
    const ssize_t got = ::read(descriptor, text, sizeof text - 1);
    closeDescriptor(descriptor);
    text[got > 0 ? got : 0] = '\0';
    const long highest = decimalNumber(text, std::strcspn(text, "\n"));
    return highest > 0 ? highest : kMostAnySystemGives;
}

// Removes from a folder the temporaries that writers killed before their file took its place
// left: names of temporaryName's form whose file no writer holds. A writer holds an exclusive
// advisory lock on its temporary from its making until it is in place or removed, so a lock that
// can be taken proves the writer gone, wherever it runs and whatever became of its process
// number. A file so named is left where that proof is short of certain: a writer of an earlier
// release took no lock, and some file systems lock for their own machine only or not at all. It
// also needs the process its name holds to be gone here and no change of its text for
// kAbandonedAfter (a writer elsewhere on a shared file system). Another's file this process may
// not open or remove stays, and so does a file with other names. Nothing here waits: the opens
// and the lock do not, and cancellation is held off throughout.
inline void removeAbandonedTemporaries(int folder) {
    const qvapal::CancellationDeferred held;
    int listing = -1;
    if (openOwned(listing, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, folder) < 0) {
        return;
    }
    const time_t now = std::time(nullptr);
    const long highestProcess = highestProcessNumber();
    alignas(dirent64) char block[8192];
    ssize_t length = 0;
    for (ssize_t at = 0;;) {
        if (at >= length) {
            length = ::getdents64(listing, block, sizeof block);
            at = 0;
            if (length <= 0) {
                break;
            }
        }
        const auto* entry = reinterpret_cast<const dirent64*>(block + at);
        at += entry->d_reclen;
        const long writer = writerOfTemporary(entry->d_name, now, highestProcess);
        struct stat named {};
        // Whatever is no regular file is never opened (a device's open may act on it).
        if (writer < 0 || writer > static_cast<long>(INT_MAX) ||
            (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) ||
            ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_nlink != 1 || named.st_mtime > now - kAbandonedAfter ||
            ::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) {
            continue;
        }
        // Open for writing where it may be: a network file system's exclusive lock asks for that.
        int file = -1;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (openOwned(file, entry->d_name, O_RDWR | flags, 0, folder) < 0 &&
            openOwned(file, entry->d_name, O_RDONLY | flags, 0, folder) < 0) {
            continue;
        }
        struct stat info {};
        bool abandoned =
            ::fstat(file, &info) == 0 && info.st_dev == named.st_dev && info.st_ino == named.st_ino;
        if (abandoned && ::flock(file, LOCK_EX | LOCK_NB) != 0) {
            abandoned = errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENOLCK;
        }
        // Still the file looked at, with no other name, under the lock just taken.
        if (abandoned && ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == info.st_dev && named.st_ino == info.st_ino && named.st_nlink == 1) {
            (void)::unlinkat(folder, entry->d_name, 0);
        }
        closeDescriptor(file);
    }
    closeDescriptor(listing);
}

}  // namespace detail
}  // namespace qvfile
