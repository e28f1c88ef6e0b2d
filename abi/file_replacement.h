// How a library serving the C interface puts a whole text into a file an export names, so
// that every export keeps the same promise: a failed export leaves an existing file as it was.
// The independent-channels document and the simulated instrument's configuration block are
// both written this way (and read back as abi/file_reading.h says).
//
// What exists is written only where it may be opened for writing: the rights of the file
// itself decide, whatever its folder allows. A regular file with one name, or no file yet, is
// replaced by a new file in its folder once that is completely written, so a failed write
// leaves it as it was or does not make it; a symbolic link stays and the file it finally names
// is the one replaced, which keeps its mode, its owner and group and, where the process may set
// them, its extended attributes, its POSIX access control list included (one the process may not
// read there or set here is left out; an access control list that the folder's default would
// give the new file is taken off where the replaced file had none). A loop of links, or a chain
// longer than the system follows, is refused and stays as it is.
//
// The new file has no name until it is whole (O_TMPFILE), so a writer killed before leaves
// nothing behind; it takes a name beside the target (".<name>.<pid>.<random>.<time>.tmp", whose
// 64 random bits from the system's random source no other user can foresee, so none can take
// the names a writer will try; a name that exists is passed over for another) just before that
// name takes the target's place, as no call of the system puts an unnamed file in another's place
// at once. Where the file system makes no unnamed files (or no /proc names them), the new file has
// that name from the start. A replacement is its owner's alone from its making (mode 0600, which
// leaves a folder's default access control list nothing to give) and takes the replaced file's
// owner, group, extended attributes, access control list and mode before its first byte, so that
// nobody opens it who may not open the replaced file; only its capabilities, which a write takes
// off, follow the text. The writer holds an exclusive advisory lock on it throughout, and every
// export that makes a new file in a folder removes those that killed writers left there: no
// writer holds their lock, the process their name holds is gone and their text has not changed
// for ten minutes. A text whose end lies beyond the process's file size limit (RLIMIT_FSIZE) is
// refused before the new file takes a byte, without the SIGXFSZ the write would raise.
//
// A regular file is written in place instead (all its names and mounts keep naming the one file)
// where it has several hard links, where a new file beside it cannot be made or cannot take its
// place while the file itself may be written (no right to write the folder, the sticky bit over
// another user's file, an owner or group the process may not give a new file, no room left in the
// folder's file system or the user's quota there, a folder that makes no files, as /proc) or
// where it cannot be replaced by a rename (a file mounted onto another, as a single file mounted
// into a container is, also in a full or read-only folder): only once the text is ready, holding
// an exclusive advisory lock on the file (flock) while room for the whole text is taken and the
// text written, so that writers that meet on one file leave one whole text and an import never
// reads half of one (an export waits while another holds that lock, an import's shared lock too,
// the calling program's through another
// descriptor as well). A failed write leaves the file byte for byte as it was unless the storage
// fails in the middle of the write (a file system that writes every block anew, copy on write,
// can still run out of room there): a text whose end lies beyond the process's file size limit
// (RLIMIT_FSIZE) is refused before a byte changes (without the SIGXFSZ the write would raise),
// and so is a file whose seals forbid the writing, the growth or the cut the text needs. Room is
// taken with fallocate, the holes inside the file included; a file system that cannot reserve
// room (ext2, ramfs, many network and FUSE file systems) gets zeros in the holes it reports
// before the text (a hole reads as zeros, so no content changes) and the part of the text beyond
// the file's end first, which a failure cuts off again. Once the first byte may change the write
// holds the thread's cancellation off until the whole text is there.
//
// A device, a pipe or a socket is written as it is, and so is a regular file that takes no write
// at a position (many files of /proc: the text goes from its start, and a refusal gives the
// write's own reason, not the positioned write's "Illegal seek"), and one of the process's own open
// files that the path reaches through /proc's descriptor links (/dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, and /proc/<pid>/fd/N or
// /proc/<pid>/task/<tid>/fd/N of this process's own id and any of its threads): the text goes
// through that descriptor, at its position, as a write to it would (what the program holds in
// its own stdio buffers is its to flush first), and whole where the program made the
// descriptor non-blocking (the write waits for room); a descriptor open for reading only
// refuses it, and so does a file the text would take beyond the file size limit.
// Opening a pipe waits for a reader, as open() does: an export to a pipe that nobody reads
// waits until someone does, and holds the exporting session meanwhile (its other calls, from
// any thread, wait too); a cancellation of the waiting thread ends the wait. So does opening a
// file on which another process holds a lease (a file server's): the opening asks it to give
// the lease up and waits until it has (the system ends a lease that is not given up after
// /proc/sys/fs/lease-break-time), which an import of the file does too (abi/file_reading.h).
//
// No descriptor is left open by a thread's cancellation: every open holds it off until the
// descriptor is in the hands of whoever closes it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "abi/abandoned_temporaries.h"
#include "abi/cancellation.h"
#include "abi/extended_attributes.h"
#include "abi/file_descriptors.h"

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

// The most symbolic links one name is followed through, as the system follows them.
constexpr int kMaxLinks = 40;

// /proc's magic number (linux/magic.h), whose links are not paths but the files themselves.
constexpr long kProcFileSystem = 0x9fa0;

inline bool sameFile(const char* path, const struct stat& info) {
    struct stat other {};
    return ::stat(path, &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino;
}

// The process a task folder of /proc belongs to, as that /proc numbers processes (its "Tgid"),
// or -1 when it cannot be read. The read of its status is a cancellation point that would leave
// the descriptor open, and never waits: cancellation is held off from the open to the close.
inline long processOfTask(const std::string& taskFolder) {
    const qvapal::CancellationDeferred held;
    int descriptor = -1;
    if (openOwned(descriptor, (taskFolder + "/status").c_str(), O_RDONLY | O_CLOEXEC) < 0) {
        return -1;
    }
    char text[2048];
    size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(descriptor, text + length, sizeof text - 1 - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    closeDescriptor(descriptor);
    text[length] = '\0';
    const char* line = std::strstr(text, "\nTgid:");
    if (line == nullptr) {
        return -1;
    }
    line += 6;
    while (*line == '\t' || *line == ' ') {
        ++line;
    }
    return decimalNumber(line, std::strcspn(line, "\n"));
}

// This process's number as the /proc at "/proc" numbers it (a /proc of another pid namespace
// numbers it otherwise), or -1.
inline long ownProcessNumber() {
    char text[32];
    const ssize_t length = ::readlink("/proc/self", text, sizeof text);
    return length > 0 ? decimalNumber(text, static_cast<size_t>(length)) : -1;
}

// The number of this process's descriptor that a link of /proc named `link` stands for, or -1
// when the link is some other of /proc's links (another process's, a working folder). The link
// is one of this process's when it lies in the descriptor folder of any of its tasks, however
// named (self, thread-self, its number, any thread's task folder), on the /proc that this
// process's own "/proc/self" lies on: a /proc mounted elsewhere may number another pid
// namespace's processes, and its links are taken for another process's.
inline int ownDescriptorOf(const std::string& link) {
    const std::string name = baseNameOf(link);
    const long number = decimalNumber(name.data(), name.size());
    if (number < 0) {
        return -1;
    }
    const std::string folder = folderOf(link);
    struct stat descriptors {};
    struct stat own {};
    if (::stat(folder.c_str(), &descriptors) != 0 || ::stat("/proc/self/fd", &own) != 0 ||
        descriptors.st_dev != own.st_dev || !sameFile((folder + "/../fd").c_str(), descriptors)) {
        return -1;
    }
    const long process = processOfTask(folder + "/..");
    return process >= 0 && process == ownProcessNumber() ? static_cast<int>(number) : -1;
}

// Where a path finally leads after its symbolic links.
struct LinkEnd {
    // False for a loop of links, or a chain longer than the system follows.
    bool followed = true;
    // The name it finally stands for, also when the last link names a file that does not exist
    // yet; a path that is no link stands for itself.
    std::string path;
    // A link of /proc on the way leads to an open file, not to a name: -1 when there is none,
    // the descriptor's number for one of this process's descriptors, else kOtherProcLink.
    int descriptor = -1;
};
constexpr int kOtherProcLink = -2;

inline LinkEnd followLinks(const std::string& path) {
    LinkEnd end;
    end.path = path;
    for (int depth = 0; depth <= kMaxLinks; ++depth) {
        struct stat link {};
        if (::lstat(end.path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return end;
        }
        struct statfs system {};
        if (::statfs(folderOf(end.path).c_str(), &system) == 0 &&
            static_cast<long>(system.f_type) == kProcFileSystem) {
            const int own = ownDescriptorOf(end.path);
            end.descriptor = own >= 0 ? own : kOtherProcLink;
            return end;
        }
        if (depth == kMaxLinks) {
            break;
        }
        char text[4096];
        const ssize_t length = ::readlink(end.path.c_str(), text, sizeof text - 1);
        if (length <= 0) {
            break;
        }
        const std::string next(text, static_cast<size_t>(length));
        end.path = next.front() == '/' ? next : folderOf(end.path) + "/" + next;
    }
    end.followed = false;
    return end;
}

// The link of /proc that stands for one of this process's descriptors.
inline std::string descriptorLink(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// Whether a second descriptor of the file closes without an error: what the close of the file
// would report (a network file system's write errors come with the close), while the descriptor
// itself stays open.
inline bool flushedOnClose(int descriptor) {
    int second = -1;
    {
        const qvapal::CancellationDeferred held;
        second = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    }
    return second >= 0 && closeDescriptor(second);
}

// Where a new file beside the target cannot be made or cannot take its place while the file
// itself may be written: for want of a right (a folder the process may not write, another
// user's file in a folder with the sticky bit), of room for the name, of room for the text in
// the folder's file system or the user's quota there, or because the target is a mount point
// (a file mounted onto it, in a folder that may be mounted read-only).
inline bool replacementRefused(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG || error == EBUSY || error == EXDEV ||
           error == EROFS || error == ENOSPC || error == EDQUOT;
}

// An advisory lock on an open file (flock: LOCK_EX for a writer, LOCK_SH for a reader) for as
// long as it lives; taking it waits while another holds a lock that excludes it. A file system
// that cannot lock (or a server that answers it has no locks) goes without. The wait is a try
// again after a pause, in which a cancellation ends it: flock's own wait is no cancellation
// point, and another program may hold its lock for as long as it likes.
class FileLock {
  public:
    FileLock(int descriptor, int operation) : descriptor_(descriptor) {
        int result = 0;
        for (long pause = 1000000;; pause = std::min(2 * pause, 32000000L)) {
            if ((result = ::flock(descriptor_, operation | LOCK_NB)) == 0 ||
                (errno != EWOULDBLOCK && errno != EINTR)) {
                break;
            }
            const timespec wait{0, pause};
            ::nanosleep(&wait, nullptr);
        }
        held_ = result == 0;
        usable_ = held_ || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENOLCK;
    }
    ~FileLock() {
        if (held_) {
            const int error = errno;
            (void)::flock(descriptor_, LOCK_UN);
            errno = error;
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the file system could lock the file and did not.
    bool usable() const { return usable_; }

  private:
    int descriptor_;
    bool held_ = false;
    bool usable_ = false;
};

// Waits until a descriptor that would not wait (one the program made non-blocking) takes more, or
// has an error or hang-up that the next write reports. A cancellation ends the wait.
inline bool waitForRoom(int descriptor) {
    pollfd room{descriptor, POLLOUT, 0};
    int ready = 0;
    while ((ready = ::poll(&room, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

// Writes all count bytes: from `offset` on where it is 0 or more, else at the descriptor's
// position. A descriptor the program made non-blocking (a pipe, a socket or a terminal it
// shares, whose flag this writer may not change) takes the rest once there is room, as a
// blocking one would: a text is never cut short because a slow reader left the pipe full.
inline bool writeAll(int descriptor, const char* data, size_t count, off_t offset = -1) {
    while (count > 0) {
        const ssize_t written =
            offset < 0 ? ::write(descriptor, data, count) : ::pwrite(descriptor, data, count, offset);
        if (written < 0) {
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom(descriptor))) {
                continue;
            }
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
        if (offset >= 0) {
            offset += written;
        }
    }
    return true;
}

// Whether a regular file may reach `end` bytes under the process's file size limit: a write
// beyond it stops there and raises SIGXFSZ, which by default ends the program. False with EFBIG.
inline bool withinSizeLimit(off_t end) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(end) > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    return true;
}

// Whether the text fits under the file size limit where a write at the descriptor's position
// puts it (at the file's end where it appends); what is no regular file has no such limit.
inline bool takesTextAtPosition(int descriptor, size_t count) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        return true;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? info.st_size : ::lseek(descriptor, 0, SEEK_CUR);
    return at < 0 || withinSizeLimit(at + static_cast<off_t>(count));
}

// Whether a file of `size` bytes can take a text of `count` bytes from its start, as far as
// that can be known before a byte changes: the text's end within the process's file size limit
// (a write beyond it stops there), and seals that leave the file written, grown or cut as the
// text needs. False with errno as the write would have failed.
inline bool takesText(int descriptor, off_t size, size_t count) {
    if (!withinSizeLimit(static_cast<off_t>(count))) {
        return false;
    }
    const int seals = ::fcntl(descriptor, F_GET_SEALS);
    int forbidden = F_SEAL_WRITE;
#ifdef F_SEAL_FUTURE_WRITE
    forbidden |= F_SEAL_FUTURE_WRITE;
#endif
    if (static_cast<off_t>(count) > size) {
        forbidden |= F_SEAL_GROW;
    } else if (static_cast<off_t>(count) < size) {
        forbidden |= F_SEAL_SHRINK;
    }
    if (seals > 0 && (seals & forbidden) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Zeros into the holes that the file system reports inside the first `end` bytes, so that the
// blocks a write there needs are taken before it: a hole reads as zeros, so no content changes.
// A file system that cannot say where its holes are reports none.
inline bool fillHoles(int descriptor, off_t end) {
    static const char kZeros[65536] = {};
    off_t at = 0;
    while (at < end) {
        const off_t hole = ::lseek(descriptor, at, SEEK_HOLE);
        if (hole < 0 || hole >= end) {
            return hole >= 0 || errno == EINVAL || errno == ENXIO;
        }
        off_t data = ::lseek(descriptor, hole, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) {
                return false;
            }
            data = end;
        }
        at = std::min(data, end);
        for (off_t from = hole; from < at; from += static_cast<off_t>(sizeof kZeros)) {
            if (!writeAll(descriptor, kZeros, static_cast<size_t>(std::min<off_t>(at - from, sizeof kZeros)),
                          from)) {
                return false;
            }
        }
    }
    return true;
}

// Room for the whole text in a file of `size` bytes without changing one of them: reserved
// where the file system can (the holes inside the file included), else the holes inside the
// text's stretch filled and the part of the text beyond the file's end written there. A
// failure cuts the file back to its size.
inline bool reserve(int descriptor, off_t size, const char* data, size_t count) {
    if (count == 0) {
        return true;
    }
    bool done = ::fallocate(descriptor, 0, 0, static_cast<off_t>(count)) == 0;
    if (!done && (errno == EOPNOTSUPP || errno == ENOSYS)) {
        done = fillHoles(descriptor, std::min(size, static_cast<off_t>(count))) &&
               (static_cast<off_t>(count) <= size ||
                writeAll(descriptor, data + size, count - static_cast<size_t>(size), size));
    }
    if (!done) {
        const int error = errno;
        (void)::ftruncate(descriptor, size);
        errno = error;
    }
    return done;
}

// The whole text in place of a regular file's contents, under the file's exclusive lock: what
// can be known to stop the write and the room first, so that a full disk or a limit refuses
// before a byte of the file changes; then the text from the start and the rest cut off, with
// the thread's cancellation held off so that the file is never left half written.
inline bool replaceContents(int descriptor, const char* data, size_t count) {
    const FileLock lock(descriptor, LOCK_EX);
    const qvapal::CancellationDeferred held;
    struct stat now {};
    return lock.usable() && ::fstat(descriptor, &now) == 0 && takesText(descriptor, now.st_size, count) &&
           reserve(descriptor, now.st_size, data, count) && writeAll(descriptor, data, count, 0) &&
           ::ftruncate(descriptor, static_cast<off_t>(count)) == 0 && ::fsync(descriptor) == 0;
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
        const qvapal::CancellationDeferred held;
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
        const qvapal::CancellationDeferred held;
        // The name goes while the new file's lock still shows its writer alive.
        if (!placed_ && !temporaryName_.empty()) {
            ::unlinkat(folder_, temporaryName_.c_str(), 0);
        }
        releaseTemporary();
        detail::closeDescriptor(target_);
        detail::closeDescriptor(folder_);
    }

    // False, with errno as the system's reason, when the target cannot be opened for writing, or
    // when it does not exist and its folder cannot take a new file.
    bool open(const char* path) {
        const std::string named = path != nullptr ? path : "";
        if (named.empty() || named.back() == '/') {
            errno = named.empty() ? ENOENT : EISDIR;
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
        const detail::LinkEnd end = detail::followLinks(named);
        if (end.descriptor >= 0) {
            // One of the process's own descriptors: written through it, if it writes.
            const int flags = ::fcntl(end.descriptor, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
                errno = flags < 0 ? errno : EBADF;
                return false;
            }
            target_ = ::fcntl(end.descriptor, F_DUPFD_CLOEXEC, 0);
            way_ = Way::kAsItIs;
            return target_ >= 0;
        }
        // (A folder is no place for the text: putting the new file there fails.)
        if (exists && !S_ISDIR(existing.st_mode)) {
            if (!openTarget(named) || ::fstat(target_, &existing) != 0) {
                return false;
            }
            // What the user named is written into, never replaced by another kind of file: a
            // device, a pipe or a socket takes the text as it is, and a file with other names
            // (hard links), or one that a link of /proc leads to, keeps being the one file.
            if (!S_ISREG(existing.st_mode)) {
                way_ = Way::kAsItIs;
                return true;
            }
            way_ = Way::kInPlace;
            if (existing.st_nlink > 1 || end.descriptor == detail::kOtherProcLink) {
                return true;
            }
        } else if (end.descriptor == detail::kOtherProcLink) {
            return false;
        }
        // A symbolic link stays: the file it finally names is replaced, from a new file
        // beside it.
        if (!end.followed) {
            return false;
        }
        const bool replacing = target_ >= 0;
        // The new file is made, put in place or removed by its name in the target's folder,
        // held open: its name, longer than the target's, would make a path longer than the
        // system takes where the target's path is near that length.
        if (detail::openOwned(folder_, detail::folderOf(end.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) < 0) {
            return replacing && detail::replacementRefused(errno);
        }
        targetName_ = detail::baseNameOf(end.path);
        if (replacing) {
            struct stat current {};
            // The links changed since the file was opened: the opened file is the one written.
            if (::fstatat(folder_, targetName_.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
                current.st_dev != existing.st_dev || current.st_ino != existing.st_ino) {
                return true;
            }
        }
        detail::removeAbandonedTemporaries(folder_);
        const mode_t mode = replacing ? (existing.st_mode & 07777) : 0666;
        // A replacement is made for its owner alone (a folder's default access control list gives
        // it nothing under that mode) and opened to others only as the replaced file is, before
        // its first byte; a new file gets what any new file in the folder gets.
        const mode_t createdMode = replacing ? 0600 : mode;
        // An unnamed file first, which a killed writer cannot leave behind: it takes a name only
        // once whole (write). It must be reachable through /proc, by which it takes that name;
        // where either fails a named one beside the target is made instead.
        if (detail::openOwned(temporary_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createdMode, folder_) >= 0) {
            struct stat made {};
            if (::fstat(temporary_, &made) == 0 &&
                detail::sameFile(detail::descriptorLink(temporary_).c_str(), made)) {
                unnamed_ = true;
            } else {
                detail::closeDescriptor(temporary_);
            }
        }
        int error = 0;
        // A name another user made (a file, a link, a folder) is passed over for another: theirs
        // cannot be foreseen.
        for (unsigned attempt = 0; attempt < detail::kTemporaryAttempts && temporary_ < 0; ++attempt) {
            temporaryName_ = detail::temporaryName(targetName_);
            detail::openOwned(temporary_, temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              createdMode, folder_);
            error = errno;
            if (temporary_ < 0 && error != EEXIST) {
                break;
            }
        }
        if (temporary_ < 0) {
            temporaryName_.clear();
            // The file is written in place where only the new file beside it is refused. A folder
            // held open that answers a new name "no such file" makes no files (/proc, /sys): the
            // reason is the file's own, not that of a name the user never gave.
            return replacing && (detail::replacementRefused(error) || error == ENOENT);
        }
        // Held until the new file is in place or removed: it shows that its writer lives to
        // whoever clears a folder of temporaries left behind (removeAbandonedTemporaries).
        (void)::flock(temporary_, LOCK_EX | LOCK_NB);
        mode_ = mode;
        if (replacing) {
            // The replaced file's owner and group, then its extended attributes and access control
            // list (or none, where the folder's default gave one it did not have), then its mode,
            // which a change of owner may have cut and which sets the list's mask: all before the
            // text, so that nobody the replaced file shuts out opens the new one while it fills.
            // Where the process may not give them, a new file would take the file from whoever it
            // belongs to (a user whom its access control list lets write would make it theirs):
            // the file itself is written instead, as in a folder with the sticky bit.
            if (::fchown(temporary_, existing.st_uid, existing.st_gid) != 0) {
                giveUpTemporary();
                unnamed_ = false;
                return true;
            }
            (void)detail::copyExtendedAttributes(target_, temporary_, detail::AttributesPart::kBeforeText);
            (void)::fchmod(temporary_, mode);
        }
        return true;
    }

    // Writes exactly count bytes, flushes them to the storage (not through a descriptor, a
    // device, a pipe or a socket) and, when replacing, puts the new file in the target's
    // place. False on any failure, with errno as the system's reason, and for a second call.
    bool write(const char* data, size_t count) {
        if (placed_ || (temporary_ < 0 && target_ < 0)) {
            return false;
        }
        if (temporary_ >= 0) {
            // A text beyond the file size limit is refused before the new file takes a byte, as
            // in place: the write beyond it would raise SIGXFSZ, which by default ends the
            // program and leaves a named new file behind.
            bool done = detail::takesText(temporary_, 0, count) && detail::writeAll(temporary_, data, count);
            if (done && target_ >= 0) {
                // The capabilities after the text, whose write would take them off again; the
                // mode again too, as the write takes set-user-id and set-group-id off for an
                // exporter without the right to keep them.
                (void)detail::copyExtendedAttributes(target_, temporary_, detail::AttributesPart::kAfterText);
                (void)::fchmod(temporary_, mode_);
            }
            // What a close would report (a network file system's late write errors) is asked of
            // a second descriptor, so that the file keeps its lock until it is in place.
            done = done && ::fsync(temporary_) == 0 && detail::flushedOnClose(temporary_);
            int error = done ? 0 : errno;
            if (done && unnamed_ && !nameUnnamed()) {
                done = false;
                error = errno;
            }
            // Between the name and the rename, the only moment a killed writer leaves a file
            // behind where unnamed files can be made (no call puts one in another's place at
            // once); a later export into the folder removes it.
            if (done && ::renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str()) == 0) {
                placed_ = true;
                releaseTemporary();
                detail::closeDescriptor(target_);
                return true;
            }
            if (done) {
                error = errno;
            }
            giveUpTemporary();
            // A folder that takes new files but not this one's replacement (the sticky bit over
            // another user's file), one whose file system has no room for a second copy of the
            // text, a mount point: the file itself is written, as its rights allow.
            if (target_ < 0 || !detail::replacementRefused(error)) {
                errno = error;
                return false;
            }
        }
        bool done = false;
        if (way_ == Way::kInPlace) {
            done = detail::replaceContents(target_, data, count);
            // A file that takes no write at a position (many of /proc's) has no contents to
            // replace, and that refusal comes before any byte is written: it takes the text as
            // it is, from where it was opened, so that a failure gives the write's own reason.
            if (!done && errno == ESPIPE) {
                way_ = Way::kAsItIs;
            }
        }
        if (way_ == Way::kAsItIs) {
            done = detail::takesTextAtPosition(target_, count) &&
                   detail::writeAllWithoutPipeSignal(target_, data, count);
        }
        // The write's reason, not the close's, where both fail.
        const int error = errno;
        const bool closed = detail::closeDescriptor(target_);
        if (!done) {
            errno = error;
        }
        done = closed && done;
        placed_ = done;
        return done;
    }

  private:
    // Ends the new file's lock, then closes it. A close ends the lock only with the last copy of
    // the descriptor, and a child forked meanwhile (without a new program) holds one for as long
    // as it lives: the lock would stay on the file in the target's place, and every import of it
    // would wait, the child's own for ever.
    void releaseTemporary() {
        if (temporary_ >= 0) {
            (void)::flock(temporary_, LOCK_UN);
        }
        detail::closeDescriptor(temporary_);
    }

    // Removes the new file that does not take the target's place: its name first, while its lock
    // still shows its writer alive, then the lock and the descriptor.
    void giveUpTemporary() {
        if (!temporaryName_.empty()) {
            ::unlinkat(folder_, temporaryName_.c_str(), 0);
            temporaryName_.clear();
        }
        releaseTemporary();
    }

    // Gives the unnamed new file a name beside the target, by its link in /proc (a link through
    // the descriptor itself needs a capability few processes have). False with errno.
    bool nameUnnamed() {
        const std::string link = detail::descriptorLink(temporary_);
        for (unsigned attempt = 0; attempt < detail::kTemporaryAttempts; ++attempt) {
            temporaryName_ = detail::temporaryName(targetName_);
            if (::linkat(AT_FDCWD, link.c_str(), folder_, temporaryName_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return true;
            }
            const int error = errno;
            temporaryName_.clear();
            if (error != EEXIST) {
                errno = error;
                return false;
            }
        }
        errno = EEXIST;
        return false;
    }

    // Opens what `path` names, which exists and is no folder, for writing into target_. It is
    // opened without waiting, so that the open can hold cancellation off (a pipe without a
    // reader, a terminal without a carrier, a file whose lease another holds would keep it
    // there), and made to wait on its writes again once open; a pipe's reader, or the end of
    // the lease, is waited for between attempts, where a cancellation ends the wait.
    bool openTarget(const std::string& path) {
        const auto pipeWithoutReader = [&path](int error) {
            struct stat now {};
            return error == ENXIO && ::stat(path.c_str(), &now) == 0 && S_ISFIFO(now.st_mode);
        };
        if (detail::openWaiting(target_, path.c_str(), O_WRONLY | O_CLOEXEC, pipeWithoutReader) < 0) {
            return false;
        }
        const int flags = ::fcntl(target_, F_GETFL);
        return flags >= 0 && ::fcntl(target_, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }

    // How the opened target takes the text when no new file takes its place.
    enum class Way { kInPlace, kAsItIs };

    // The name the new file takes in the folder, and the new file's own name there.
    std::string targetName_;
    std::string temporaryName_;
    // The existing file (or the process's descriptor it names), opened for writing; the new
    // file beside it; the folder both names are in.
    int target_ = -1;
    int temporary_ = -1;
    int folder_ = -1;
    // The new file's mode, and whether it has no name yet (made with O_TMPFILE).
    mode_t mode_ = 0;
    bool unnamed_ = false;
    bool placed_ = false;
    Way way_ = Way::kInPlace;
};

}  // namespace qvfile
