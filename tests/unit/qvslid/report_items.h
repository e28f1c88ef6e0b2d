// Looks for the items that explain an error in a status report.
#pragma once

#include <string>

namespace qvtest {

inline std::string usageItem(const std::string& key, const std::string& value) {
    return R"({"type":"usage","usage":")" + key + R"(","value":")" + value + R"(","value_type":"string"})";
}

inline std::string elaborationItem(const std::string& text) {
    return R"({"type":"elaboration","usage":")" + text + R"("})";
}

inline bool hasItem(const std::string& report, const std::string& item) {
    return report.find(item) != std::string::npos;
}

// A report whose translator section holds no item.
inline bool hasNoItem(const std::string& report) {
    return report.find(R"("translator":"mxlator_qvAmpora")") != std::string::npos &&
           report.find(R"("ordered_data":[])") != std::string::npos;
}

}  // namespace qvtest
