// Channel lists such as "0-3, 5" or "a:c" over one repeated capability (the channels of
// a device, or any list of named members). The parsers report into a status and never
// throw.
#pragma once

#include <cstdint>

#include "support/qvhtl/basic_string.h"
#include "support/qvhtl/vector.h"
#include "support/status.h"

namespace qvslid {

// Character classes of channel lists. Bytes of 0x80 and above belong to none of them,
// whatever the locale says.
bool isNameChar(char c) noexcept;
bool isRangeSeparator(char c) noexcept;
bool isComma(char c) noexcept;
bool isBlank(char c) noexcept;

// Both give null for a null position.
const char* skipWhitespace(const char* p) noexcept;
const char* skipToComma(const char* p) noexcept;

// Name and index lookup over the members of a repeated capability.
class iRepCapInfo {
  public:
    // -1 when no member has that name; otherwise below getCount().
    virtual int32_t getIndex(const char* name) const = 0;
    // "" for an index at or above the count, or when not initialised.
    virtual const char* getName(uint32_t index) const = 0;
    // All names joined by ",", "" when not initialised.
    virtual const char* getNameList() const = 0;
    // 0xFFFFFFFF when not initialised.
    virtual uint32_t getCount() const = 0;
    virtual ~iRepCapInfo() = default;
};

// The channels of a device, named "0" to "count-1".
class ChanCapInfo : public iRepCapInfo {
  public:
    ChanCapInfo(uint32_t count, qverr::Status& status) noexcept;
    ~ChanCapInfo() override = default;
    ChanCapInfo(const ChanCapInfo&) = delete;
    ChanCapInfo& operator=(const ChanCapInfo&) = delete;

    int32_t getIndex(const char* name) const override;
    const char* getName(uint32_t index) const override;
    const char* getNameList() const override;
    uint32_t getCount() const override;

  private:
    uint32_t count_ = 0;
    qvhtl::BasicString nameList_;
    qvhtl::Vector<qvhtl::BasicString> names_;
    bool initialised_ = false;
};

// Members named by a list such as "a, b, c"; names match without regard to ASCII case.
class RepCapInfo : public iRepCapInfo {
  public:
    RepCapInfo(const char* names, qverr::Status& status) noexcept;
    ~RepCapInfo() override = default;
    RepCapInfo(const RepCapInfo&) = delete;
    RepCapInfo& operator=(const RepCapInfo&) = delete;

    int32_t getIndex(const char* name) const override;
    const char* getName(uint32_t index) const override;
    const char* getNameList() const override;
    uint32_t getCount() const override;

  protected:
    uint32_t count_ = 0;
    qvhtl::BasicString nameList_;
    qvhtl::Vector<qvhtl::BasicString> names_;
    bool initialised_ = false;
};

// Turns a channel list into member indices, in input order with ranges expanded. A list
// naming more indices than the table has members is refused as a repeat without being
// expanded in full; one expanding to more than kMaxIndexListValues indices is refused as
// a bad name.
class ChannelParser {
  public:
    // The info is borrowed and must outlive the parser.
    explicit ChannelParser(const iRepCapInfo* repCapInfo) noexcept : repCapInfo_(repCapInfo) {}
    virtual ~ChannelParser() = default;
    ChannelParser(const ChannelParser&) = delete;
    ChannelParser& operator=(const ChannelParser&) = delete;

    // The result is meaningful only when the status is not an error afterwards; the
    // error token only when it is.
    void parse(const char* text, qverr::Status& status) noexcept;

    const qvhtl::Vector<uint32_t>& getIndices() const noexcept { return indices_; }
    const char* getErrorToken() const noexcept { return errorToken_.c_str(); }

  private:
    void parseItem(const char*& cursor, qverr::Status& status) noexcept;
    bool parseName(const char*& cursor, uint32_t& index, qverr::Status& status) noexcept;
    // False when no further index is wanted (status unchanged) or on error.
    bool append(uint32_t index, qverr::Status& status) noexcept;
    void checkDuplicates(qverr::Status& status) noexcept;
    void setToken(const char* begin, const char* end) noexcept;
    void badName(const char* itemStart, qverr::Status& status) noexcept;

    const iRepCapInfo* repCapInfo_;
    qvhtl::Vector<uint32_t> indices_;
    qvhtl::BasicString errorToken_;
    uint64_t wanted_ = 0;              // indices worth holding: the table's count + 1
    const char* itemStart_ = nullptr;  // of the item being read
};

}  // namespace qvslid
