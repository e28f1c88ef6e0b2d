// The temporaries a file replacement names beside its target, and their removal once the
// writer that made one was killed before its file took the target's place.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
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

// The hexadecimal digits of the random part of a temporary's name: 64 bits.
constexpr size_t kRandomDigits = 16;

// 64 bits that no other user can foresee, from the system's random source (getrandom), without
// waiting for it at an early boot: /dev/urandom where the call is refused, else the clock's
// nanoseconds mixed with a count, which another user can foresee only roughly. Nothing here
// waits, and cancellation is held off throughout (both reads are cancellation points).
inline unsigned long long unforeseeableNumber() {
    const qvapal::CancellationDeferred held;
    unsigned long long number = 0;
    ssize_t got = -1;
    while ((got = ::getrandom(&number, sizeof number, GRND_NONBLOCK)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof number)) {
        return number;
    }
    int source = -1;
    if (openOwned(source, "/dev/urandom", O_RDONLY | O_CLOEXEC) >= 0) {
        got = ::read(source, &number, sizeof number);
        closeDescriptor(source);
        if (got == static_cast<ssize_t>(sizeof number)) {
            return number;
        }
    }
    static std::atomic<unsigned long long> count{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    number = static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL +
             static_cast<unsigned long long>(now.tv_nsec) + (count.fetch_add(1) << 40) +
             static_cast<unsigned long long>(getpid());
    // splitmix64's finish: every bit of the input moves every bit of the output.
    number = (number ^ (number >> 30)) * 0xbf58476d1ce4e5b9ULL;
    number = (number ^ (number >> 27)) * 0x94d049bb133111ebULL;
    return number ^ (number >> 31);
}

// A new name beside the target's name `base`, ".<base>.<pid>.<16 hexadecimal digits>.<time>.tmp",
// whose random part no other user can foresee, so that nobody can take every name a writer
// would try before it tries them; a name that exists already is skipped by the exclusive create
// for another. It begins with as much of the target's own name as leaves it within the longest
// name a folder takes, so that every name the target may have leaves room for it.
inline std::string temporaryName(const std::string& base) {
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, ".%ld.%016llx.%ld.tmp", static_cast<long>(getpid()),
                  unforeseeableNumber(), static_cast<long>(std::time(nullptr)));
    const size_t kept = qvtextcut::wholeCharacterPrefix(
        base.data(), base.size(), static_cast<size_t>(NAME_MAX) - 1 - std::strlen(suffix));
    return "." + base.substr(0, kept) + suffix;
}

namespace temporaries {

// Where the decimal number that ends at `end` in `name` begins, as temporaryName writes one (no
// leading zero, at most 19 digits, a "." before it at 1 or later), or 0 for none there.
inline size_t decimalBefore(const char* name, size_t end, unsigned long long& value) {
    size_t start = end;
    while (start > 1 && name[start - 1] >= '0' && name[start - 1] <= '9') {
        --start;
    }
    if (start == end || start < 2 || end - start > 19 || name[start - 1] != '.' ||
        (name[start] == '0' && end - start > 1)) {
        return 0;
    }
    value = std::strtoull(name + start, nullptr, 10);
    return start;
}

// Whether the kRandomDigits characters before `end` are lower-case hexadecimal digits after a ".".
inline bool randomPartBefore(const char* name, size_t end) {
    if (end < kRandomDigits + 2 || name[end - kRandomDigits - 1] != '.') {
        return false;
    }
    for (size_t at = end - kRandomDigits; at < end; ++at) {
        if (!((name[at] >= '0' && name[at] <= '9') || (name[at] >= 'a' && name[at] <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace temporaries

// The number of the process that made a name of temporaryName's form, or -1 for any other name:
// "." + a name of at least one character + "." + the process + "." + 16 lower-case hexadecimal
// digits + "." + the time + ".tmp", each number as temporaryName writes it (no leading zero), a
// process number above 1 and up to `highestProcess`, a time since 2001 and not after `now`.
// Earlier releases wrote a counter and an attempt below kTemporaryAttempts in place of the random
// part (".<name>.<pid>.<counter>.<attempt>.<time>.tmp"): their killed writers' names are known by
// the same rules. Any other name is a user's file, never touched.
inline long writerOfTemporary(const char* name, time_t now, long highestProcess) {
    const size_t length = std::strlen(name);
    if (length < 14 || name[0] != '.' || std::strcmp(name + length - 4, ".tmp") != 0) {
        return -1;
    }
    unsigned long long value = 0;
    size_t end = temporaries::decimalBefore(name, length - 4, value);
    if (end == 0 || value < 1000000000ULL || value > static_cast<unsigned long long>(now)) {
        return -1;
    }
    --end;
    if (temporaries::randomPartBefore(name, end)) {
        end -= kRandomDigits + 1;
    } else {
        // An earlier release's attempt, then its counter.
        end = temporaries::decimalBefore(name, end, value);
        if (end == 0 || value >= kTemporaryAttempts) {
            return -1;
        }
        end = temporaries::decimalBefore(name, end - 1, value);
        if (end == 0 || value > UINT_MAX) {
            return -1;
        }
        --end;
    }
    end = temporaries::decimalBefore(name, end, value);
    if (end == 0 || value <= 1 || value > static_cast<unsigned long long>(highestProcess)) {
        return -1;
    }
    // A target's name is never empty.
    return end - 1 > 1 ? static_cast<long>(value) : -1;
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
