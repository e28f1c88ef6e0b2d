// The hook from the error paths to the status-to-text translator. The guards and the
// error accessor reach the translator only through this interface, so that each can be
// exercised with a translator of the test's choosing.
#pragma once

#include <cstdint>

#include "support/qvhtl/basic_string.h"
#include "support/status.h"

namespace koivi {

class MxlWrapperInterface {
  public:
    virtual ~MxlWrapperInterface() = default;

    // Describes `status` in `language` (the language word) into `text`; a failure of the
    // description is recorded in `result`, which the caller passes in without an error.
    virtual void translate(const qverr::Status& status, uint32_t language, uint32_t flags,
                           qvhtl::BasicString& text, qverr::Status& result) = 0;
    // May rewrite the status code before it is described and returned; gives the new code.
    virtual int32_t normaliseCode(qverr::Status& status) = 0;
};

// The translator of this library. It has no state: any number may exist at once.
class MxlWrapper final : public MxlWrapperInterface {
  public:
    // Descriptions through their own translator session each (qvmxl::translateStatus).
    void translate(const qverr::Status& status, uint32_t language, uint32_t flags, qvhtl::BasicString& text,
                   qverr::Status& result) override;
    // The code as this library's translator expects it (qvmxl::normaliseCode).
    int32_t normaliseCode(qverr::Status& status) override;
};

}  // namespace koivi
