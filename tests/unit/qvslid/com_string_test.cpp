/*
 * Checks reading a hexadecimal number and a length from a wide string held by a wrapper. A helper
 * lays out a block by hand with the length in front of the characters; a test stores that block in
 * the wrapper, then reads it through toInteger or length.
 */
#include "qvslid/COMString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report_reading.h"

namespace {

// A block as the system configuration service allocates it.
wchar_t* serviceBlock(const std::wstring& text) {
    // A 32-bit length, then the characters and a terminator: "abcdef" takes 4 + 7 * 4 = 32 bytes
    // where wchar_t has four.
    const size_t bytes = sizeof(uint32_t) + (text.size() + 1) * sizeof(wchar_t);
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    const auto length = static_cast<uint32_t>(text.size());
    std::memcpy(block, &length, sizeof length);
    auto* chars = reinterpret_cast<wchar_t*>(block + sizeof(uint32_t));
    std::wmemcpy(chars, text.c_str(), text.size() + 1);
    // Points past the length, so this is not the address malloc returned. The length counts
    // characters, not bytes.
    return chars;
}

TEST(COMString, ReadsAHexadecimalNumberFromTheStart) {
    for (const wchar_t* text : {L"1A2B", L"0x1a2b", L" 1a2bxyz", L"00001A2B"}) {
        qvslid::COMString s;
        *&s = serviceBlock(text);
        uint32_t value = 0;
        qverr::Status status;
        // Leading blanks are skipped and reading stops at the first character that cannot continue
        // the number, so " 1a2bxyz" gives 0x1A2B.
        s.toInteger(&value, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(value, 0x1A2Bu);
    }
}

TEST(COMString, TextWithoutANumberIsReportedAndLeavesTheValue) {
    for (const wchar_t* text : {L"xyz", L"", L"   ", L"\u00e9\u4e2d"}) {
        qvslid::COMString s;
        *&s = serviceBlock(text);
        uint32_t value = 77;
        qverr::Status status;
        s.toInteger(&value, status);
        EXPECT_EQ(status.code, -52003);
        EXPECT_EQ(qvtest::errorConstant(status), "qvapalerr_softwareFaultAPALInternalUseOnly");
        EXPECT_EQ(qvtest::usageItems(status), (std::vector<std::pair<std::string, std::string>>{
                                                  {"elaboration", "Integer not found in string!"}}));
        EXPECT_EQ(value, 77u);
    }
}

TEST(COMString, AFailedStatusIsNotTouched) {
    qvslid::COMString s;
    *&s = serviceBlock(L"10");
    uint32_t value = 5;
    qverr::Status status;
    status.setCode(-9, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "earlier"});
    // The text holds a valid number, 0x10, so value would become 16 if the failed status were
    // ignored.
    s.toInteger(&value, status);
    EXPECT_EQ(status.code, -9);
    EXPECT_EQ(value, 5u);
}

TEST(COMString, LengthComesFromTheBlockAndClearingIsRepeatable) {
    qvslid::COMString s;
    EXPECT_EQ(s.length(), 0u);
    s.clear();
    *&s = serviceBlock(L"abcdef");
    EXPECT_EQ(s.length(), 6u);
    s.clear();
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.get(), nullptr);
    s.clear();
}

TEST(COMString, NothingHeldReadsAsNoNumber) {
    qvslid::COMString s;
    uint32_t value = 1;
    qverr::Status status;
    s.toInteger(&value, status);
    EXPECT_EQ(status.code, -52003);
    EXPECT_EQ(value, 1u);
}

}  // namespace
