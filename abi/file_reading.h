// How a library serving the C interface reads the whole text of a file an import names, so that
// imports of both session kinds take only what an export could have written, and all of it.
//
// Only a regular file is read: anything else (a folder, a pipe, a socket, a device such as
// /dev/zero) is refused at once, without waiting for a pipe's writer and without reading. The
// text is read under a shared advisory lock on the file (flock), the lock an export writing the
// file in place holds exclusively (abi/file_replacement.h): an import waits while such a writer
// (or any holder of that exclusive lock, the calling program's own through another descriptor
// too) holds it, and then reads one whole text, never a mixture of two. A file system that
// cannot lock is read without. A file on which another process holds a lease (a file server's)
// is read once that process gave the lease up, which the opening asks of it, as an export
// waits for it (a cancellation ends that wait). No descriptor is left open by a thread's
// cancellation.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "abi/file_replacement.h"

namespace qvfile {

// Why a file was not read.
enum class ReadOutcome { kRead, kMissing, kNotRegular, kTooLarge, kFailed };

class RegularFileReader {
  public:
    RegularFileReader() = default;
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;
    ~RegularFileReader() { detail::closeDescriptor(descriptor_); }

    // Opens the regular file `path` names for reading: kMissing when there is none, kNotRegular
    // for anything else that exists (looked at before it is opened, and again once open),
    // kFailed with error() for every other failure.
    ReadOutcome open(const char* path) {
        struct stat info {};
        if (path == nullptr || ::stat(path, &info) != 0) {
            return failure(path == nullptr ? EINVAL : errno);
        }
        mode_ = info.st_mode;
        if (!S_ISREG(info.st_mode)) {
            return ReadOutcome::kNotRegular;
        }
        // Without waiting in the system, should a pipe have taken the file's place meanwhile; the
        // end of another process's lease on the file is waited for between attempts.
        if (detail::openWaiting(descriptor_, path, O_RDONLY | O_CLOEXEC) < 0) {
            return failure(errno);
        }
        if (::fstat(descriptor_, &info) != 0) {
            return failure(errno);
        }
        mode_ = info.st_mode;
        return S_ISREG(info.st_mode) ? ReadOutcome::kRead : ReadOutcome::kNotRegular;
    }

    // Reads the opened file whole into `text`, under the file's shared lock: kTooLarge, reading
    // nothing, when it holds more than `limit` bytes; kFailed with error() when fewer bytes can
    // be read than it holds.
    ReadOutcome read(std::string& text, size_t limit = std::numeric_limits<size_t>::max()) {
        text.clear();
        const auto sized = [&text](size_t size) { text.reserve(size); };
        const auto take = [&text](const char* piece, size_t count) {
            text.append(piece, count);
            return true;
        };
        return readPieces(limit, sized, take);
    }

    // Reads the opened file as read() does, but keeps in `text` only what comes before its first
    // NUL character; `textAfterNul` tells whether anything other than NUL follows that one, and
    // the read ends where it does. A short text that NULs pad to a large file never takes the
    // file's size in memory; a text longer than a piece takes it once, as read() does, instead
    // of growing piece by piece through copies of itself.
    ReadOutcome readBeforeNul(std::string& text, bool& textAfterNul,
                              size_t limit = std::numeric_limits<size_t>::max()) {
        text.clear();
        textAfterNul = false;
        bool nulSeen = false;
        size_t fileSize = 0;
        size_t offset = 0;
        textAfterNulAt_ = 0;
        const auto sized = [&fileSize](size_t size) { fileSize = size; };
        const auto take = [&](const char* piece, size_t count) {
            const char* const end = piece + count;
            if (!nulSeen) {
                const char* const nul = static_cast<const char*>(std::memchr(piece, '\0', count));
                if (nul == nullptr && text.empty()) {
                    text.reserve(fileSize);
                }
                text.append(piece, nul != nullptr ? nul : end);
                nulSeen = nul != nullptr;
                piece = nul != nullptr ? nul : end;
            }
            const auto notNul = [](char c) { return c != '\0'; };
            const char* const stray = std::find_if(piece, end, notNul);
            textAfterNul = stray != end;
            if (textAfterNul) {
                textAfterNulAt_ = offset + static_cast<size_t>(stray - (end - count));
            }
            offset += count;
            return !textAfterNul;
        };
        return readPieces(limit, sized, take);
    }

    // The offset in the file of the first byte other than NUL after the text that
    // readBeforeNul() found (where it set textAfterNul).
    size_t textAfterNulAt() const { return textAfterNulAt_; }
    // The system's reason of the last kFailed or kMissing.
    int error() const { return error_; }
    // The kind and mode of what the path named (st_mode), once it was found.
    mode_t mode() const { return mode_; }

  private:
    // Reads the opened file under its shared lock piece by piece, through a buffer of its own:
    // `sized(size)` learns the size first, then `take(piece, count)` gets the pieces in order
    // until it answers false, when what follows can change nothing of the outcome.
    template <typename Sized, typename Take>
    ReadOutcome readPieces(size_t limit, Sized&& sized, Take&& take) {
        const detail::FileLock lock(descriptor_, LOCK_SH);
        struct stat info {};
        if (!lock.usable() || ::fstat(descriptor_, &info) != 0 || info.st_size < 0) {
            return failure(errno);
        }
        if (static_cast<unsigned long long>(info.st_size) > limit) {
            return ReadOutcome::kTooLarge;
        }
        const size_t size = static_cast<size_t>(info.st_size);
        sized(size);
        std::unique_ptr<char[]> buffer(new char[kPiece]);
        size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(descriptor_, buffer.get(), std::min(kPiece, size - done),
                                        static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return failure(got == 0 ? EIO : errno);
            }
            if (!take(buffer.get(), static_cast<size_t>(got))) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        return ReadOutcome::kRead;
    }

    static constexpr size_t kPiece = size_t{64} << 10;

    ReadOutcome failure(int error) {
        error_ = error;
        return error == ENOENT ? ReadOutcome::kMissing : ReadOutcome::kFailed;
    }

    int descriptor_ = -1;
    int error_ = 0;
    mode_t mode_ = 0;
    size_t textAfterNulAt_ = 0;
};

}  // namespace qvfile
