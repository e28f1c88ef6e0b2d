/*
 * Follows an error report as it moves from a Status into a thrown Exception, then into a copy or
 * another Status. The report has one holder at a time, while the code stays behind in each former
 * holder. ThrowingStatus adds the automatic case, where the scope's end raises a negative code.
 */
#include "support/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json_report.h"

namespace {

const qverr::ErrorSite kSite{"f.cpp", 3, "qvamporazel", "ivierrors::ERR_NULL_POINTER"};

TEST(Exception, CarriesTheStatusAndReportsItAsWhat) {
    qverr::Status s;
    s.setCode(-8, kSite);
    // Copied now, because throwing takes the report out of s and leaves its pointer null.
    const std::string report = s.report;
    try {
        qverr::throwStatus(s);
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), report);
        const auto& ours = dynamic_cast<const qverr::Exception&>(e);
        qverr::Status caught;
        // Moves the report out of the exception, although it is reached through a const reference,
        // so what() is empty afterwards.
        EXPECT_TRUE(caught.mergeMove(ours.status()));
        EXPECT_EQ(caught.code, -8);
        EXPECT_EQ(std::string(caught.report), report);
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(s.code, -8);  // the raised status keeps its code, not its report
    EXPECT_EQ(s.report, nullptr);
}

TEST(Exception, CopyMovesTheReport) {
    qverr::Status s;
    s.setCode(-1, kSite);
    qverr::Exception original(s);
    const std::string report = original.what();
    // The copy constructor takes the report away from its source; the source keeps only its code.
    qverr::Exception copy(original);
    EXPECT_EQ(std::string(copy.what()), report);
    EXPECT_STREQ(original.what(), "");
    EXPECT_EQ(original.status().code, -1);
}

TEST(Exception, CodeZeroCarriesNothing) {
    qverr::Status s;
    // Sets a report without a code. With code 0 there is no error to carry, so the text stays with
    // s.
    s.setReportText("{\"a\":1}");
    qverr::Exception e(s);
    EXPECT_EQ(e.status().code, 0);
    EXPECT_STREQ(e.what(), "");
    EXPECT_STREQ(s.report, "{\"a\":1}");
}

TEST(Exception, CaughtAsTheBase) {
    qverr::Status s;
    s.setCode(-2, kSite);
    try {
        qverr::throwStatus(s);
    } catch (const qverr::ExceptionBase& e) {
        EXPECT_EQ(e.status().code, -2);
        EXPECT_NE(std::string(e.what()).find("ERR_NULL_POINTER"), std::string::npos);
    }
}

TEST(ThrowingStatus, RaisesAnErrorAtTheEndOfItsScope) {
    try {
        qverr::ThrowingStatus s;
        s.setCode(-5, kSite);
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, -5);
        EXPECT_NE(std::string(e.what()).find("\"line\":3"), std::string::npos);
        // Leaves before the FAIL below, which is reached only when the scope ended without
        // throwing.
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ThrowingStatus, AWarningEndsSilently) {
    // A positive code is a warning and must not be raised.
    EXPECT_NO_THROW({
        qverr::ThrowingStatus s;
        s.setCode(5, kSite);
    });
}

TEST(ThrowingStatus, DoesNotThrowWhileAnotherExceptionUnwinds) {
    try {
        qverr::ThrowingStatus s;
        s.setCode(-5, kSite);
        // An exception leaving a destructor during unwinding would end the program through
        // std::terminate, so the pending -5 has to be dropped in favour of this one.
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
        return;
    } catch (...) {
        FAIL() << "the scope threw a second exception";
    }
}

}  // namespace
