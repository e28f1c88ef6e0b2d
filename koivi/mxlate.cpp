#include "koivi/mxlate.h"

#include <utility>

#include "koivi/json1.h"
#include "support/messageLanguage.h"

namespace qvmxl {

namespace {

constexpr uint32_t kStaticFlag = kTranslateStatic;
constexpr uint32_t kNestedFlag = kTranslateNested;

// The last attempt describes the code alone: a report that names no translator, so the
// default translator answers whatever translator the original report named.
const qverr::ErrorSite kCodeOnlySite{"qvmxlate/includes/qvmxl/mxlate", 214, qverr::kComponent,
                                     "statusin.code"};

void restart(qverr::Status& result, qvhtl::BasicString& working) noexcept {
    result.code = 0;
    if (result.report != nullptr) {
        result.setReportText(nullptr);
    }
    working.clear();
}

}  // namespace

void translateStatus(const qverr::Status& status, uint32_t languageWord, uint32_t flags,
                     qvhtl::BasicString& text, qverr::Status& result) noexcept {
    qvxlator::Session* session = qvxlator::createSession(result);
    translateWithRetries(session, status, languageWord, flags, &qvxlator::json1::translateErrStatusToRawText,
                         text, result);
    qvxlator::destroySession(session);
}

void translateWithRetries(qvxlator::Session* session, const qverr::Status& status, uint32_t languageWord,
                          uint32_t flags, Formatter formatter, qvhtl::BasicString& text,
                          qverr::Status& result) noexcept {
    if (status.code == 0 || result.isError()) {
        return;
    }
    qvhtl::BasicString working;
    formatter(session, status, languageWord, flags, &working, result);

    if ((flags & kNestedFlag) != 0 && result.isError()) {
        restart(result, working);
        formatter(session, status, languageWord, flags & ~kNestedFlag, &working, result);
    }
    if ((flags & kStaticFlag) != 0 && result.isError()) {
        restart(result, working);
        formatter(session, status, languageWord, kStaticFlag, &working, result);
        if (result.isError()) {
            restart(result, working);
            qverr::Status codeOnly;
            codeOnly.setCode(status.code, kCodeOnlySite);
            formatter(session, codeOnly, languageWord, kStaticFlag, &working, result);
        }
    }
    text = std::move(working);

    if (result.isError()) {
        // The result keeps its failure; the text gains the failure's report.
        qverr::Status appendStatus;
        if (!text.empty()) {
            text.append("\n\n", 2, appendStatus);
        }
        if (result.report != nullptr) {
            text.append(result.report, appendStatus);
        }
    }
}

namespace {
// Set while the library loads (and cleared by a registration destroyed, which the library's own
// never is); read without a lock.
CodeFolding gCodeFolding = nullptr;
}  // namespace

CodeFoldingRegistration::CodeFoldingRegistration(CodeFolding folding) noexcept {
    gCodeFolding = folding;
}

CodeFoldingRegistration::~CodeFoldingRegistration() {
    gCodeFolding = nullptr;
}

int32_t normaliseCode(int32_t& code) noexcept {
    if (gCodeFolding != nullptr) {
        code = gCodeFolding(code);
    }
    return code;
}

}  // namespace qvmxl
