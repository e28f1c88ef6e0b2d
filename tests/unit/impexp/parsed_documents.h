// Document texts of the parser's tests, and what a parse of one gives, for comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "impexp/parser/JSONStringParser.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace qvtest {

inline const std::string kHeader = R"("formatVersion": 3, "oldestCompatibleFormatVersion": 3,
    "timeStamp": "2027-02-01T09:05:07",
    "session": {"resourceName": "Dev1", "channels": "Dev1/0", "optionString": ""},
    "generatedBy": {"name": "libqvamporazel.so.23.0.0", "version": "23.0.0f526"},
    "devices": [{"alias": "Dev1", "modelNumber": 4139}])";

inline std::string document(const std::string& extra = R"(, "attributes": [])") {
    return "{" + kHeader + extra + "}";
}

inline std::string nested(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Every number of a parsed value as the document reads it as a real, bit for bit, in document order.
inline void realBits(const impexp::JsonDocument& document, const rapidjson::Value& value,
                     std::vector<uint64_t>& bits) {
    if (value.IsNumber()) {
        const double real = document.real(value);
        uint64_t b = 0;
        std::memcpy(&b, &real, sizeof b);
        bits.push_back(b);
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            realBits(document, element, bits);
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            realBits(document, member.value, bits);
        }
    }
}

// What a parse gives: its refusal, or the document written out and its numbers read as reals.
struct Parsed {
    qvtest::Raised refusal;
    std::string text;
    std::vector<uint64_t> reals;
};

inline Parsed parsedBy(impexp::JSONStringParser& parser, const std::string& text) {
    Parsed p;
    p.refusal = raisedBy([&] {
        const auto doc = parser.parse(text.c_str());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc->Accept(writer);
        p.text = buffer.GetString();
        realBits(*doc, *doc, p.reals);
    });
    return p;
}

}  // namespace qvtest
