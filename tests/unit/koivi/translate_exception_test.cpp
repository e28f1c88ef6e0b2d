/*
 * Checks how a caught exception becomes an error code and a JSON report in a status. Each test
 * throws through one helper, which catches whatever comes and lets translateException work on the
 * exception in flight; the test then reads the code and single report members back. A table covers
 * the kinds of exception, and the separate tests cover a thrown status and a status that already
 * holds an error or a warning.
 */
#include "koivi/translateexception.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "support/exception.h"
#include "support/json_report.h"
#include "tests/support/report_text.h"

namespace {

// translateException takes no exception argument, so it has to be called inside the handler, while
// the exception is still the current one.
void translateThrown(const std::function<void()>& thrower, qverr::Status& status) {
    try {
        thrower();
    } catch (...) {
        opor::translateException(status);
    }
}

// Has no std::exception base, so there is no what() text that a report could carry.
struct NotStandard {};

struct Case {
    const char* name;
    std::function<void()> thrower;
    int32_t code;
    const char* constant;
    const char* what;  // null: no "std_exception_what" member
};

class TranslateExceptionTest : public ::testing::TestWithParam<Case> {};

TEST_P(TranslateExceptionTest, RecordsTheCodeTheConstantAndTheText) {
    const Case& c = GetParam();
    qverr::Status status;
    translateThrown(c.thrower, status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(qvtest::reportMember(status.report, "error_constant"), c.constant);
    // The file member is a fixed text and the same for each kind in the table, not the place of
    // the throw.
    EXPECT_EQ(qvtest::reportMember(status.report, "file"),
              "opor/includes/opor/translateException/translateException");
    EXPECT_EQ(qvtest::reportMember(status.report, "component"), qverr::kComponent);
    // A null what requires the member to be missing, which is not the same as an empty text.
    EXPECT_EQ(qvtest::reportMember(status.report, "std_exception_what"),
              c.what != nullptr ? c.what : "<absent>");
}

// Of the two thrown integers, 42 gives the general software error, while 0x8007000E gives the same
// code as bad_alloc but without a what text. The expected disk text is in its escaped JSON form,
// with a backslash before each quote.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TranslateExceptionTest,
    ::testing::Values(Case{"badAlloc", [] { throw std::bad_alloc(); }, static_cast<int32_t>(0xBFFA0056u),
                           "Errors::outOfMemoryError", "std::bad_alloc"},
                      Case{"runtimeError", [] { throw std::runtime_error("disk \"A\" gone"); },
                           static_cast<int32_t>(0xBFFA0000u), "Errors::internalSoftwareError",
                           "disk \\\"A\\\" gone"},
                      Case{"notStandard", [] { throw NotStandard(); }, static_cast<int32_t>(0xBFFA0000u),
                           "Errors::internalSoftwareError", nullptr},
                      Case{"integer", [] { throw 42; }, static_cast<int32_t>(0xBFFA0000u),
                           "Errors::internalSoftwareError", nullptr},
                      Case{"comOutOfMemory", [] { throw static_cast<int>(0x8007000Eu); },
                           static_cast<int32_t>(0xBFFA0056u), "Errors::outOfMemoryError", nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The report keeps the site where the status was first set, here unit/raiser, instead of the one
// translateException records for other exceptions.
TEST(TranslateException, StatusExceptionHandsOverItsCodeAndReport) {
    static const qverr::ErrorSite site{"unit/raiser", 7, "test", "kErrorRaised"};
    qverr::Status other;
    other.setCode(-1234, site);
    qverr::Status target;
    translateThrown([&] { qverr::throwStatus(other); }, target);
    EXPECT_EQ(target.code, -1234);
    EXPECT_EQ(qvtest::reportMember(target.report, "error_constant"), "kErrorRaised");
    EXPECT_EQ(qvtest::reportMember(target.report, "file"), "unit/raiser");
}

// The later bad_alloc leaves no trace: -7 stays, and its what text is not added to the report
// either.
TEST(TranslateException, FirstErrorOfTheCallStays) {
    qverr::Status status;
    static const qverr::ErrorSite site{"unit/first", 1, "test", "kFirst"};
    status.setCode(-7, site);
    translateThrown([] { throw std::bad_alloc(); }, status);
    EXPECT_EQ(status.code, -7);
    EXPECT_EQ(qvtest::reportMember(status.report, "error_constant"), "kFirst");
    EXPECT_EQ(qvtest::reportMember(status.report, "std_exception_what"), "<absent>");
}

// A positive code such as 5 is only a warning, so it gives way to the negative code of the
// exception.
TEST(TranslateException, ErrorReplacesAWarning) {
    qverr::Status status;
    static const qverr::ErrorSite site{"unit/warn", 1, "test", "kWarn"};
    status.setCode(5, site);
    translateThrown([] { throw std::logic_error("x"); }, status);
    EXPECT_EQ(status.code, static_cast<int32_t>(0xBFFA0000u));
    EXPECT_EQ(qvtest::reportMember(status.report, "std_exception_what"), "x");
}

}  // namespace
