// A reader of INI text files: parses a whole file into memory once, then answers lookups
// of a key in a section as text or as a boolean. Results are integer codes; nothing
// throws and no status record is used.
//
// Reading rules, fixed for every file: a repeated section header continues the section
// of that name, a repeated key replaces the earlier value, names compare without regard
// to ASCII case, and one pair of enclosing double quotes is removed from each value.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/ascii_text.h"

namespace ini {

constexpr int kOk = 0;
constexpr int kErrorReposition = -1;
constexpr int kErrorUnsupportedEncoding = -3;
constexpr int kErrorMemory = -12;
constexpr int kErrorNoFile = -22;
constexpr int kErrorCannotOpen = -5001;
constexpr int kErrorRead = -5002;
constexpr int kErrorNotBoolean = -5024;

}  // namespace ini

struct IniEntry {
    std::string key;    // blanks at both ends removed, never empty
    std::string value;  // trimmed, then one pair of enclosing quotes removed
};

struct IniSection {
    std::string name;  // blanks at both ends removed, never empty
    std::vector<IniEntry> entries;
};

class IniFile {
  public:
    // A new empty file, or null when memory is exhausted.
    static IniFile* create() noexcept;
    static void destroy(IniFile* file) noexcept;

    // Reads and parses the file at `path`; 0 or one of the ini::kError codes.
    int load(const char* path) noexcept;
    // Parses an open stream from its current start (byte-order mark included).
    int parseStream(std::FILE* stream) noexcept;

    // 1 with the value when the section holds the key, else 0 with null. The value stays
    // valid until the file is destroyed or parsed again.
    int lookup(const char* section, const char* key, const char** value) noexcept;
    int hasKey(const char* section, const char* key) noexcept;
    // 1 with 1 ("True") or 0 ("False"); 0 when absent, empty or blank; -5024 otherwise.
    int getBoolean(const char* section, const char* key, int* out) noexcept;

    // ASCII case-insensitive order; leading blanks of both and trailing blanks of the
    // longer text do not count. -1, 0 or 1.
    static int compareNoCase(const char* a, const char* b) noexcept;

    const std::vector<IniSection>& sections() const noexcept { return sections_; }

  private:
    IniFile() = default;
    ~IniFile() = default;

    // Names held are trimmed, so two match under compareNoCase exactly when they are
    // equal without regard to ASCII case; this orders them that way.
    struct NameLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept {
            return qvascii::compareNoCase(a, b) < 0;
        }
    };
    using NameIndex = std::map<std::string, size_t, NameLess>;

    int parse(std::FILE* stream);
    void parseLine(const std::string& line);
    void joinContinuations();
    const IniSection* findSection(const char* name) const noexcept;

    std::vector<IniSection> sections_;
    // Position of each section, and per section of each key: every position held is
    // valid, though after a failed parse not every name need be held.
    NameIndex sectionIndex_;
    std::vector<NameIndex> keyIndex_;
    size_t current_ = 0;  // section that key lines go to (index + 1; 0: none yet)
};
