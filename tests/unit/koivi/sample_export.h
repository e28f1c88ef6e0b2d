// A sample exported function built from the entry guard pieces the way the plug-in
// library's exports are, with a translator the tests steer.
#pragma once

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "koivi/exportguard.h"
#include "koivi/sessionregistry.h"
#include "support/exception.h"
#include "test_session.h"
#include "tests/support/report_text.h"

namespace koivitest {

// Describes a status as "D<code>/<language>|<report>" unless told otherwise.
class SteeredTranslator : public koivi::MxlWrapperInterface {
  public:
    enum class Mode { kDescribe, kFail, kThrowOnce, kThrowAlways, kThrowNonStandard };

    void translate(const qverr::Status& status, uint32_t language, uint32_t, qvhtl::BasicString& text,
                   qverr::Status& result) override {
        // Counted before the mode is looked at, so failing calls count too. kThrowOnce relies on
        // this: the first call after a reset sees 1 and throws, and the second sees 2 and
        // describes the status.
        ++calls;
        lastLanguage = language;
        const Mode now = mode.load();
        if (now == Mode::kThrowAlways || (now == Mode::kThrowOnce && calls == 1)) {
            throw std::bad_alloc();
        }
        if (now == Mode::kThrowNonStandard) {
            throw 3;
        }
        if (now == Mode::kFail) {
            // Static, so the site outlives this call and a status that refers to it stays valid.
            static const qverr::ErrorSite site{"unit/translator", 1, "test", "kDown"};
            result.setCode(-9, site);
            return;
        }
        // A status of -9 in language 2 gives "D-9/2|" followed by its report. A non-empty
        // fixedText replaces the whole description.
        const std::string described = fixedText.empty()
                                          ? "D" + std::to_string(status.code) + "/" +
                                                std::to_string(language) + "|" + qvtest::reportOf(status)
                                          : fixedText;
        // A failure of the assignment lands in this local status and does not show up in result.
        qverr::Status local;
        text.assign(described.c_str(), local);
    }
    int32_t normaliseCode(qverr::Status& status) override { return status.code; }

    // The translator is shared by the whole process, so a test that changes it must restore it.
    // 999 marks that no translation has been asked for since.
    void reset() {
        mode = Mode::kDescribe;
        fixedText.clear();
        calls = 0;
        lastLanguage = 999;
    }

    std::atomic<Mode> mode{Mode::kDescribe};
    // Unlike the other members this is not atomic, so set it while no other thread is translating.
    std::string fixedText;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastLanguage{999};
};

// An inline function has one static local across all translation units, so a test and the export
// below steer the same object.
inline SteeredTranslator& sampleTranslator() {
    static SteeredTranslator translator;
    return translator;
}

enum SampleAction : int32_t {
    kSucceed = 0,
    kBadAlloc = 1,
    kRuntimeError = 2,
    kNotStandard = 3,
    kStatusError = 4,
    kWarning = 5,
};

// The top bit is set, so the cast gives a negative status, which is an error by the VISA
// convention. The warning below is positive.
constexpr ViStatus kSampleStatusCode = static_cast<ViStatus>(0xBFFA4567u);
constexpr ViStatus kSampleWarning = 0x3FFA0001;

}  // namespace koivitest

// What the body saw of the engine lock.
inline std::atomic<ViInt32> gSampleLockDepth{-1};

extern "C" inline ViStatus sample_Operation(ViSession vi, int32_t action) {
    using namespace koivitest;
    return koivi::runLockedSessionCall<TestSession>(vi, sampleTranslator(), [&]() -> ViStatus {
        // An unknown handle raises here, before the depth is recorded, so gSampleLockDepth then
        // keeps its previous value.
        const auto session = koivi::SessionRegistry<TestSession>::instance().getOrThrow(vi);
        gSampleLockDepth = ivistandin_LockDepth(vi);
        switch (action) {
            case kBadAlloc:
                throw std::bad_alloc();
            case kRuntimeError:
                throw std::runtime_error("sample failure");
            case kNotStandard:
                // Throws a plain integer, which a handler for std::exception does not catch.
                throw action;
            // The braces confine the two variables to this case; without them the later labels
            // would jump past their initialisation, which C++ forbids.
            case kStatusError: {
                static const qverr::ErrorSite site{"unit/sample", 9, "test", "kSampleError"};
                qverr::Status status;
                status.setCode(kSampleStatusCode, site);
                qverr::throwStatus(status);
            }
            case kWarning:
                return kSampleWarning;
            default:
                return 0;
        }
    });
}
