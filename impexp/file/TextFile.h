// Whole-text reads and writes of document files.
#pragma once

#include <cstddef>
#include <string>

#include <boost/noncopyable.hpp>

#include "abi/file_reading.h"
#include "abi/file_replacement.h"

namespace impexp {

class TextFileWriterInterface {
  public:
    virtual void write(const char* data, size_t count) = 0;
    virtual ~TextFileWriterInterface() = default;
};

// Writes the whole text in one go into what the path names, by the rules of every export
// (abi/file_replacement.h): what exists is written only where it may be opened for writing, a
// regular file with one name is replaced only once the new one is complete (keeping its mode,
// owner, group and extended attributes, its access control list included, where the process
// may set them), a symbolic link stays, and a failed write leaves an existing file as it was
// and, where the file system makes unnamed files, a killed one no file behind. A file with
// several hard links, one mounted onto another, or one whose folder takes no new file (no
// right, no room) is written in place under its exclusive advisory lock (flock), and only once
// room for the whole text is taken; the process's own open files named through /proc's
// descriptor links (/dev/stdout, /dev/fd/N, /proc/<own pid>/task/<tid>/fd/N) take the text at
// their position. Opening a pipe waits for its reader: an export to a pipe nobody reads waits,
// holding its session, until someone does (a reader, by contrast, refuses a pipe at once); a
// file under another process's lease is written once that process gave the lease up. A text
// beyond the process's file size limit is refused before a byte is written.
class TextFileWriter : public TextFileWriterInterface, private boost::noncopyable {
  public:
    // Raises ERR_WRITING_FILE naming the path when the target cannot be opened for writing,
    // or when it does not exist and its folder cannot take a new file.
    explicit TextFileWriter(const char* path);
    // Writes exactly count bytes, flushes them to the storage and, when replacing, puts the
    // new file in the target's place. Raises ERR_WRITING_FILE naming the path on any
    // failure, also when the reader of a pipe or socket has gone, which never sends the
    // calling program SIGPIPE. One call per writer.
    void write(const char* data, size_t count) override;

  private:
    std::string path_;
    // Removes the new file when it never took the target's place.
    qvfile::ReplacingWriter file_;
};

// The most a document file may hold: 1 GiB. A document grows with its advanced sequences; the
// rest (about 200 attribute items a channel, 50 KB) hardly counts. Each value of a step is an
// item of its own, written with its attribute's identifier and name, its channel's name and
// indentation: about 250 bytes for a real, five times what the ordinary session's block spends
// on one (50 bytes). 24 channels that each carry a sequence of 100,000 steps, which the ordinary
// block's bound (256 MiB) allows for, take about 600 MB here; 1 GiB leaves room for longer names
// and a few values a step, and stays below the largest document the buffer form carries
// (2^31 - 2 bytes). A larger file is no document an export wrote, and reading it would only fill
// memory.
constexpr size_t kLargestDocumentFile = size_t{1} << 30;

// Reads a regular file whole, byte for byte, by the rules of every import (abi/file_reading.h):
// under the file's shared advisory lock, so that it waits while an export writes the file in
// place and then reads one whole document; a file under another process's lease is read once
// that process gave the lease up.
class TextFileReader : private boost::noncopyable {
  public:
    // Raises ERR_READING_FILE naming the path when the path cannot be opened or names
    // something other than a regular file (a directory, a pipe, a device), at once.
    explicit TextFileReader(const char* path);
    // Raises ERR_READING_FILE naming the path and the bound (as the largest value), without
    // reading, when the file holds more than `limit` bytes, and with the comment "Failed to read file"
    // when fewer bytes can be read than the file holds.
    std::string read(size_t limit = kLargestDocumentFile);
    // Reads the file as read() does, but returns only the text before its first NUL character
    // (the parser's whole document); `textAfterNul` tells whether anything other than NUL
    // follows that one. NULs that pad a file take no memory.
    std::string readBeforeNul(bool& textAfterNul, size_t limit = kLargestDocumentFile);
    // Where textAfterNul was set: the offset of the first byte other than NUL after the text.
    size_t textAfterNulAt() const { return file_.textAfterNulAt(); }

  private:
    // The text read, or the refusal of what `result` says.
    std::string outcome(qvfile::ReadOutcome result, std::string& text, size_t limit);

    std::string path_;
    qvfile::RegularFileReader file_;
};

}  // namespace impexp
