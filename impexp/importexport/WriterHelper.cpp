/*
 * Passes typed values on to a RapidJSON pretty writer and turns a clock reading into time stamp
 * text. The keyed writes put out a key and then one value; the array writes put out only the
 * bracketed list, so inside an object the caller writes the key first. Non-finite doubles are
 * refused before the call writes anything. The helper holds only a reference to the writer, which
 * must outlive it.
 */
#include "impexp/importexport/WriterHelper.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/throw_exception.hpp>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/ivierrors.h"

namespace impexp {

void configureDocumentWriter(PrettyWriter& writer) {
    writer.SetIndent(' ', 3);
}

void WriterHelper::writeText(const char* text) {
    writer_.String(text, static_cast<rapidjson::SizeType>(std::strlen(text)));
}

// RapidJSON tells a member name from a value by its position in the object, so a plain string
// write serves as the key.
void WriterHelper::writeKey(const char* key) {
    writeText(key);
}

void WriterHelper::writeInt(const char* key, const int32_t& value) {
    writeKey(key);
    writer_.Int(value);
}

void WriterHelper::writeInt64(const char* key, const int64_t& value) {
    writeKey(key);
    writer_.Int64(value);
}

void WriterHelper::writeUint(const char* key, const uint32_t& value) {
    writeKey(key);
    writer_.Uint(value);
}

void WriterHelper::writeDouble(const char* key, const double& value) {
    // The JSON writer would leave the member without a value, which no reader accepts.
    if (!std::isfinite(value)) {
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/importexport/WriterHelper", 52, "ivierrors::ERR_INVALID_VALUE");
        ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
        report.items().addComment("Value is not a finite number").addUsage(kUsageParameterName, key);
        report.raise();
    }
    writeKey(key);
    writer_.Double(value);
}

void WriterHelper::writeString(const char* key, const std::string& value) {
    writeKey(key);
    writeText(value.c_str());
}

// Any nonzero number counts as true: 1 and 2 both write true, 0 writes false.
void WriterHelper::writeBool(const char* key, const uint16_t& value) {
    writeKey(key);
    writer_.Bool(value != 0);
}

void WriterHelper::writeIntArray(const std::vector<int32_t>& values) {
    startArray();
    for (const int32_t value : values) {
        writer_.Int(value);
    }
    endArray();
}

void WriterHelper::writeInt64Array(const std::vector<int64_t>& values) {
    startArray();
    for (const int64_t value : values) {
        writer_.Int64(value);
    }
    endArray();
}

void WriterHelper::writeUintArray(const std::vector<uint32_t>& values) {
    startArray();
    for (const uint32_t value : values) {
        writer_.Uint(value);
    }
    endArray();
}

void WriterHelper::writeDoubleArray(const std::vector<double>& values) {
    // The whole list is checked before the bracket opens, so {1.0, NaN} raises with no part of the
    // array written. A key the caller wrote beforehand stays in the output, and the report cannot
    // name it.
    for (const double value : values) {
        if (!std::isfinite(value)) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE("impexp/importexport/WriterHelper", 92, "ivierrors::ERR_INVALID_VALUE");
            ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
            report.items().addComment("Value is not a finite number");
            report.raise();
        }
    }
    startArray();
    for (const double value : values) {
        writer_.Double(value);
    }
    endArray();
}

void WriterHelper::writeStringArray(const std::vector<std::string>& values) {
    startArray();
    for (const std::string& value : values) {
        writeText(value.c_str());
    }
    endArray();
}

void WriterHelper::writeBoolArray(const std::vector<uint16_t>& values) {
    startArray();
    for (const uint16_t value : values) {
        writer_.Bool(value != 0);
    }
    endArray();
}

void WriterHelper::startObject() {
    writer_.StartObject();
}

void WriterHelper::endObject() {
    writer_.EndObject();
}

void WriterHelper::startArray() {
    writer_.StartArray();
}

void WriterHelper::endArray() {
    writer_.EndArray();
}

// Splits the seconds into UTC calendar fields and rebuilds them as a Boost time: 90061 is a day,
// an hour, a minute and a second, giving 1970-01-02T01:01:01.
std::string utcTimeText(int64_t secondsSinceEpoch) {
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm broken{};
    // A null result means the year does not fit the calendar fields, which then hold no usable
    // date.
    if (gmtime_r(&seconds, &broken) == nullptr) {
        boost::throw_exception(std::runtime_error("could not convert calendar time to UTC time"));
    }
    // tm_year counts from 1900 and tm_mon from 0, so 127 and 1 become February 2027.
    const boost::gregorian::date day(static_cast<unsigned short>(broken.tm_year + 1900),
                                     static_cast<unsigned short>(broken.tm_mon + 1),
                                     static_cast<unsigned short>(broken.tm_mday));
    const boost::posix_time::ptime time(
        day, boost::posix_time::time_duration(broken.tm_hour, broken.tm_min, broken.tm_sec));
    // Whole seconds leave no fraction to print, and the text carries no zone mark.
    return boost::posix_time::to_iso_extended_string(time);
}

std::string UTCTimeGetter::getUTCTime() {
    return utcTimeText(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace impexp
