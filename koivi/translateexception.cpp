/*
 * Rethrows the exception in flight and sorts it by type into an error code, a site and, for
 * standard exceptions, their text. The handlers run from specific to general, and the last one
 * takes whatever is left, so nothing leaves the function.
 */
#include "koivi/translateexception.h"

#include <exception>
#include <new>

#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"

namespace opor {
namespace {

constexpr const char* kSiteFile = "opor/includes/opor/translateException/translateException";
// The cast makes this the negative int -2147024882, the form in which a thrown int is compared.
constexpr int kComOutOfMemory = static_cast<int>(0x8007000Eu);

// A null text is recorded as an empty string, so the member is still written.
void addWhat(qverr::Status& status, const char* what) noexcept {
    const qverr::json::Grower grower{&qverr::statusReportGrow, &status};
    (void)qverr::json::addString(status.reportCursor(2), "std_exception_what", what != nullptr ? what : "",
                                 grower);
}

}  // namespace

void translateException(qverr::Status& status) noexcept {
    try {
        // With no exception being handled, this statement would call std::terminate.
        throw;
    } catch (const qverr::ExceptionBase& e) {
        status.mergeMove(e.status());
    } catch (const std::bad_alloc& e) {
        // This handler has to stand before the std::exception one, the base class of
        // std::bad_alloc, which would otherwise record ERR_GENERAL.
        static const qverr::ErrorSite site{kSiteFile, 48, qverr::kComponent, "Errors::outOfMemoryError"};
        if (status.setCode(ivierrors::ERR_OUT_OF_MEMORY, site)) {
            addWhat(status, e.what());
        }
    } catch (const std::exception& e) {
        static const qverr::ErrorSite site{kSiteFile, 57, qverr::kComponent, "Errors::internalSoftwareError"};
        // The text goes in only when setCode answers true, which keeps it out of an earlier
        // error's report.
        if (status.setCode(ivierrors::ERR_GENERAL, site)) {
            addWhat(status, e.what());
        }
    } catch (int code) {
        // The COM-style object creation raises its out-of-memory result as a plain int.
        if (code == kComOutOfMemory) {
            // An int carries no text, so only code and site are recorded.
            static const qverr::ErrorSite site{kSiteFile, 48, qverr::kComponent, "Errors::outOfMemoryError"};
            status.setCode(ivierrors::ERR_OUT_OF_MEMORY, site);
        } else {
            static const qverr::ErrorSite site{kSiteFile, 66, qverr::kComponent,
                                               "Errors::internalSoftwareError"};
            status.setCode(ivierrors::ERR_GENERAL, site);
        }
    } catch (...) {
        // Every handler that calls this lets a cancellation's unwinding pass before it, so
        // what arrives here is never one.
        static const qverr::ErrorSite site{kSiteFile, 66, qverr::kComponent, "Errors::internalSoftwareError"};
        status.setCode(ivierrors::ERR_GENERAL, site);
    }
}

}  // namespace opor
