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

// Writes the whole text in one go. The text goes to a new file in the target's folder
// that replaces the target only once it is completely written, so a failed write never
// leaves the target truncated: the target stays as it was, or does not come to exist.
class TextFileWriter : public TextFileWriterInterface, private boost::noncopyable {
  public:
    // Raises ERR_WRITING_FILE naming the path when the folder cannot take a new file.
    explicit TextFileWriter(const char* path);
    // Writes exactly count bytes, flushes them to the storage and puts the file in the
    // target's place. Raises ERR_WRITING_FILE naming the path on any failure. One call
    // per writer.
    void write(const char* data, size_t count) override;
    // Removes the new file when it never took the target's place.
    ~TextFileWriter() override;

  private:
    std::string path_;
    std::string temporaryPath_;
    int descriptor_ = -1;
    bool placed_ = false;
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
