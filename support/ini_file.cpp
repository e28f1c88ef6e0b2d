/*
 * Reads INI text into sections of key and value entries and answers lookups from memory. load
 * opens the file, parseStream checks the byte-order mark and turns memory failures into codes,
 * parse cuts the bytes into lines for parseLine, and joinContinuations merges numbered keys at the
 * end. sections_ and keyIndex_ run in parallel: the index at a position maps key names to
 * positions in that section's entries, so both must change together. A new parse clears them,
 * which ends the life of value pointers handed out by lookup.
 */
#include "support/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "support/ascii_text.h"
#include "support/sync/cancellation.h"

namespace {

constexpr size_t kChunkSize = 2084;
constexpr size_t kFirstLineCapacity = 256;
constexpr const char kLineMarker[] = " Line";

// The white space the lines of an INI file are trimmed of.
constexpr std::string_view kBlanks = qvascii::kInlineSpace;

// NUL ends a line as well, so no key or value contains one and c_str() shows a value whole.
bool endsLine(char c) {
    return c == '\n' || c == '\r' || c == '\0';
}

std::string_view trimmedView(const char* begin, const char* end) {
    return qvascii::trim(std::string_view(begin, static_cast<size_t>(end - begin)), kBlanks);
}

std::string trimmed(const char* begin, const char* end) {
    return std::string(trimmedView(begin, end));
}

void removeEnclosingQuotes(std::string& value) {
    // The length test leaves a lone quote, which is both front and back, as it is. One pair goes
    // at most: ""a"" becomes "a" with its inner quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
}

// The number of a continuation key ("base Line<digits>"), with the base's length.
bool continuationNumber(const std::string& key, int64_t* number, size_t* baseLength) {
    // The first marker in the key decides, and nothing but digits may follow it. "SQL Line12" has
    // its marker at 3, so the digits start at 3 + 5 = 8, the number is 12 and the base length 3.
    // "SQL Line" and "SQL Line2b" are ordinary keys.
    const size_t marker = key.find(kLineMarker);
    if (marker == std::string::npos) {
        return false;
    }
    size_t i = marker + sizeof kLineMarker - 1;
    if (i == key.size()) {
        return false;
    }
    int64_t value = 0;
    for (; i < key.size(); ++i) {
        const char c = key[i];
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        // Tested before the multiplication, so a number beyond int64_t makes the key an ordinary
        // one instead of overflowing.
        if (value > (INT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *number = value;
    *baseLength = marker;
    return true;
}

}  // namespace

IniFile* IniFile::create() noexcept {
    return new (std::nothrow) IniFile();
}

void IniFile::destroy(IniFile* file) noexcept {
    delete file;
}

int IniFile::compareNoCase(const char* a, const char* b) noexcept {
    // Null sorts before a text, and two nulls are equal.
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    a = qvascii::skip(a, kBlanks);
    b = qvascii::skip(b, kBlanks);
    for (;; ++a, ++b) {
        // When one text ends, blanks left in the other do not count: "on" equals " ON  ". If more
        // than blanks is left, the terminator is compared with a non-zero character below and
        // differs, so the loop does not run past a terminator.
        if (*a == '\0' || *b == '\0') {
            const char* rest = *a == '\0' ? b : a;
            rest = qvascii::skip(rest, kBlanks);
            if (*rest == '\0') {
                return 0;
            }
        }
        // Unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed.
        const unsigned char ca = static_cast<unsigned char>(qvascii::toUpper(*a));
        const unsigned char cb = static_cast<unsigned char>(qvascii::toUpper(*b));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
}

int IniFile::load(const char* path) noexcept {
    if (path == nullptr) {
        return ini::kErrorNoFile;
    }
    // Opening, reading and closing are cancellation points; no unwinding may leave this
    // function, and the file is closed before a cancellation acts.
    const qvapal::CancellationDeferred deferred;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // An absent file is the common case (every independent-channels opening looks for
        // the toggles): it needs no second look. Otherwise a file that exists but cannot be
        // opened is told apart from a path that cannot be reached.
        if (errno == ENOENT) {
            return ini::kErrorNoFile;
        }
        struct stat info;
        return ::stat(path, &info) != 0 ? ini::kErrorNoFile : ini::kErrorCannotOpen;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return errno == ENOMEM ? ini::kErrorMemory : ini::kErrorCannotOpen;
    }
    const int result = parseStream(stream);
    // The stream owns the descriptor since fdopen, so this closes both.
    std::fclose(stream);
    return result;
}

int IniFile::parseStream(std::FILE* stream) noexcept {
    if (stream == nullptr) {
        return ini::kErrorNoFile;
    }
    unsigned char mark[4] = {0, 0, 0, 0};
    const size_t count = std::fread(mark, 1, sizeof mark, stream);
    long start = 0;
    // These are the UTF-32 marks; the two-byte ones below are UTF-16. Both are refused before
    // parse clears anything, so content from an earlier load stays.
    if (count == 4 && ((mark[0] == 0xFF && mark[1] == 0xFE && mark[2] == 0 && mark[3] == 0) ||
                       (mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFE && mark[3] == 0xFF))) {
        return ini::kErrorUnsupportedEncoding;
    }
    if (count >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        start = 3;
    } else if (count >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF))) {
        return ini::kErrorUnsupportedEncoding;
    }
    // Goes back over the bytes read for the check, to just after a UTF-8 mark if there is one.
    // Seeking also clears the end-of-file state that a file shorter than four bytes has set. The
    // stream must be seekable.
    if (std::fseek(stream, start, SEEK_SET) != 0) {
        return ini::kErrorReposition;
    }
    // This function is noexcept, so what growing strings and vectors throw has to be caught here.
    try {
        return parse(stream);
    } catch (const std::bad_alloc&) {
        return ini::kErrorMemory;
    } catch (const std::length_error&) {
        return ini::kErrorMemory;
    }
}

int IniFile::parse(std::FILE* stream) {
    sections_.clear();
    sectionIndex_.clear();
    keyIndex_.clear();
    // 0 means that no section is open; otherwise this is the open section's position plus one.
    current_ = 0;
    int result = ini::kOk;
    std::string line;
    line.reserve(kFirstLineCapacity);
    char chunk[kChunkSize];
    for (;;) {
        const size_t count = std::fread(chunk, 1, sizeof chunk, stream);
        for (size_t i = 0; i < count; ++i) {
            // CR LF ends a line and then an empty one, which is skipped. The line buffer outlives
            // the chunk, so a line cut by a chunk boundary goes on in the next chunk.
            if (endsLine(chunk[i])) {
                if (!line.empty()) {
                    parseLine(line);
                    line.clear();
                }
            } else {
                line.push_back(chunk[i]);
            }
        }
        if (count < sizeof chunk) {
            if (std::ferror(stream)) {
                result = ini::kErrorRead;
            }
            break;
        }
    }
    // A last line without an end character still counts. After a read error it may be cut short
    // and is dropped, while the complete lines before it are kept and joined.
    if (!line.empty() && result == ini::kOk) {
        parseLine(line);
    }
    joinContinuations();
    return result;
}

void IniFile::parseLine(const std::string& line) {
    const char* p = line.c_str();
    const char* end = p + line.size();
    p = qvascii::skip(p, kBlanks);  // the line ends in a NUL
    if (p == end || *p == ';') {
        return;
    }
    if (*p == '[') {
        const char* close =
            static_cast<const char*>(std::memchr(p + 1, ']', static_cast<size_t>(end - p - 1)));
        // A header without a closing bracket or with an empty name is ignored. The section open
        // before it stays open and receives the keys that follow.
        if (close == nullptr) {
            return;
        }
        std::string name = trimmed(p + 1, close);
        if (name.empty()) {
            return;
        }
        const auto held = sectionIndex_.find(name);
        // A name held already reopens its section, so later keys are added to the same entries.
        if (held != sectionIndex_.end()) {
            current_ = held->second + 1;
            return;
        }
        // Section, then its key index, then its name in the index: memory running out
        // at any step leaves no position pointing past what is held.
        sections_.push_back(IniSection{std::move(name), {}});
        keyIndex_.emplace_back();
        sectionIndex_.emplace(sections_.back().name, sections_.size() - 1);
        current_ = sections_.size();
        return;
    }
    // The first '=' splits the line, so a value may contain further ones, and also a ';', which
    // starts a comment just at the front of a line. Keys before the first section are dropped.
    const char* equals = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    if (equals == nullptr || current_ == 0) {
        return;
    }
    std::string key = trimmed(p, equals);
    std::string value = trimmed(equals + 1, end);
    // Tested before the quotes are removed: K= is ignored and leaves an earlier value alone, while
    // K="" stores an empty value. Trimming came first too, so blanks inside the quotes survive.
    if (key.empty() || value.empty()) {
        return;
    }
    removeEnclosingQuotes(value);
    std::vector<IniEntry>& entries = sections_[current_ - 1].entries;
    NameIndex& keys = keyIndex_[current_ - 1];
    const auto held = keys.find(key);
    if (held != keys.end()) {
        // A repeated key takes the new value but keeps its first position, and the joining of
        // lines goes by position.
        entries[held->second].value = std::move(value);
        return;
    }
    entries.push_back(IniEntry{std::move(key), std::move(value)});
    keys.emplace(entries.back().key, entries.size() - 1);
}

void IniFile::joinContinuations() {
    for (size_t s = 0; s < sections_.size() && s < keyIndex_.size(); ++s) {
        std::vector<IniEntry>& entries = sections_[s].entries;
        bool joinedAny = false;
        std::vector<IniEntry> joinedEntries;
        joinedEntries.reserve(entries.size());
        for (size_t i = 0; i < entries.size();) {
            int64_t number = 0;
            size_t baseLength = 0;
            // A run starts at number 1. Other numbered keys met outside a run stay entries under
            // their full names.
            if (!continuationNumber(entries[i].key, &number, &baseLength) || number != 1) {
                joinedEntries.push_back(std::move(entries[i]));
                ++i;
                continue;
            }
            size_t runEnd = i + 1;
            int64_t next = 0;
            size_t ignored = 0;
            // Takes the numbered keys that follow directly, in the order held, until another 1, an
            // ordinary key or the end. "Q Line1"=ab, "Q Line2"=cd and X=1 become Q=abcd and X=1,
            // with nothing put between the parts.
            while (runEnd < entries.size() && continuationNumber(entries[runEnd].key, &next, &ignored) &&
                   next != 1) {
                ++runEnd;
            }
            // The base is the text before " Line"; blanks written before the marker are
            // not part of the name, as with any key ("K  Line1" joins as "K").
            const std::string& first = entries[i].key;
            IniEntry joined{trimmed(first.data(), first.data() + baseLength), {}};
            for (size_t j = i; j < runEnd; ++j) {
                joined.value += entries[j].value;
            }
            joinedEntries.push_back(std::move(joined));
            joinedAny = true;
            i = runEnd;
        }
        entries.swap(joinedEntries);
        // Without a join the positions have not moved, so the index built while parsing still
        // fits.
        if (!joinedAny) {
            continue;
        }
        // A joined key may equal one the section held already; the earlier entry is the
        // one a lookup finds.
        NameIndex& keys = keyIndex_[s];
        keys.clear();
        for (size_t j = 0; j < entries.size(); ++j) {
            keys.emplace(entries[j].key, j);
        }
    }
}

const IniSection* IniFile::findSection(const char* name) const noexcept {
    // The name must not be null, which lookup has checked. Blanks around it are dropped, as they
    // were from the stored names.
    const auto held = sectionIndex_.find(trimmedView(name, name + std::strlen(name)));
    return held != sectionIndex_.end() && held->second < sections_.size() ? &sections_[held->second]
                                                                          : nullptr;
}

int IniFile::lookup(const char* section, const char* key, const char** value) noexcept {
    // Cleared first, so a failed lookup leaves null and not an old pointer.
    if (value != nullptr) {
        *value = nullptr;
    }
    if (section == nullptr || key == nullptr) {
        return 0;
    }
    const IniSection* found = findSection(section);
    if (found == nullptr) {
        return 0;
    }
    // The section's offset within sections_ picks its key index.
    const NameIndex& keys = keyIndex_[static_cast<size_t>(found - sections_.data())];
    const auto held = keys.find(trimmedView(key, key + std::strlen(key)));
    if (held == keys.end() || held->second >= found->entries.size()) {
        return 0;
    }
    if (value != nullptr) {
        *value = found->entries[held->second].value.c_str();
    }
    return 1;
}

int IniFile::hasKey(const char* section, const char* key) noexcept {
    return lookup(section, key, nullptr);
}

// Returns 1 with the flag in out, 0 for a missing key or a blank value, and kErrorNotBoolean for
// other text such as "1" or "yes". In the last two cases out keeps what it held.
int IniFile::getBoolean(const char* section, const char* key, int* out) noexcept {
    const char* value = nullptr;
    if (lookup(section, key, &value) == 0) {
        return 0;
    }
    const char* p = value;
    p = qvascii::skip(p, kBlanks);
    // Quotes can leave a value empty or blank, as in K="  ", which counts as not set.
    if (*p == '\0') {
        return 0;
    }
    int result = -1;
    if (compareNoCase(value, "True") == 0) {
        result = 1;
    } else if (compareNoCase(value, "False") == 0) {
        result = 0;
    } else {
        return ini::kErrorNotBoolean;
    }
    if (out != nullptr) {
        *out = result;
    }
    return 1;
}
