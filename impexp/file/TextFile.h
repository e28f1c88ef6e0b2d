// Whole-text reads and writes of document files.
#pragma once

#include <cstddef>
#include <string>

#include <boost/noncopyable.hpp>

namespace impexp {

class TextFileWriterInterface {
  public:
    virtual void write(const char* data, size_t count) = 0;
    virtual ~TextFileWriterInterface() = default;
};

// Writes the whole text in one go into what the path names, as far as the file's own rights
// allow: what exists is written only where it may be opened for writing. A regular file with
// one name, or no file yet, is replaced by a new file in its folder once that is completely
// written, so a failed write leaves it as it was or does not make it; a symbolic link stays
// and the file it finally names is the one replaced, which keeps its mode and, where the
// process may set them, its owner and group. A loop of links, or a chain longer than the
// system follows, is refused and stays as it is. A device, a pipe or a socket is written as
// it is, and so is a regular file with several hard links (all its names keep naming it), or
// one whose folder does not let a new file take its place: only once the text is ready, with
// room for it taken first, so that a failed write leaves such a file as it was unless the
// storage fails in the middle of the write.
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
    // Removes the new file when it never took the target's place.
    ~TextFileWriter() override;

  private:
    bool closeTarget();

    std::string path_;
    std::string targetPath_;
    std::string temporaryPath_;
    // The existing file, opened for writing; the new file beside it.
    int target_ = -1;
    int temporary_ = -1;
    bool placed_ = false;
    bool regular_ = false;
};

class TextFileReaderInterface {
  public:
    virtual std::string read() = 0;
    virtual ~TextFileReaderInterface() = default;
};

// Reads a regular file whole, byte for byte.
class TextFileReader : public TextFileReaderInterface, private boost::noncopyable {
  public:
    // Raises ERR_READING_FILE naming the path when the path cannot be opened or names
    // something other than a regular file (a directory, a pipe, a device).
    explicit TextFileReader(const char* path);
    // Raises ERR_READING_FILE, with the comment "Failed to read file", when fewer bytes
    // can be read than the file holds.
    std::string read() override;
    ~TextFileReader() override;

  private:
    std::string path_;
    int descriptor_ = -1;
};

}  // namespace impexp
