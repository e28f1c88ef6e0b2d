// The exports that do not run an operation on the entry frame: opening (ordinary and for the
// graphical host), closing (both), error retrieval and the close-function hook every plug-in
// of the public library offers.
#include <cxxabi.h>
#include <string>

#include "impexp/session/SessionImporterExporterFactory.h"
#include "koivi/entryguard.h"
#include "koivi/erroraccessor.h"
#include "koivi/exportguard.h"
#include "koivi/ivilibrary.h"
#include "koivi/languageaccessor.h"
#include "koivi/qvamporalibrary.h"
#include "koivi/translateexception.h"
#include "plugin/frame/entryFrame.h"
#include "plugin/session/SessionFactory.h"
#include "plugin/session/initializeWithIndependentChannels.h"
#include "qvAmpora.h"
#include "qvslid/AmporaDriverSetupParser.h"
#include "support/messageLanguage.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "support/sync/cancellation.h"

namespace {

using qvamporazel::Session;

// Must run inside a catch handler: records what was thrown under `vi` in that handle's
// language and returns its code. Never throws.
ViStatus recordFailure(qverr::Status& status, ViSession vi) noexcept {
    // Describing reads files; a cancellation there could not unwind through this function.
    const qvapal::CancellationDeferred deferred;
    try {
        koivi::MxlWrapper mxl;
        koivi::detail::recordCaught<Session>(status, vi, mxl);
        return status.code;
    } catch (...) {
        return koivi::detail::recordUndescribed(status);
    }
}

// The same in `language`, for a failure of an opening: the language the opening read for
// itself, never the default as another thread's opening may have set it meanwhile (the
// graphical host's buffer is read back from this record). Must run inside a catch handler.
ViStatus recordFailureIn(qverr::Status& status, ViSession vi, int32_t language) noexcept {
    const qvapal::CancellationDeferred deferred;
    try {
        opor::translateException(status);
        koivi::MxlWrapper mxl;
        koivi::detail::recordCaughtIn(status, vi, mxl, language);
        return status.code;
    } catch (...) {
        return koivi::detail::recordUndescribed(status);
    }
}

// The description of a failure whose session is gone, for the graphical host's buffer.
void describeSessionless(int32_t language, ViStatus status, ViInt32 bufferSize, ViChar* buffer) noexcept {
    const koivi::IviWrapperFactory factory;
    koivi::processErrorAccessor().getSessionlessError(static_cast<uint32_t>(language), factory, status,
                                                      bufferSize, buffer, koivi::kEntryTranslationFlags);
}

// What a close of `vi` reads as it begins: whether `vi` is a session of this library, and the
// language the close speaks in its record and, for the graphical host, its buffer: the session's,
// or for a handle without one the opening's fallback (the host's, as the host names it now). The
// host is asked only then: the driver closes a session of this library holding that session's
// lock, under which the loader is never called.
struct Closing {
    bool wasSession = false;
    int32_t language = 0;
};
Closing closing(ViSession vi, bool graphicalHost) noexcept {
    // The registry's read may wait at a cancellation point, which could not unwind through here.
    const qvapal::CancellationDeferred deferred;
    try {
        if (vi != 0) {
            if (const koivi::SessionPtr<Session> session = qvamporazel::sessionRegistry().get(vi)) {
                return {true, session->getLanguage()};
            }
        }
    } catch (...) {
    }
    return {false, qvamporazel::openingFallbackLanguage(graphicalHost)};
}

// Whether `vi` is a session of this library.
bool registered(ViSession vi) noexcept {
    const qvapal::CancellationDeferred deferred;
    try {
        return vi != 0 && static_cast<bool>(qvamporazel::sessionRegistry().get(vi));
    } catch (...) {
        return false;
    }
}

// Must run inside a catch handler: records a failed close of `vi`. A close that took the session
// apart disposed of its handle too, where a record would be lost: its failure is then one without
// a session, read back on handle 0 in the session's language.
ViStatus recordCloseFailure(qverr::Status& status, ViSession vi, const Closing& began) noexcept {
    return began.wasSession && !registered(vi) ? recordFailureIn(status, 0, began.language)
                                               : recordFailure(status, vi);
}

// Both openings: UTF-8 texts, the run-time bound tables, then the core. Writes the new
// handle; raises on failure. `language` in and out as the core takes it.
void open(ViConstString resourceName, ViBoolean reset, ViConstString optionString, bool graphicalHost,
          ViSession* vi, int32_t& language) {
    const koivi::IviWrapperFactory wrappers;
    qvamporazel::SessionFactory sessions(&qvamporazel::makeImporterExporterFactory);
    std::string resource;
    std::string options;
    qvsstutf8::mbsToUtf8OrThrowAtHeader(resourceName != nullptr ? resourceName : "", resource);
    qvsstutf8::mbsToUtf8OrThrowAtHeader(optionString != nullptr ? optionString : "", options);
    qvamporasharedsource::AmporaDriverSetupParser driverSetup;
    const qvamporazel::Engine& engine = ivi_wrapper::getIVILibrary();
    const qvamporazel::Library& library = qvampora_wrapper::getQVAmporaLibrary();
    qvamporazel::initializeWithIndependentChannelsCore(resource.c_str(), reset, options.c_str(),
                                                       graphicalHost, library, engine, wrappers, driverSetup,
                                                       sessions, vi, language);
}

// Both closings: the session taken apart through the factory, the parent disposed of.
void close(ViSession vi) {
    koivi::IviWrapper wrapper(vi);
    qvamporazel::SessionFactory factory;
    qvamporazel::closeWithFactory(wrapper, factory);
}

}  // namespace

QVAMPORAZEL_EXPORT ViStatus qvAmporaZel_InitializeWithIndependentChannels(ViConstString resourceName,
                                                                          ViBoolean reset,
                                                                          ViConstString optionString,
                                                                          ViSession* newVi) {
    qverr::Status status;
    // What the opening reads as its language is the thread's default until it ends.
    const koivi::ThreadDefaultLanguage threadDefault(-1);
    int32_t language = qvmxl::kLanguageEnglish;
    try {
        if (newVi != nullptr) {
            *newVi = 0;
        }
        language = qvamporazel::openingFallbackLanguage(false);
        open(resourceName, reset, optionString, false, newVi, language);
        return zel::warningFromPrimaryError(ivi_wrapper::getIVILibrary(), *newVi);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The parent is gone: the failure is read back as the error information of handle 0.
        return recordFailureIn(status, 0, language);
    }
}

QVAMPORAZEL_EXPORT ViStatus Gx_qvAmporaZel_InitializeWithIndependentChannels(
    ViConstString resourceName, ViBoolean reset, ViConstString optionString, ViSession* newVi,
    ViInt32 errorBufferSize, ViChar errorMessage[]) {
    qverr::Status status;
    const koivi::ThreadDefaultLanguage threadDefault(-1);
    ViStatus result = 0;
    int32_t language = 0;
    bool languageKept = false;
    try {
        // The graphical host reads its handle whatever happens, also when the opening fails
        // before anything was made.
        if (newVi != nullptr) {
            *newVi = 0;
        }
        // The buffer speaks this opening's own language, as the core reads it from the option
        // string (the host's when it names none), never one an earlier opening left as the
        // default: the failure is recorded in it too, since the buffer's text is read back from
        // that record.
        language = qvamporazel::openingFallbackLanguage(true);
        languageKept = true;
        open(resourceName, reset, optionString, true, newVi, language);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        result = languageKept ? recordFailureIn(status, 0, language) : recordFailure(status, 0);
    }
    describeSessionless(language, result, errorBufferSize, errorMessage);
    return result;
}

QVAMPORAZEL_EXPORT ViStatus qvAmporaZel_close(ViSession vi) {
    qverr::Status status;
    const Closing began = closing(vi, false);
    try {
        close(vi);
        return zel::warningFromPrimaryError(ivi_wrapper::getIVILibrary(), 0);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return recordCloseFailure(status, vi, began);
    }
}

QVAMPORAZEL_EXPORT ViStatus Gx_qvAmporaZel_close(ViSession vi, ViInt32 errorBufferSize,
                                                 ViChar errorMessage[]) {
    qverr::Status status;
    const Closing began = closing(vi, true);
    const int32_t language = began.language;
    const koivi::ThreadDefaultLanguage threadDefault(language);
    ViStatus result = 0;
    try {
        close(vi);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        result = recordCloseFailure(status, vi, began);
    }
    describeSessionless(language, result, errorBufferSize, errorMessage);
    return result;
}

QVAMPORAZEL_EXPORT ViStatus qvAmporaZel_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize,
                                                 ViChar description[]) {
    // Reading the error information is no use of the instrument: no revocation is applied.
    return qvamporazel::runEntry(vi, qvamporazel::EntryResult::operation, false, [&](Session& s) -> ViStatus {
        return s.GetError(errorCode, bufferSize, description);
    });
}

QVAMPORAZEL_EXPORT ViStatus qvAmporaZel_SetCloseFunctionPointer(QVCloseFunction) {
    // The plug-in never closes a session of the public library by itself.
    return 0;
}

static_assert(std::is_same<decltype(qvAmporaZel_InitializeWithIndependentChannels),
                           decltype(qvAmpora_InitializeWithIndependentChannels)>::value,
              "opening differs from the public function");
static_assert(std::is_same<decltype(Gx_qvAmporaZel_InitializeWithIndependentChannels),
                           decltype(Gx_qvAmpora_InitializeWithIndependentChannels)>::value,
              "graphical-host opening differs from the public function");
static_assert(std::is_same<decltype(qvAmporaZel_close), decltype(qvAmpora_close)>::value,
              "closing differs from the public function");
static_assert(std::is_same<decltype(Gx_qvAmporaZel_close), decltype(Gx_qvAmpora_close)>::value,
              "graphical-host closing differs from the public function");
static_assert(std::is_same<decltype(qvAmporaZel_GetError), decltype(qvAmpora_GetError)>::value,
              "error retrieval differs from the public function");
