// The typed JSON writer through which the document and every section are written, and
// the clock of the document's time stamp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "impexp/json/rapidjson.h"

namespace impexp {

using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Keys and texts end at their first NUL. The writer checks no calling order: inside an
// object each member is one keyed write, or writeKey followed by one array write or one
// object or array.
class WriterHelper : private boost::noncopyable {
  public:
    explicit WriterHelper(PrettyWriter& writer) noexcept : writer_(writer) {}
    virtual ~WriterHelper() = default;

    virtual void writeInt(const char* key, const int32_t& value);
    virtual void writeInt64(const char* key, const int64_t& value);
    virtual void writeUint(const char* key, const uint32_t& value);
    // A NaN or an infinity cannot be written as JSON: it raises ERR_INVALID_VALUE naming
    // the key, before anything of the member is written.
    virtual void writeDouble(const char* key, const double& value);
    virtual void writeString(const char* key, const std::string& value);
    virtual void writeBool(const char* key, const uint16_t& value);
    virtual void writeIntArray(const std::vector<int32_t>& values);
    virtual void writeInt64Array(const std::vector<int64_t>& values);
    virtual void writeUintArray(const std::vector<uint32_t>& values);
    virtual void writeDoubleArray(const std::vector<double>& values);
    virtual void writeStringArray(const std::vector<std::string>& values);
    virtual void writeBoolArray(const std::vector<uint16_t>& values);
    virtual void writeKey(const char* key);
    virtual void startObject();
    virtual void endObject();
    virtual void startArray();
    virtual void endArray();

  private:
    void writeText(const char* text);
    PrettyWriter& writer_;
};

// Sets the layout every document is written with: three blanks per level.
void configureDocumentWriter(PrettyWriter& writer);

class UTCTimeGetterInterface {
  public:
    virtual ~UTCTimeGetterInterface() = default;
    // The current UTC time as ISO 8601 extended text to the second, e.g.
    // 2027-02-01T09:05:07.
    virtual std::string getUTCTime() = 0;
};

class UTCTimeGetter : public UTCTimeGetterInterface, private boost::noncopyable {
  public:
    std::string getUTCTime() override;
};

// The text of a calendar time in whole seconds, as getUTCTime writes it.
std::string utcTimeText(int64_t secondsSinceEpoch);

}  // namespace impexp
