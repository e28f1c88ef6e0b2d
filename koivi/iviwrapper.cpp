/*
 * Turns engine statuses into exceptions, recorded warnings or plain return values, and ties engine
 * sessions to scopes. The two check methods decide what becomes of a status, and the site macro
 * exists only around the included operation bodies. ScopedIviSession works through short-lived
 * wrappers: one creates the session, another disposes of it.
 */
#include "koivi/iviwrapper.h"

#include <exception>
#include <memory>

#include "support/exception.h"
#include "support/json_report.h"

namespace koivi {
namespace {

// Raise sites of the wrapper's operations name the wrapper unit and the variable that held
// the engine's status; the line tells the operations apart.
constexpr const char* kIviWrapperSiteFile = "koivigen/includes/koivi/iviwrapper/IviWrapper";

[[noreturn]] void raiseEngineStatus(ViStatus engineStatus, const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(engineStatus, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

}  // namespace

// One static raise site per expansion; __LINE__ is the line of the operation's body.
#define KOIVI_IVIWRAPPER_SITE()                                                                            \
    ([]() -> const ::qverr::ErrorSite& {                                                                   \
        static const ::qverr::ErrorSite site{kIviWrapperSiteFile, __LINE__, ::qverr::kComponent, "error"}; \
        return site;                                                                                       \
    }())

// The raw request is tested first, so with `rawStatus` 1 a status of -1 comes back without being
// raised.
ViStatus IviWrapper::checkGuarded(ViStatus status, ViInt32 rawStatus, const qverr::ErrorSite& site) {
    if (rawStatus != 0) {
        return status;
    }
    if (status < 0) {
        raiseEngineStatus(status, site);
    }
    if (status > 0) {
        // Left for the session's error information; an error recorded earlier stays.
        (void)::Ivi_SetErrorInfo(session_, VI_FALSE, status, 0, nullptr);
    }
    return status;
}

// A positive status such as 256 is a size and is returned without being recorded as a warning.
ViStatus IviWrapper::checkStringSize(ViStatus status, ViInt32 rawStatus, const qverr::ErrorSite& site) {
    if (status < 0 && rawStatus == 0) {
        raiseEngineStatus(status, site);
    }
    return status;
}

#include "koivi/iviwrapper_bodies.inc"

#undef KOIVI_IVIWRAPPER_SITE

IviWrapperInterface* IviWrapperFactory::create(ViSession session) const {
    return new IviWrapper(session);
}

IviSessionDisposer::~IviSessionDisposer() {
    (void)wrapper_.Dispose(1);
}

ScopedIviSession::ScopedIviSession(ViConstString driverPrefix, ViConstString optionString,
                                   const IviWrapperFactoryInterface& factory)
    : factory_(factory), session_(0) {
    // No session exists yet, so the wrapper is bound to handle 0. The final 0 lets a failure
    // raise; the destructor then does not run, as construction never completed.
    std::unique_ptr<IviWrapperInterface> wrapper(factory_.create(0));
    ViSession created = 0;
    wrapper->SpecificDriverNew(driverPrefix, optionString, &created, 0);
    session_ = created;
}

// An exception that left the destructor would end the process.
ScopedIviSession::~ScopedIviSession() {
    try {
        reset(0);
    } catch (const qverr::ExceptionBase&) {
    } catch (const std::exception&) {
    }
}

ViSession ScopedIviSession::release() noexcept {
    const ViSession session = session_;
    session_ = 0;
    return session;
}

void ScopedIviSession::reset(ViSession session) {
    // The old handle is given up only after disposal, so it is still held if creating the wrapper
    // throws.
    if (session_ != 0) {
        std::unique_ptr<IviWrapperInterface> wrapper(factory_.create(session_));
        // Declared after the wrapper and therefore destroyed before it, so Dispose runs while the
        // wrapper still exists.
        IviSessionDisposer disposer(*wrapper);
    }
    session_ = session;
}

}  // namespace koivi
