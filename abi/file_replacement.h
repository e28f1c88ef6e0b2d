// How a library serving the C interface puts a whole text into a file an export names, so
// that every export keeps the same promise: a failed export leaves an existing file as it was.
// The independent-channels document and the simulated instrument's configuration block are
// both written this way.
//
// What exists is written only where it may be opened for writing: the rights of the file
// itself decide, whatever its folder allows. A regular file with one name, or no file yet, is
// replaced by a new file in its folder once that is completely written, so a failed write
// leaves it as it was or does not make it; a symbolic link stays and the file it finally names
// is the one replaced, which keeps its mode and, where the process may set them, its owner and
// group. A loop of links, or a chain longer than the system follows, is refused and stays as
// it is. A device, a pipe or a socket is written as it is, and so is a regular file with
// several hard links (all its names keep naming it), or one whose folder does not let a new
// file take its place: only once the text is ready, with room for it taken first, so that a
// failed write leaves such a file as it was unless the storage fails in the middle of the
// write.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "abi/text_cut.h"

namespace qvfile {

namespace detail {

inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name in the target's folder that no other writer of this process uses; a name that
// exists already is skipped by the exclusive create. It begins with as much of the target's
// own name as leaves it within the longest name a folder takes, so that every name the
// target may have leaves room for it.
inline std::string temporaryName(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = folderOf(path);
    const std::string base = baseNameOf(path);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u.%ld.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1), attempt, static_cast<long>(std::time(nullptr)));
    const size_t kept = qvtextcut::wholeCharacterPrefix(
        base.data(), base.size(), static_cast<size_t>(NAME_MAX) - 1 - std::strlen(suffix));
    return (folder == "/" ? std::string() : folder) + "/." + base.substr(0, kept) + suffix;
}

// The most symbolic links one name is followed through, as the system follows them.
constexpr int kMaxLinks = 40;

// The name a path finally stands for after its symbolic links, also when the last link
// names a file that does not exist yet. A path that is no link stands for itself. False for
// a loop of links, or a chain longer than the system follows.
inline bool finalTarget(const std::string& path, std::string& target) {
    target = path;
    for (int depth = 0; depth <= kMaxLinks; ++depth) {
        struct stat link {};
        if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return true;
        }
        if (depth == kMaxLinks) {
            return false;
        }
        char text[4096];
        const ssize_t length = ::readlink(target.c_str(), text, sizeof text - 1);
        if (length <= 0) {
            return false;
        }
        const std::string next(text, static_cast<size_t>(length));
        target = next.front() == '/' ? next : folderOf(target) + "/" + next;
    }
    return false;
}

// Where a new file beside the target cannot be made or cannot take its place for want of a
// right (a folder the process may not write, another user's file in a folder with the
// sticky bit) or of room for the name, while the file itself may be written.
inline bool refusedForRights(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

// Room for count bytes from the start of the file, taken without changing a byte of it; a file
// system that cannot reserve room goes without.
inline bool reserve(int descriptor, size_t count) {
    if (count == 0) {
        return true;
    }
    const int result = ::posix_fallocate(descriptor, 0, static_cast<off_t>(count));
    return result == 0 || result == EOPNOTSUPP || result == ENOSYS;
}

inline bool writeAll(int descriptor, const char* data, size_t count) {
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

// A pipe or socket whose reader has gone raises SIGPIPE at the writing thread, which by the
// default disposition most programs keep ends the whole program. The signal is held back from
// this thread while it writes, so that the write fails with EPIPE instead; one that became
// pending meanwhile is taken before the thread's mask is restored, also when the write ends by
// the thread's cancellation, while one that was pending before (the program's own, under a
// mask it set) stays pending. The program's disposition and every other thread are left alone.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_) == 0;
        pendingBefore_ = held_ && pending();
    }
    ~PipeSignalHeld() {
        if (!held_) {
            return;
        }
        const int error = errno;
        if (!pendingBefore_ && pending()) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipeSignal_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = error;
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  private:
    static bool pending() {
        sigset_t set;
        return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t pipeSignal_;
    sigset_t previous_;
    bool held_ = false;
    bool pendingBefore_ = false;
};

inline bool writeAllWithoutPipeSignal(int descriptor, const char* data, size_t count) {
    const PipeSignalHeld held;
    return writeAll(descriptor, data, count);
}

}  // namespace detail

// One whole text into what one path names, by the rules above: open() first, then one
// write(). The new file is removed when it never took the target's place.
class ReplacingWriter {
  public:
    ReplacingWriter() = default;
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;
    ~ReplacingWriter() {
        if (temporary_ >= 0) {
            ::close(temporary_);
        }
        closeTarget();
        if (!placed_ && !temporaryPath_.empty()) {
            ::unlink(temporaryPath_.c_str());
        }
    }

    // False when the target cannot be opened for writing, or when it does not exist and its
    // folder cannot take a new file.
    bool open(const char* path) {
        const std::string named = path != nullptr ? path : "";
        if (named.empty() || named.back() == '/') {
            return false;
        }
        struct stat existing {};
        const bool exists = ::stat(named.c_str(), &existing) == 0;
        // A loop of links, a chain of links longer than the system follows, a name too long, a
        // folder the process may not search: refused, links and files as they were. Only a
        // name that does not exist (yet) is made.
        if (!exists && errno != ENOENT) {
            return false;
        }
        // (A folder is no place for the text: putting the new file there fails.)
        if (exists && !S_ISDIR(existing.st_mode)) {
            target_ = ::open(named.c_str(), O_WRONLY | O_CLOEXEC);
            if (target_ < 0 || ::fstat(target_, &existing) != 0) {
                return false;
            }
            regular_ = S_ISREG(existing.st_mode);
            // What the user named is written into, never replaced by another kind of file: a
            // device, a pipe or a socket takes the text as it is, and a file with other names
            // (hard links) keeps being the one file all of them name.
            if (!regular_ || existing.st_nlink > 1) {
                return true;
            }
        }
        // A symbolic link stays: the file it finally names is replaced, from a new file
        // beside it.
        if (!detail::finalTarget(named, targetPath_)) {
            return false;
        }
        const bool replacing = target_ >= 0;
        if (replacing) {
            struct stat current {};
            // The links changed since the file was opened: the opened file is the one written.
            if (::lstat(targetPath_.c_str(), &current) != 0 || current.st_dev != existing.st_dev ||
                current.st_ino != existing.st_ino) {
                return true;
            }
        }
        const mode_t mode = replacing ? (existing.st_mode & 07777) : 0666;
        int error = 0;
        for (unsigned attempt = 0; attempt < 16 && temporary_ < 0; ++attempt) {
            temporaryPath_ = detail::temporaryName(targetPath_, attempt);
            temporary_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            error = errno;
            if (temporary_ < 0 && error != EEXIST) {
                break;
            }
        }
        if (temporary_ < 0) {
            temporaryPath_.clear();
            // The file is written in place where only the new file beside it is refused.
            return replacing && detail::refusedForRights(error);
        }
        if (replacing) {
            // The replaced file's owner and group where the process may give them (the group
            // alone where only that is allowed), then its mode, which a change of owner may
            // have cut.
            if (::fchown(temporary_, existing.st_uid, existing.st_gid) != 0) {
                (void)::fchown(temporary_, static_cast<uid_t>(-1), existing.st_gid);
            }
            (void)::fchmod(temporary_, mode);
        }
        return true;
    }

    // Writes exactly count bytes, flushes them to the storage and, when replacing, puts the
    // new file in the target's place. False on any failure, and for a second call.
    bool write(const char* data, size_t count) {
        if (placed_ || (temporary_ < 0 && target_ < 0)) {
            return false;
        }
        if (temporary_ >= 0) {
            bool done = detail::writeAll(temporary_, data, count) && ::fsync(temporary_) == 0;
            done = (::close(temporary_) == 0) && done;
            temporary_ = -1;
            const bool renamed = done && ::rename(temporaryPath_.c_str(), targetPath_.c_str()) == 0;
            const int error = errno;
            if (renamed) {
                placed_ = true;
                closeTarget();
                return true;
            }
            ::unlink(temporaryPath_.c_str());
            temporaryPath_.clear();
            // A folder that takes new files but not this one's replacement (the sticky bit over
            // another user's file): the file itself is written, as its rights allow.
            if (!done || target_ < 0 || !detail::refusedForRights(error)) {
                return false;
            }
        }
        bool done = true;
        if (regular_) {
            // The room first, so that a full disk refuses before a byte of the file changes;
            // then the text from the start and the rest cut off.
            done = detail::reserve(target_, count) && detail::writeAll(target_, data, count) &&
                   ::ftruncate(target_, static_cast<off_t>(count)) == 0 && ::fsync(target_) == 0;
        } else {
            done = detail::writeAllWithoutPipeSignal(target_, data, count);
        }
        done = closeTarget() && done;
        placed_ = done;
        return done;
    }

  private:
    bool closeTarget() {
        const bool closed = target_ < 0 || ::close(target_) == 0;
        target_ = -1;
        return closed;
    }

    std::string targetPath_;
    std::string temporaryPath_;
    // The existing file, opened for writing; the new file beside it.
    int target_ = -1;
    int temporary_ = -1;
    bool placed_ = false;
    bool regular_ = false;
};

}  // namespace qvfile
