#include "qvslid/utilities/textUtilities.h"

#include "support/ascii_text.h"

namespace zel {

std::vector<std::string> splitCommaSeparatedList(const char* text) {
    if (text == nullptr) {
        return {};
    }
    std::vector<std::string> items = qvascii::split(text, ",");
    for (std::string& item : items) {
        item = std::string(qvascii::trim(item, qvascii::kWhiteSpace));
    }
    return items;
}

}  // namespace zel
