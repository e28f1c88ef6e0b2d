#include "qvslid/COMString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvslid/utilities/parserStringUtils.h"
#include "support/json_report.h"
#include "support/qvapal_codes.h"
#include "support/qvhtl/basic_string.h"

namespace qvslid {

namespace {

uint32_t* lengthWord(wchar_t* text) noexcept {
    return reinterpret_cast<uint32_t*>(text) - 1;
}

}  // namespace

void COMString::clear() noexcept {
    if (text_ != nullptr) {
        std::free(lengthWord(text_));
        text_ = nullptr;
    }
}

uint32_t COMString::length() const noexcept {
    return text_ != nullptr ? *lengthWord(text_) : 0;
}

// The result is a malloc'ed text the caller frees; an allocation failure is reported and
// gives null, read as the empty text.
void COMString::toMultibyte(char*& out, qverr::Status& status) const noexcept {
    const size_t length = std::wcslen(text_);
    // Zero-filled, so that a conversion that stops early (a character the locale cannot
    // write, or one that needs more bytes than are left) still leaves a terminated text.
    out = static_cast<char*>(std::calloc(length + 1, 1));
    if (out == nullptr) {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly).addElaboration("Memory full");
        return;
    }
    if (std::wcstombs(out, text_, length) == static_cast<size_t>(-1)) {
        out[0] = '\0';
    }
    out[length] = '\0';
}

void COMString::toInteger(uint32_t* value, qverr::Status& status) const noexcept {
    if (status.isError()) {
        return;
    }
    qvhtl::BasicString text;
    if (text_ != nullptr) {
        char* converted = nullptr;
        toMultibyte(converted, status);
        qverr::Status copied;
        text.assign(converted != nullptr ? converted : "", copied);
        std::free(converted);
        status.mergeMove(copied);
    }
    unsigned int scanned = 0;
    if (std::sscanf(text.c_str(), "%x", &scanned) != 1) {
        QVSLID_RECORD(status, qvapalerr_softwareFaultAPALInternalUseOnly)
            .addElaboration("Integer not found in string!");
        return;
    }
    if (value != nullptr) {
        *value = scanned;
    }
}

}  // namespace qvslid
