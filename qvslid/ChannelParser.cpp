#include "qvslid/ChannelParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvslid/indexParser/parseIndicesString.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "support/ascii_text.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvapal_codes.h"

namespace qvslid {

namespace {

// Names of more than nine digits are not needed by any device; a count beyond that could
// only come from a broken source and would exhaust memory one name at a time.
constexpr uint32_t kLargestChannelCount = 1000000000u;

// Joins the names with "," into the list; used by both infos.
void buildNameList(const qvhtl::Vector<qvhtl::BasicString>& names, qvhtl::BasicString& list,
                   qverr::Status& status) noexcept {
    for (size_t i = 0; i < names.size() && !status.isError(); ++i) {
        if (i > 0) {
            list.append(',', status);
        }
        list.append(names[i].c_str(), names[i].length(), status);
    }
}

// Writes the decimal text of `value` ending just before `end` and returns where it begins.
// Every session opening names the channels of each of its devices this way; a formatted
// print costs many times more for such short texts.
char* decimalBefore(char* end, uint32_t value) noexcept {
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at;
}

}  // namespace

bool isNameChar(char c) noexcept {
    return qvascii::isAlnum(c) || c == '!' || c == '_';
}

bool isRangeSeparator(char c) noexcept {
    return c == '-' || c == ':';
}

bool isComma(char c) noexcept {
    return c == ',';
}

bool isBlank(char c) noexcept {
    return qvascii::isSpace(c);
}

const char* skipWhitespace(const char* p) noexcept {
    return qvascii::skip(p, qvascii::kWhiteSpace);
}

const char* skipToComma(const char* p) noexcept {
    if (p == nullptr) {
        return nullptr;
    }
    while (*p != '\0' && !isComma(*p)) {
        ++p;
    }
    return p;
}

// ---------------------------------------------------------------------------------------

ChanCapInfo::ChanCapInfo(uint32_t count, qverr::Status& status) noexcept : count_(count) {
    if (status.isError()) {
        return;
    }
    if (count > kLargestChannelCount) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
        return;
    }
    names_.reserve(count, status);
    char digits[16];
    char* const digitsEnd = digits + sizeof digits;
    for (uint32_t i = 0; i < count && !status.isError(); ++i) {
        const char* const first = decimalBefore(digitsEnd, i);
        qvhtl::BasicString name;
        name.assign(first, static_cast<size_t>(digitsEnd - first), status);
        if (!status.isError()) {
            names_.pushBack(std::move(name), status);
        }
    }
    buildNameList(names_, nameList_, status);
    initialised_ = !status.isError();
}

int32_t ChanCapInfo::getIndex(const char* name) const {
    if (!initialised_ || name == nullptr) {
        return -1;
    }
    // The names are the decimal texts of the indices, so the index is read from the name
    // instead of searched for: only the text the name list holds (no sign, no leading
    // zero) matches.
    if (name[0] < '0' || name[0] > '9' || (name[0] == '0' && name[1] != '\0')) {
        return -1;
    }
    uint64_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value >= count_) {
            return -1;
        }
    }
    return static_cast<int32_t>(value);
}

const char* ChanCapInfo::getName(uint32_t index) const {
    return initialised_ && index < count_ ? names_[index].c_str() : "";
}

const char* ChanCapInfo::getNameList() const {
    return initialised_ ? nameList_.c_str() : "";
}

uint32_t ChanCapInfo::getCount() const {
    return initialised_ ? count_ : 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------

RepCapInfo::RepCapInfo(const char* names, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    // Runs of spaces and commas separate; a tab belongs to a name.
    const char* p = names != nullptr ? names : "";
    while (*p != '\0' && !status.isError()) {
        while (*p == ' ' || *p == ',') {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != ',') {
            ++p;
        }
        if (p > start) {
            qvhtl::BasicString name;
            name.assign(start, static_cast<size_t>(p - start), status);
            if (!status.isError()) {
                names_.pushBack(std::move(name), status);
            }
        }
    }
    buildNameList(names_, nameList_, status);
    count_ = static_cast<uint32_t>(names_.size());
    initialised_ = !status.isError();
}

int32_t RepCapInfo::getIndex(const char* name) const {
    if (!initialised_ || name == nullptr) {
        return -1;
    }
    const std::string_view wanted(name);
    for (size_t i = 0; i < names_.size(); ++i) {
        if (qvascii::equalNoCase({names_[i].c_str(), names_[i].length()}, wanted)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

const char* RepCapInfo::getName(uint32_t index) const {
    return initialised_ && index < count_ ? names_[index].c_str() : "";
}

const char* RepCapInfo::getNameList() const {
    return initialised_ ? nameList_.c_str() : "";
}

uint32_t RepCapInfo::getCount() const {
    return initialised_ ? count_ : 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------

void ChannelParser::setToken(const char* begin, const char* end) noexcept {
    // A token that cannot be copied stays empty; the error it explains is reported anyway.
    qverr::Status own;
    errorToken_.assign(begin, static_cast<size_t>(end - begin), own);
    if (own.isError()) {
        errorToken_.clear();
    }
}

void ChannelParser::badName(const char* itemStart, qverr::Status& status) noexcept {
    setToken(itemStart, skipToComma(itemStart));
    QVSLID_RECORD(status, ivierrors::ERR_BAD_CHANNEL_NAME);
}

void ChannelParser::parse(const char* text, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    indices_.clear();
    errorToken_.clear();
    if (text == nullptr) {
        return;
    }
    wanted_ = repCapInfo_ != nullptr ? static_cast<uint64_t>(repCapInfo_->getCount()) + 1 : 0;
    const char* p = skipWhitespace(text);
    while (*p != '\0') {
        const char* itemStart = p;
        itemStart_ = p;
        parseItem(p, status);
        if (status.isError()) {
            return;
        }
        p = skipWhitespace(p);
        if (isComma(*p)) {
            p = skipWhitespace(p + 1);
            continue;
        }
        if (*p != '\0') {
            badName(itemStart, status);
            return;
        }
    }
    checkDuplicates(status);
}

void ChannelParser::parseItem(const char*& cursor, qverr::Status& status) noexcept {
    const char* itemStart = cursor;
    if (!isNameChar(*cursor)) {
        badName(itemStart, status);
        return;
    }
    uint32_t first = 0;
    if (!parseName(cursor, first, status)) {
        return;
    }
    const char* p = skipWhitespace(cursor);
    if (!isRangeSeparator(*p)) {
        append(first, status);
        return;
    }
    p = skipWhitespace(p + 1);
    if (!isNameChar(*p)) {
        badName(itemStart, status);
        return;
    }
    cursor = p;
    uint32_t last = 0;
    if (!parseName(cursor, last, status)) {
        return;
    }
    if (first <= last) {
        for (uint32_t i = first;; ++i) {
            if (!append(i, status) || i == last) {
                break;
            }
        }
    } else {
        for (uint32_t i = first;; --i) {
            if (!append(i, status) || i == last || i == 0) {
                break;
            }
        }
    }
}

bool ChannelParser::parseName(const char*& cursor, uint32_t& index, qverr::Status& status) noexcept {
    const char* start = cursor;
    while (isNameChar(*cursor)) {
        ++cursor;
    }
    qvhtl::BasicString name;
    name.assign(start, static_cast<size_t>(cursor - start), status);
    if (status.isError()) {
        replaceMemoryFull(status);
        return false;
    }
    const int32_t found = repCapInfo_ != nullptr ? repCapInfo_->getIndex(name.c_str()) : -1;
    if (found < 0) {
        setToken(start, cursor);
        QVSLID_RECORD(status, ivierrors::ERR_UNKNOWN_CHANNEL_NAME);
        return false;
    }
    index = static_cast<uint32_t>(found);
    return true;
}

bool ChannelParser::append(uint32_t index, qverr::Status& status) noexcept {
    // A list of one index more than the table has channels holds a repeat, and the first
    // repeat lies within those indices: the rest of the list is still read for errors,
    // but not expanded.
    if (indices_.size() >= wanted_) {
        return false;
    }
    if (indices_.size() >= kMaxIndexListValues) {
        // Only a table of more members than an index list may hold gets here. A repeat
        // among the indices held is still reported as such.
        checkDuplicates(status);
        if (!status.isError()) {
            setToken(itemStart_, skipToComma(itemStart_));
            QVSLID_RECORD(status, ivierrors::ERR_BAD_CHANNEL_NAME);
        }
        return false;
    }
    if (!indices_.pushBack(index, status)) {
        replaceMemoryFull(status);
        return false;
    }
    return true;
}

void ChannelParser::checkDuplicates(qverr::Status& status) noexcept {
    if (indices_.empty()) {
        return;
    }
    const uint32_t count = repCapInfo_->getCount();
    auto* seen = static_cast<unsigned char*>(std::calloc(count, 1));
    if (seen == nullptr) {
        QVSLID_RECORD(status, ivierrors::ERR_OUT_OF_MEMORY);
        return;
    }
    for (uint32_t index : indices_) {
        // The info promises indices below its count; one that breaks the promise cannot
        // be marked and is taken as a repeat rather than read out of bounds.
        if (index >= count || seen[index] != 0) {
            const char* name = repCapInfo_->getName(index);
            setToken(name, name + std::strlen(name));
            QVSLID_RECORD(status, ivierrors::ERR_DUPLICATE_CHANNEL_STRING);
            break;
        }
        seen[index] = 1;
    }
    std::free(seen);
}

}  // namespace qvslid
