// What an operation of the import/export layer raised: code, site and report items.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"

namespace qvtest {

struct Raised {
    bool raised = false;
    int32_t code = 0;
    std::string constant;  // "error_constant", empty when the report has none
    bool hasConstant = false;
    std::string file;
    int32_t line = 0;
    std::string component;
    std::vector<std::pair<std::string, std::string>> items;
};

template <typename F>
Raised raisedBy(F&& operation) {
    Raised r;
    try {
        operation();
    } catch (const qverr::Exception& e) {
        const qverr::Status& status = e.status();
        r.raised = true;
        r.code = status.code;
        r.constant = errorConstant(status);
        r.hasConstant = status.report != nullptr &&
                        qverr::json::findMember(status.report, "error_constant") != nullptr;
        r.file = member(status.report, "file");
        r.line = qverr::json::getInt32(qverr::json::findMember(status.report, "line"), 0);
        r.component = member(status.report, "component");
        r.items = usageItems(status);
    }
    return r;
}

using Items = std::vector<std::pair<std::string, std::string>>;

// The report items of an attribute id outside the ids' range, as the document writes the id, on an
// item of `channel`.
inline Items idOutsideTheRange(const std::string& id, const std::string& channel) {
    return Items{{"elaboration", "The item's \"id\" " + id +
                                     " is no attribute id: an id is an integer from 0 to 4294967295. Nothing "
                                     "was changed."},
                 {"kUsageTypeInvalidValue", id},
                 {"kUsageTypeChannelName", channel}};
}

}  // namespace qvtest
