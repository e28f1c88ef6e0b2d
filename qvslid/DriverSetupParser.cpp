/*
 * Cuts the DriverSetup value out of an option string such as
 * "Simulate=1,DriverSetup=Model:K411;Language:de" and turns its "tag:value" items into typed
 * settings. The option string functions (getDriverSetup, extractLanguage) work on their arguments
 * alone and leave the stored tags as they are. For the settings the order of calls matters:
 * declareTag names the accepted tags, parse fills in their values, and the getters then read them
 * through findValue, which reports an error until a parse has succeeded. The entries lie in tags_,
 * while positions_ maps a tag to its index there; addEntry keeps the two in step. Failures are
 * recorded in the caller's status.
 */
#include "qvslid/DriverSetupParser.h"

#include <cstring>
#include <string_view>

#include "abi/refusal_echo.h"
#include "abi/text_cut.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "support/ascii_text.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvapal_codes.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvslid {

namespace {

// Uses the stored length, so nothing is copied or measured. The view is good only while the string
// lives unchanged.
std::string_view view(const qvhtl::BasicString& s) noexcept {
    return {s.c_str(), s.length()};
}

// A tag or value of the caller's DriverSetup as a refusal repeats it (abi/refusal_echo.h). Memory
// that runs out for the copy leaves the refusal without it: the parser never throws.
std::string echoed(std::string_view text) noexcept {
    try {
        return qvtextcut::echoed(text);
    } catch (...) {
        return std::string();
    }
}

std::string echoed(const qvhtl::BasicString& text) noexcept {
    return echoed(view(text));
}

// Where the DriverSetup value lies in a trimmed option string: [begin, end).
void locateDriverSetup(std::string_view options, size_t& begin, size_t& end) noexcept {
    // An empty range at 0 is the answer for "no DriverSetup here"; callers then take an empty
    // value without a special case.
    begin = end = 0;
    if (options.empty()) {
        return;
    }
    if (options.find('=') == std::string_view::npos) {
        // No «Name=Value» entry at all: the whole text is a bare DriverSetup value.
        end = options.size();
        return;
    }
    const size_t name = findNoCase(options, "DriverSetup");
    if (name == std::string_view::npos) {
        return;
    }
    const size_t equal = options.find('=', name);
    if (equal == std::string_view::npos) {
        return;
    }
    // The value runs to the next "," or to the end of the text. In
    // "Simulate=1,DriverSetup=Model:K411" the name is found at 11 and the "=" at 22, which gives
    // the range [23, 33).
    const size_t comma = options.find(',', equal + 1);
    begin = equal + 1;
    end = comma == std::string_view::npos ? options.size() : comma;
}

// Whether more than one entry of the option string is named DriverSetup. The engine reads the
// last such entry and this parser the first: one component would open by the model of one entry
// and speak the language of the other, so such a string is refused whole.
bool namesDriverSetupTwice(std::string_view options) noexcept {
    // Without any "=" the text is one bare value and has no named entries to count.
    if (options.find('=') == std::string_view::npos) {
        return false;
    }
    int named = 0;
    // The bound is <= so that start may equal the size after a closing ","; substr accepts that
    // position and gives an empty entry. The loop ends because start moves to end + 1, which
    // passes the size after the last entry.
    for (size_t start = 0; start <= options.size();) {
        size_t end = options.find(',', start);
        if (end == std::string_view::npos) {
            end = options.size();
        }
        const std::string_view entry = options.substr(start, end - start);
        // The whole trimmed name in front of the first "=" is compared, so the word inside a value
        // or a longer name does not count. The count goes up only on a match, since ++named stands
        // last in the condition: "DriverSetup=A:1, driversetup =B:2" reaches 2 and is refused.
        const size_t equal = entry.find('=');
        if (equal != std::string_view::npos &&
            qvascii::equalNoCase(trimmed(entry.substr(0, equal)), "DriverSetup") && ++named > 1) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Refuses an option string that names DriverSetup more than once; false when it did.
bool refuseSecondDriverSetup(std::string_view options, qverr::Status& status) noexcept {
    if (!namesDriverSetupTwice(options)) {
        return true;
    }
    QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE)
        .addElaboration(
            "The option string names DriverSetup more than once: give all its tags in one "
            "DriverSetup entry, separated by ';' (DriverSetup=Model:K411;Language:de)");
    return false;
}

void copyCut(char* buffer, size_t size, const qvhtl::BasicString& text) noexcept {
    qvtextcut::copyWholeCharacters(buffer, size, text.c_str(), text.length());
}

// The index of a word is the number its getter hands out, so the order is part of the interface.
// getAutoCloseBehavior and getCoexistenceBehavior pass the lengths of these tables as plain
// numbers, which must change along with them.
constexpr const char* kAutoCloseWords[] = {"Never", "SameProcess", "AnyProcess"};
constexpr const char* kCoexistenceWords[] = {"RespectAutoCloseBehavior", "AllowSessionOverlapSameProcess"};

}  // namespace

// Gives null for an unknown tag. The map holds indices and not pointers, so it stays right when
// tags_ grows. The lookup takes a string_view directly, without building a std::string that could
// throw in this noexcept method.
DriverSetupParser::TagEntry* DriverSetupParser::findEntry(const char* tag, size_t length) noexcept {
    const auto found = positions_.find(std::string_view(tag, length));
    return found == positions_.end() ? nullptr : &tags_[found->second];
}

// The tag must not be present yet; both callers ask findEntry first. With a tag already present,
// emplace would return the older entry's position, and the rollback below would then erase that
// one.
bool DriverSetupParser::addEntry(TagEntry&& entry, qverr::Status& status) noexcept {
    if (status.isError()) {
        return false;
    }
    std::map<std::string, size_t, qvsstutf8::LessNoCase>::iterator indexed;
    // Building the key and the map node can throw, and an exception leaving a noexcept method
    // would end the program, so it becomes an error in the status.
    try {
        // The size before the push is the index the new entry is about to get.
        indexed = positions_.emplace(std::string(entry.tag.c_str(), entry.tag.length()), tags_.size()).first;
    } catch (...) {
        QVSLID_RECORD(status, qvapalerr_memoryFull);
        return false;
    }
    if (!tags_.pushBack(std::move(entry), status)) {
        // Without this the map would hold an index past the end of tags_, and the next lookup of
        // the tag would read out of bounds.
        positions_.erase(indexed);
        return false;
    }
    return true;
}

// Adds a tag with an empty value, which later reads as "not given". A null, empty or already
// declared tag is recorded as an internal error, not as a bad option, because the tag comes from
// the calling code and not from the setup text.
void DriverSetupParser::declareTag(const char* tag, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    if (tag == nullptr || *tag == '\0') {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly);
        return;
    }
    const std::string_view t = trimmed(tag);
    if (findEntry(t.data(), t.size()) != nullptr) {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly);
        return;
    }
    TagEntry entry;
    entry.tag.assign(t.data(), t.size(), status);
    // If the assignment before failed, addEntry sees the error in the status and stores nothing.
    addEntry(std::move(entry), status);
}

void DriverSetupParser::parse(const char* driverSetup, qverr::Status& status) noexcept {
    parseDriverSetup(driverSetup, true, status);
}

// With restrictToDeclaredTags a tag that was not declared is an error; without it such a tag is
// added as a new entry. Values from an earlier call are not cleared, so parsing a second text that
// names a tag already holding a value is refused as a repeat.
void DriverSetupParser::parseDriverSetup(const char* driverSetup, bool restrictToDeclaredTags,
                                         qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    qvhtl::BasicString text;
    const std::string_view t = trimmed(driverSetup != nullptr ? driverSetup : "");
    text.assign(t.data(), t.size(), status);
    if (status.isError()) {
        return;
    }
    // An empty setup is a successful parse: declared tags keep their empty values and the getters
    // report them as not found. This comes before the check for declared tags, so an empty text is
    // accepted even when none were declared.
    if (text.empty()) {
        parsed_ = true;
        return;
    }
    if (restrictToDeclaredTags && tags_.empty()) {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly);
        return;
    }
    // A "=" is refused anywhere in the text, inside a value too, so "Model=K411" gets its own
    // message and does not fall through to the one for a missing ":".
    if (t.find('=') != std::string_view::npos) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE).addElaboration("kSidlSetupContainsEqual");
        return;
    }
    if (t.find(':') == std::string_view::npos) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE).addElaboration("kSidlSetupNotParsed");
        return;
    }
    size_t position = 0;
    qvhtl::BasicString tag;
    qvhtl::BasicString value;
    while (readTagAndValue(text.c_str(), position, text.length(), tag, value, status)) {
        if (TagEntry* entry = findEntry(tag.c_str(), tag.length())) {
            // A non-empty value marks the tag as already given. In "Model:K411;Model:K412" the
            // first item fills the entry and the second one ends here.
            if (!entry->value.empty()) {
                QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE)
                    .addUsage("kSidlRepeatedTag", echoed(tag).c_str());
                return;
            }
            entry->value.assign(value.c_str(), value.length(), status);
        } else if (restrictToDeclaredTags) {
            QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE)
                .addUsage("kSidlInvalidTag", echoed(tag).c_str());
            return;
        } else {
            TagEntry fresh;
            fresh.tag = std::move(tag);
            fresh.value = std::move(value);
            addEntry(std::move(fresh), status);
        }
        if (status.isError()) {
            return;
        }
    }
    // readTagAndValue gets the status too, so the end of the loop alone does not prove success.
    // Items stored before an error stay in tags_, but after a failed first parse findValue does
    // not hand them out.
    if (!status.isError()) {
        parsed_ = true;
    }
}

// Copies the tag's value and returns true only for a non-empty one. A known tag without a value
// gives false with the status unchanged, while a tag that has no entry is an error. After an
// unrestricted parse that includes any tag neither declared nor present in the text.
bool DriverSetupParser::findValue(const char* tag, qvhtl::BasicString& value,
                                  qverr::Status& status) noexcept {
    const std::string_view t = trimmed(tag != nullptr ? tag : "");
    if (!parsed_) {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly);
        return false;
    }
    const TagEntry* entry = findEntry(t.data(), t.size());
    if (entry == nullptr) {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly);
        return false;
    }
    value.assign(entry->value.c_str(), entry->value.length(), status);
    return !status.isError() && !value.empty();
}

// Returns the length without the NUL when the value was copied, the size needed including the NUL
// when the buffer is null or too small, and 0 when there is no value or an error. For "K411" a
// size of 4 copies nothing and returns 5; a size of 5 copies five bytes and returns 4.
int32_t DriverSetupParser::getString(const char* tag, char* buffer, int32_t bufferSize, bool* found,
                                     qverr::Status& status) noexcept {
    if (found != nullptr) {
        *found = false;
    }
    if (status.isError()) {
        return 0;
    }
    // This error comes back as the return value; the status is left as it was.
    if (bufferSize < 0) {
        return ivierrors::ERR_INVALID_VALUE;
    }
    qvhtl::BasicString value;
    const bool present = findValue(tag, value, status);
    if (found != nullptr) {
        *found = present;
    }
    if (status.isError() || !present) {
        return 0;
    }
    const int32_t length = static_cast<int32_t>(value.length());
    // Strictly less, so that the NUL fits as well.
    if (buffer != nullptr && length < bufferSize) {
        std::memcpy(buffer, value.c_str(), value.length() + 1);
        return length;
    }
    return length + 1;
}

void DriverSetupParser::reportBadValue(const char* usageKey, const qvhtl::BasicString& value,
                                       qverr::Status& status) noexcept {
    // The typed getters convert only while the status is free of errors, so what is dropped here
    // can only be the converter's own error. Code and report text go together, so that no text of
    // the old error stays beside the new code.
    status.code = 0;
    if (status.report != nullptr) {
        status.setReportText(nullptr);
    }
    // The string made by echoed lives until the end of this statement, which keeps the pointer
    // valid for the call.
    QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE).addUsage(usageKey, echoed(view(value)).c_str());
}

// Defines one getter per type. Both outputs are reset before the status is looked at, so they are
// defined even when the call begins with an error. *found is set before the conversion: for
// "Count:abc" an integer getter leaves *found true and *value 0 and records the bad value. Either
// pointer may be null.
#define QVSLID_TYPED_GETTER(name, type, convert, usageKey)                  \
    void DriverSetupParser::name(const char* tag, type* value, bool* found, \
                                 qverr::Status& status) noexcept {          \
        if (value != nullptr) {                                             \
            *value = type{};                                                \
        }                                                                   \
        if (found != nullptr) {                                             \
            *found = false;                                                 \
        }                                                                   \
        if (status.isError()) {                                             \
            return;                                                         \
        }                                                                   \
        qvhtl::BasicString text;                                            \
        const bool present = findValue(tag, text, status);                  \
        if (found != nullptr) {                                             \
            *found = present;                                               \
        }                                                                   \
        if (!present || status.isError()) {                                 \
            return;                                                         \
        }                                                                   \
        const type converted = convert(text, status);                       \
        if (status.isError()) {                                             \
            reportBadValue(usageKey, text, status);                         \
            return;                                                         \
        }                                                                   \
        if (value != nullptr) {                                             \
            *value = converted;                                             \
        }                                                                   \
    }

QVSLID_TYPED_GETTER(getInt64, int64_t, toInt64, "kSidlNotInteger")
QVSLID_TYPED_GETTER(getUInt64, uint64_t, toUInt64, "kSidlNotInteger")
QVSLID_TYPED_GETTER(getInt32, int32_t, toInt32, "kSidlNotInteger")
QVSLID_TYPED_GETTER(getUInt32, uint32_t, toUInt32, "kSidlNotInteger")
QVSLID_TYPED_GETTER(getBoolean, bool, toBoolean, "kSidlNotBoolean")

#undef QVSLID_TYPED_GETTER

void DriverSetupParser::getWordValue(const char* tag, int32_t* value, bool* found, int32_t defaultValue,
                                     const char* const* words, int32_t wordCount, const char* usageKey,
                                     qverr::Status& status) noexcept {
    // Unlike in the typed getters, an error on entry leaves both outputs untouched, without even
    // the default.
    if (status.isError()) {
        return;
    }
    if (found != nullptr) {
        *found = false;
    }
    if (value != nullptr) {
        *value = defaultValue;
    }
    qvhtl::BasicString text;
    const bool present = findValue(tag, text, status);
    if (found != nullptr) {
        *found = present;
    }
    if (!present || status.isError()) {
        return;
    }
    // The result is the index of the matching word, found without regard to case: "anyprocess"
    // gives 2 from kAutoCloseWords. An unknown word is an error that leaves *value at the default
    // and *found true.
    for (int32_t i = 0; i < wordCount; ++i) {
        if (qvascii::compareNoCase(view(text), words[i]) == 0) {
            if (value != nullptr) {
                *value = i;
            }
            return;
        }
    }
    QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE).addUsage(usageKey, echoed(view(text)).c_str());
}

void DriverSetupParser::getAutoCloseBehavior(const char* tag, int32_t* value, bool* found,
                                             qverr::Status& status) noexcept {
    // The default 1 is the index of "SameProcess".
    getWordValue(tag, value, found, 1, kAutoCloseWords, 3, "Invalid value for AutoCloseBehavior", status);
}

void DriverSetupParser::getCoexistenceBehavior(const char* tag, int32_t* value, bool* found,
                                               qverr::Status& status) noexcept {
    // The default 0 is the index of "RespectAutoCloseBehavior".
    getWordValue(tag, value, found, 0, kCoexistenceWords, 2, "Invalid value for CoexistenceBehavior", status);
}

void DriverSetupParser::getDriverSetup(const char* optionString, qvhtl::BasicString& driverSetup,
                                       qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    const std::string_view written = optionString != nullptr ? optionString : "";
    const std::string_view options = trimmed(written);
    if (!refuseSecondDriverSetup(options, status)) {
        return;
    }
    // A bare value is the whole text, trimmed; an entry's value is taken as written, so that the
    // blanks ending the last entry stay in it as those before a "," do (as the engine reads it).
    const std::string_view searched = options.find('=') == std::string_view::npos ? options : written;
    size_t begin = 0;
    size_t end = 0;
    locateDriverSetup(searched, begin, end);
    // begin and end count from the start of searched, which may differ from that of options, so
    // the copy must start from the same view. Without a DriverSetup entry the range is empty and
    // so is the result.
    driverSetup.assign(searched.data() + begin, end - begin, status);
}

// Puts the value of the Language item into language and, if wanted, the option string without that
// item into remaining. For "DriverSetup=Language:de;Model:K411" these are "de" and
// "DriverSetup=Model:K411".
void DriverSetupParser::extractLanguage(const char* optionString, qvhtl::BasicString& language,
                                        qvhtl::BasicString* remaining, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    language.clear();
    if (optionString == nullptr) {
        if (remaining != nullptr) {
            remaining->clear();
        }
        return;
    }
    // Set to the full text first, so that a refusal below still leaves the caller the string as it
    // was given.
    if (remaining != nullptr) {
        remaining->assign(optionString, status);
    }
    const std::string_view options = trimmed(optionString);
    if (!refuseSecondDriverSetup(options, status)) {
        return;
    }
    size_t begin = 0;
    size_t end = 0;
    locateDriverSetup(options, begin, end);
    const std::string_view rawSetup = options.substr(begin, end - begin);
    const std::string_view setup = trimmed(rawSetup);
    // Trimming may move the start of the setup; this offset turns a position in setup into one in
    // options. In "DriverSetup= Model:K411;Language:de" begin is 12 and the offset 13, so the item
    // at 11 in setup lies at 24 in options.
    const size_t setupOffset = begin + static_cast<size_t>(setup.data() - rawSetup.data());

    // Find the Language item: only the first occurrence of the word is a candidate.
    bool found = false;
    size_t candidate = findNoCase(setup, "Language");
    size_t separator = std::string_view::npos;
    if (candidate != std::string_view::npos) {
        // The word counts as a tag at the start of the setup or after a ";" with only spaces
        // between. This keeps "MyLanguage:de" and "Model:Language" from matching. A candidate of 0
        // is handled first because candidate - 1 would wrap around.
        bool beginsItem = candidate == 0;
        if (!beginsItem) {
            const size_t semicolon = setup.rfind(';', candidate - 1);
            beginsItem = semicolon != std::string_view::npos &&
                         setup.substr(semicolon + 1, candidate - semicolon - 1).find_first_not_of(' ') ==
                             std::string_view::npos;
        }
        // 8 is the length of "Language"; spaces may stand between the word and its ":".
        size_t colon = candidate + 8;
        while (colon < setup.size() && setup[colon] == ' ') {
            ++colon;
        }
        // At least one character must follow the ":", so a setup ending in "Language:" has no
        // Language item and stays whole.
        if (beginsItem && colon + 1 < setup.size() && setup[colon] == ':') {
            separator = setup.find(';', colon + 1);
            const size_t valueEnd = separator == std::string_view::npos ? setup.size() : separator;
            const std::string_view value = trimmed(setup.substr(colon + 1, valueEnd - colon - 1));
            language.assign(value.data(), value.size(), status);
            // Set even if the value is blank: "Language: ;Model:K411" gives an empty language, and
            // the item is still cut out.
            found = true;
        }
    }
    if (remaining == nullptr || status.isError()) {
        return;
    }
    if (!found) {
        remaining->assign(options.data(), options.size(), status);
        return;
    }
    const size_t itemEnd = separator == std::string_view::npos ? setup.size() : separator;
    // The + 1 stands for a ";" beside the item. "Language:de;" has 12 characters and 11 - 0 + 1 =
    // 12, so the item is the whole setup; ";Language:de" gives 12 - 1 + 1 = 12 as well.
    // "Language:de;Model:K411" has 22 and is not.
    const bool wholeSetup = itemEnd - candidate + 1 >= setup.size();
    size_t cutBegin = 0;
    size_t cutEnd = 0;
    if (wholeSetup) {
        // The entry holds nothing else: it goes, with the "," that ends it.
        cutBegin = findNoCase(options, "DriverSetup");
        // A bare setup has no entry name, so the cut starts at the beginning of the text.
        if (cutBegin == std::string_view::npos) {
            cutBegin = 0;
        }
        const size_t comma = options.find(',', cutBegin);
        cutEnd = comma == std::string_view::npos ? options.size() : comma + 1;
    } else {
        // The item itself goes with its ";"; the last item of the entry goes up to the
        // entry's end so that later entries stay as they were.
        cutBegin = setupOffset + candidate;
        // A ";" counts only in front of the next ",", since a later one belongs to another entry.
        // "DriverSetup=Model:K411;Language:de,Simulate=1" is cut from 23 to the "," at 34 and
        // becomes "DriverSetup=Model:K411;,Simulate=1".
        const size_t semicolon = options.find(';', cutBegin);
        const size_t comma = options.find(',', cutBegin);
        if (semicolon != std::string_view::npos && (comma == std::string_view::npos || semicolon < comma)) {
            cutEnd = semicolon + 1;
        } else {
            cutEnd = comma == std::string_view::npos ? options.size() : comma;
        }
    }
    // options is a view of the caller's text, so remaining can be overwritten while reading from
    // it. For that reason optionString must not point into remaining itself.
    remaining->assign(options.data(), cutBegin, status);
    remaining->append(options.data() + cutEnd, options.size() - cutEnd, status);
}

// The buffers must have room for kLanguageBufferSize and kRemainingBufferSize bytes, as no sizes
// are passed. Either may be null; without remaining the cutting is skipped.
void DriverSetupParser::extractLanguageToBuffers(const char* optionString, char* language, char* remaining,
                                                 qverr::Status& status) noexcept {
    qvhtl::BasicString languageText;
    qvhtl::BasicString remainingText;
    if (!status.isError()) {
        extractLanguage(optionString, languageText, remaining != nullptr ? &remainingText : nullptr, status);
    }
    // The copies are made on errors too, so the buffers do not keep old contents: an error on
    // entry gives empty texts, and a refused second DriverSetup gives an empty language with the
    // full option string, cut to the buffer.
    if (language != nullptr) {
        copyCut(language, kLanguageBufferSize, languageText);
    }
    if (remaining != nullptr) {
        copyCut(remaining, kRemainingBufferSize, remainingText);
    }
}

}  // namespace qvslid
