// Reading back what a raise site wrote into a status report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/json_report.h"
#include "support/status.h"

namespace qvtest {

// Gives the decoded text of a string member. A null report, an absent member and a value for which
// getString gives null all end as "", so a caller can't tell these from a member that holds an
// empty text.
inline std::string member(const char* report, const char* name) {
    if (report == nullptr) {
        return "";
    }
    const char* at = qverr::json::findMember(report, name);
    if (at == nullptr) {
        return "";
    }
    int64_t length = 0;
    const char* text = qverr::json::getString(at, nullptr, &length);
    if (text == nullptr) {
        return "";
    }
    // The extra zero byte keeps the buffer terminated even if unescaping shortens nothing; the
    // length scan below relies on it.
    std::string out(static_cast<size_t>(length) + 1, '\0');
    qverr::json::unescapeInto(text, length, &out[0]);
    // Unescaping can shorten the text: a\nb is four characters in the JSON but three once decoded.
    // The cut falls at the first zero byte, so a decoded zero character would end the text there.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

inline std::string errorConstant(const qverr::Status& status) {
    return member(status.report, "error_constant");
}

// The "usage" key and the value text of every item of the translator section, in order.
// Numbers are given as their JSON text; comments and elaborations use their type as key.
inline std::vector<std::pair<std::string, std::string>> usageItems(const qverr::Status& status) {
    std::vector<std::pair<std::string, std::string>> items;
    if (status.report == nullptr) {
        return items;
    }
    const char* info = qverr::json::findMember(status.report, "translator_info");
    const char* data = qverr::json::findMember(info, "ordered_data");
    if (data == nullptr) {
        return items;
    }
    for (char* e = qverr::json::firstArrayElement(data); e != nullptr;
         e = qverr::json::nextArrayElement(qverr::json::parseValue(e))) {
        const std::string type = member(e, "type");
        if (type == "comment") {
            items.emplace_back("comment", member(e, "comment"));
        } else if (type == "elaboration") {
            items.emplace_back("elaboration", member(e, "usage"));
        } else if (type == "usage") {
            std::string value = member(e, "value");
            // An empty result from member may mean an empty string or a value that is no string.
            // The value is therefore looked up again, and its raw JSON text is taken if it is a
            // number; an empty string stays empty.
            if (const char* v = qverr::json::findMember(e, "value"); v != nullptr && value.empty()) {
                qverr::json::ValueInfo info{};
                qverr::json::parseValue(v, &info);
                if (info.type == qverr::json::kNumber) {
                    value.assign(info.start, static_cast<size_t>(info.length));
                }
            }
            items.emplace_back(member(e, "usage"), value);
        } else {
            // An item of another type still takes its place in the list, so positions and the item
            // count match the report.
            items.emplace_back(type, "");
        }
    }
    return items;
}

// The raise site a report names, as "file:line".
inline std::string site(const qverr::Status& status) {
    if (status.report == nullptr) {
        return "";
    }
    const int32_t line = qverr::json::getInt32(qverr::json::findMember(status.report, "line"), -1);
    return member(status.report, "file") + ":" + std::to_string(line);
}

// A null report answers false, because member then gives "".
inline bool hasTranslatorSection(const qverr::Status& status) {
    return member(status.report, "translator") == "mxlator_qvAmpora";
}

}  // namespace qvtest
