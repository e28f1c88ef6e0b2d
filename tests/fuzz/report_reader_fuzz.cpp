// Reports may come from outside code: the reader must survive any text and never read
// past its terminator, and a report that parses as an object still parses as one after
// items were added to it. The input is copied into an exactly sized buffer so that
// AddressSanitizer sees any overread.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/json_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* p = text.data();
    namespace json = qverr::json;

    json::ValueInfo info{};
    json::parseValue(p, &info);
    json::endOfTopValue(p);
    for (const char* name : {"translator", "translator_info", "ordered_data", "a"}) {
        if (const char* member = json::findMember(p, name)) {
            int64_t length = 0;
            if (const char* s = json::getString(member, nullptr, &length)) {
                std::vector<char> out(static_cast<size_t>(length) + 1);
                json::unescapeInto(s, length, out.data());
                json::keyEquals(name, s, length);
            }
            json::getInt32(member, 0);
            for (char* e = json::firstArrayElement(member); e != nullptr;
                 e = json::nextArrayElement(json::parseValue(e))) {
                json::getInt32(e, 0);
            }
        }
    }
    // Writing into a copy of the text must keep the buffer valid too.
    json::ValueInfo before{};
    json::parseValue(p, &before);
    const bool wasObject = before.type == json::kObject && before.start == p;
    qverr::Status status;
    if (status.setReportText(p) != nullptr) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeString", "x")
            .addEmpty();
        json::ValueInfo after{};
        json::parseValue(status.report, &after);
        if (wasObject && after.type != json::kObject) {
            std::abort();
        }
    }
    return 0;
}
