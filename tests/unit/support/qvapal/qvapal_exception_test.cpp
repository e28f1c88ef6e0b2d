/*
 * Tests how a platform record, tStatus, passes its error on: into a qverr::Status through
 * copyToStatus, or as a qverr::Exception. A negative code is an error and a positive one a
 * warning. Only errors are thrown, either on request by throwIfError or by ThrowingTStatus when
 * its scope ends. The exception text is the same JSON report that copyToStatus makes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/exception.h"
#include "support/json_report.h"
#include "support/qvapal/tstatus.h"

namespace {

using nQVAPAL000::tStatus;

TEST(CopyToStatus, FullRecordGivesFileLineAndComponentInOrder) {
    tStatus platform;
    platform.setCode(-52000, "qvamporazel", "quarks/memory", 7);
    qverr::Status s;
    EXPECT_TRUE(platform.copyToStatus(s));
    EXPECT_EQ(s.code, -52000);
    ASSERT_NE(s.report, nullptr);
    // The component was already cut to nine characters by setCode, so the report shows
    // "qvamporaz".
    EXPECT_STREQ(s.report, "{\"file\":\"quarks/memory\",\"line\":7,\"component\":\"qvamporaz\"}");
}

TEST(CopyToStatus, CasesWithoutLocation) {
    // A short record hands on its code only, without making a report.
    tStatus shortOne;
    // The record states its own size. It has to be lowered before setCode, which looks at it to
    // decide whether there is room for a location.
    shortOne.structSize = 40;
    shortOne.setCode(-52005, "c", "f", 1);
    qverr::Status a;
    EXPECT_TRUE(shortOne.copyToStatus(a));
    EXPECT_EQ(a.code, -52005);
    EXPECT_EQ(a.report, nullptr);

    // Code 0 changes nothing.
    tStatus clean;
    qverr::Status b;
    b.updateCode(3);
    EXPECT_TRUE(clean.copyToStatus(b));
    EXPECT_EQ(b.code, 3);

    // A platform warning does not replace an error.
    tStatus warning;
    warning.setCode(9, "c", "w.cpp", 2);
    qverr::Status c;
    const qverr::ErrorSite site{"e.cpp", 5, "qvampora", "ERR"};
    c.setCode(-1, site);
    // Copied as a string, because a pointer to the report would compare the buffer with itself.
    // The call returns true even though the warning is not taken over.
    const std::string before = c.report;
    EXPECT_TRUE(warning.copyToStatus(c));
    EXPECT_EQ(c.code, -1);
    EXPECT_EQ(std::string(c.report), before);

    // Empty location texts write no members.
    tStatus bare;
    // The line number 3 is not enough for a report: with both texts empty, only the code is handed
    // on.
    bare.setCode(-52008, "", "", 3);
    qverr::Status d;
    EXPECT_TRUE(bare.copyToStatus(d));
    EXPECT_EQ(d.code, -52008);
    EXPECT_EQ(d.report, nullptr);
}

TEST(CopyToStatus, AnErrorReplacesAWarningAndRestartsItsReport) {
    tStatus platform;
    platform.setCode(-52003, "qvampora", "quarks/synchronization", 588);
    qverr::Status s;
    const qverr::ErrorSite site{"w.cpp", 5, "qvampora", "WARN"};
    s.setCode(4, site);
    EXPECT_TRUE(platform.copyToStatus(s));
    EXPECT_EQ(s.code, -52003);
    // Nothing from the warning's report survives, so the error is not shown with the place of the
    // warning.
    EXPECT_STREQ(s.report, "{\"file\":\"quarks/synchronization\",\"line\":588,\"component\":\"qvampora\"}");
}

TEST(CopyToStatus, RoundTripThroughCopyFromStatus) {
    tStatus platform;
    platform.setCode(-52006, "qvampora", "dir/unit", 42);
    qverr::Status s;
    platform.copyToStatus(s);
    const tStatus back = tStatus::copyFromStatus(s);
    EXPECT_EQ(back.code, -52006);
    EXPECT_STREQ(back.component, "qvampora");
    EXPECT_STREQ(back.file, "dir/unit");
    EXPECT_EQ(back.line, 42u);
}

TEST(ThrowIfError, RaisesOnlyErrorsAndLeavesTheRecord) {
    tStatus warning;
    warning.setCode(5, "c", "f", 1);
    EXPECT_NO_THROW(warning.throwIfError());

    tStatus error;
    error.setCode(-52016, "qvampora", "protons/thread/tThreadController", 56);
    try {
        error.throwIfError();
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_STREQ(
            e.what(),
            "{\"file\":\"protons/thread/tThreadController\",\"line\":56,\"component\":\"qvampora\"}");
        // The cast to a reference throws if the exception has another type, so this line also
        // checks the type.
        EXPECT_EQ(dynamic_cast<const qverr::Exception&>(e).status().code, -52016);
    }
    EXPECT_EQ(error.code, -52016);
    EXPECT_STREQ(error.file, "protons/thread/tThreadController");
}

TEST(ThrowingTStatus, RaisesAnErrorAtTheEndOfItsScope) {
    try {
        nQVAPAL000::ThrowingTStatus s;
        // The failed allocation only records its error and returns. The throw comes from the
        // destructor at the closing brace, so ThrowingTStatus must be a local whose scope ends
        // inside the try block.
        nQVAPAL000::allocate(UINT64_MAX / 2, s);
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, -52000);
        EXPECT_NE(std::string(e.what()).find("\"file\":\"quarks/memory\",\"line\":393"), std::string::npos);
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ThrowingTStatus, WarningsEndSilentlyAndUnwindingSuppressesTheRaise) {
    EXPECT_NO_THROW({
        nQVAPAL000::ThrowingTStatus s;
        s.setCode(3, "c", "f", 1);
    });
    // While "first" is unwinding the stack, the record is destroyed with an error in it. An
    // exception leaving a destructor at that moment would end the program through std::terminate,
    // so the error is dropped and the first exception arrives alone.
    try {
        nQVAPAL000::ThrowingTStatus s;
        s.setCode(-1, "c", "f", 1);
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    } catch (...) {
        FAIL() << "the scope threw a second exception";
    }
}

}  // namespace
