/*
 * Exercises the reading side of error reporting: an error is put on a simulated session with
 * Ivi_SetErrorInfo, read back through the accessor, and compared byte for byte with the expected
 * text. The fixture joins one translator and one accessor, and the translator's output spells out
 * the code, flags and language it was given, so the expected text also proves what was passed
 * down. Reading with a buffer consumes the record while a size query leaves it, so tests that read
 * repeatedly record the error again before each read. The later tests cover reads without a
 * session and the description of a bare code.
 */
#include "koivi/erroraccessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "tests/support/report_text.h"
#include "tests/support/simulated_session.h"
#include "tests/support/utf8_text.h"

namespace {

constexpr ViStatus kPrimary = static_cast<ViStatus>(0xBFFA4001u);
constexpr ViStatus kSecondary = static_cast<ViStatus>(0xBFFA4002u);
constexpr uint32_t kPositionBase = 0xBFFC0000u;  // the stand-in's code of position n is this plus n

// Describes a code as "D<code>/<flags>/<language>"; can fail for one code, or describe
// every code with a long text.
class FakeTranslator : public koivi::MxlWrapperInterface {
  public:
    // A failure sets the result and leaves both the text and the list of reports alone, so the
    // number of reports equals the number of codes described. With longText set, the text no
    // longer shows the code, flags or language, and each code gets the same description.
    void translate(const qverr::Status& status, uint32_t language, uint32_t flags, qvhtl::BasicString& text,
                   qverr::Status& result) override {
        if (status.code == failFor) {
            static const qverr::ErrorSite site{"unit/translator", 1, "test", "kDown"};
            result.setCode(-9, site);
            return;
        }
        const std::string described = longText.empty()
                                          ? "D" + std::to_string(status.code) + "/" + std::to_string(flags) +
                                                "/" + std::to_string(language)
                                          : longText;
        qverr::Status local;
        text.assign(described.c_str(), local);
        reports.emplace_back(qvtest::reportOf(status));
    }
    int32_t normaliseCode(qverr::Status& status) override { return status.code; }

    // The default of 1 matches none of the codes these tests have described, so nothing fails
    // until a test picks a code.
    ViStatus failFor = 1;
    std::string longText;
    std::vector<std::string> reports;  // of the statuses described
};

// The flags part is 1073741825, which is 0x40000001: the accessor adds bit 0 to the 0x40000000 the
// fixture passes. The last part is the fixture's language, 2. A change to kFlags or kLanguage must
// be repeated in this literal. For kPrimary the result is "D-1074118655/1073741825/2", 25 bytes,
// as the code prints as a signed number.
std::string describedAs(ViStatus code) {
    return "D" + std::to_string(code) + "/1073741825/2";
}

class ErrorAccessorTest : public qvtest::SimulatedSessionTest {
  protected:
    // Each call gets a new wrapper around the same session, so whatever carries over between two
    // calls lies in the session's record or in the accessor. A size of 0 makes the call a size
    // query, for which buffer and primary may be null.
    ViStatus getError(ViInt32 size, ViChar* buffer, ViStatus* primary, bool hide = false) {
        koivi::IviWrapper wrapper(vi_);
        return accessor_.getError(kLanguage, wrapper, hide, primary, size, buffer, kFlags);
    }
    // Reads the primary code as an attribute, which leaves the record in place, whereas
    // Ivi_GetErrorInfo would clear it. Tests can therefore look between two calls without
    // disturbing the second.
    ViInt32 pendingPrimary() {
        ViInt32 code = 0;
        EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, 1050101, 0, &code), VI_SUCCESS);
        return code;
    }

    static constexpr uint32_t kLanguage = 2;
    static constexpr uint32_t kFlags = 0x40000000u;
    // Must stay declared before accessor_, whose initialiser takes it: members are constructed in
    // the order of their declaration and destroyed in reverse.
    FakeTranslator translator_;
    koivi::ErrorAccessor accessor_{translator_};
};

// Nothing recorded reads as an empty description, as a plug-in's own sessions give it; a size
// query writes nothing.
TEST_F(ErrorAccessorTest, NothingRecordedWritesAnEmptyDescriptionAndNeedsNoRoom) {
    // The old content makes writes visible: an empty description replaces the first byte by the
    // terminator and leaves the 'a' after it.
    char buffer[32] = "caller's";
    ViStatus primary = 123;
    EXPECT_EQ(getError(0, buffer, &primary), 0);
    EXPECT_STREQ(buffer, "caller's");
    // With nothing recorded the answer is 0, not 1 for the terminator, so a caller cannot tell an
    // empty description from success by this value.
    EXPECT_EQ(getError(0, nullptr, nullptr), 0);
    EXPECT_EQ(getError(sizeof buffer, buffer, &primary), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[1], 'a') << "written beyond the empty description";
    EXPECT_EQ(primary, 0);
}

TEST_F(ErrorAccessorTest, TextIsPrimaryThenSecondaryThenElaboration) {
    struct Case {
        ViStatus primary;
        ViStatus secondary;
        const char* elaboration;
        std::string expected;
    };
    // A code of 0 and an empty elaboration drop out together with their separator, so "\n\n"
    // stands between two present parts and never at either end. The last case shows it: a
    // secondary code alone gives its description with no blank line before it.
    const Case cases[] = {
        {kPrimary, 0, "details", describedAs(kPrimary) + "\n\ndetails"},
        {kPrimary, kSecondary, "", describedAs(kPrimary) + "\n\n" + describedAs(kSecondary)},
        {kPrimary, kSecondary, "more", describedAs(kPrimary) + "\n\n" + describedAs(kSecondary) + "\n\nmore"},
        {0, 0, "only text", "only text"},
        {0, kSecondary, "", describedAs(kSecondary)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, c.primary, c.secondary, c.elaboration), VI_SUCCESS);
        char buffer[512] = {};
        // Starts at a value no case records, so that the cases with a primary code of 0 prove that
        // the 0 was written.
        ViStatus primary = 1;
        EXPECT_EQ(getError(sizeof buffer, buffer, &primary), 0);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(primary, c.primary);
        EXPECT_EQ(pendingPrimary(), 0) << "a call with a buffer consumes the record";
    }
}

TEST_F(ErrorAccessorTest, EachCodeIsDescribedFromAReportOfItsOwnInTheDriversTranslator) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, kSecondary, ""), VI_SUCCESS);
    char buffer[256];
    ViStatus primary = 0;
    ASSERT_EQ(getError(sizeof buffer, buffer, &primary), 0);
    // One report for each of the two codes. Both carry the same site, whose constant is the
    // literal word errorCode and not the code's value, so the loop can expect identical text in
    // each.
    ASSERT_EQ(translator_.reports.size(), 2u);
    for (const std::string& report : translator_.reports) {
        EXPECT_NE(report.find("\"error_constant\":\"errorCode\",\"file\":"
                              "\"koivigen/includes/koivi/erroraccessor/ErrorAccessor\",\"line\":156"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("\"translator\":\"mxlator_qvAmpora\""), std::string::npos) << report;
    }
}

TEST_F(ErrorAccessorTest, SizeQueryKeepsTheRecordForTheCallThatFollows) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, kSecondary, "why"), VI_SUCCESS);
    const std::string expected = describedAs(kPrimary) + "\n\n" + describedAs(kSecondary) + "\n\nwhy";
    const ViStatus needed = getError(0, nullptr, nullptr);
    // The answer counts the terminator. Each description here has 25 bytes, so the text has 25 + 2
    // + 25 + 2 + 3 = 57 bytes and the query returns 58, which is then passed back as the buffer
    // size.
    EXPECT_EQ(needed, static_cast<ViStatus>(expected.size() + 1));
    EXPECT_EQ(pendingPrimary(), kPrimary);
    std::string buffer(static_cast<size_t>(needed), 'x');
    ViStatus primary = 0;
    EXPECT_EQ(getError(needed, &buffer[0], &primary), 0);
    EXPECT_EQ(buffer.c_str(), expected);
    EXPECT_EQ(pendingPrimary(), 0);
}

TEST_F(ErrorAccessorTest, CutTextStillReturnsZeroAndConsumes) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, 0, "elaboration"), VI_SUCCESS);
    char buffer[8];
    ViStatus primary = 0;
    // Six bytes hold five characters and the terminator, here "D-107". The return value does not
    // tell that the text was cut, and the record is gone afterwards, so a caller who wants the
    // whole text has to ask for the size first.
    EXPECT_EQ(getError(6, buffer, &primary), 0);
    EXPECT_EQ(std::string(buffer), describedAs(kPrimary).substr(0, 5));
    EXPECT_EQ(pendingPrimary(), 0);

    // A buffer with room for the terminator alone still ends as a text.
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, 0, "elaboration"), VI_SUCCESS);
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(getError(1, buffer, &primary), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
}

// Descriptions and elaborations in other scripts: every buffer size gets valid UTF-8, the
// longest whole-character prefix of the text, and a size query asks for the whole text.
TEST_F(ErrorAccessorTest, EveryBufferSizeGetsTheLongestWholeCharacterPrefix) {
    translator_.longText = "属性を1つの値として読み取ることはできません。";
    const char* const elaboration = "Größe: 3 µA, élève";
    const std::string whole = translator_.longText + "\n\n" + translator_.longText + "\n\n" + elaboration;
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, kSecondary, elaboration), VI_SUCCESS);
    EXPECT_EQ(getError(0, nullptr, nullptr), static_cast<ViStatus>(whole.size() + 1));
    // Runs from room for the terminator alone up to room for the whole text, so a cut falls at
    // every byte, including those inside a character and inside the separators.
    for (size_t size = 1; size <= whole.size() + 1; ++size) {
        ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, kSecondary, elaboration), VI_SUCCESS);
        // The spare bytes beyond the largest size keep buffer[size] within the string on the last
        // turn, where it shows that nothing was written past the size given.
        std::string buffer(whole.size() + 4, '#');
        ViStatus primary = 0;
        EXPECT_EQ(getError(static_cast<ViInt32>(size), buffer.data(), &primary), 0);
        EXPECT_EQ(std::string(buffer.c_str()), qvtest::longestWholeCharacterPrefix(whole, size - 1)) << size;
        EXPECT_EQ(buffer[size], '#') << size;
    }
}

// The elaboration is read through the engine's 1024-byte buffer, which cuts by bytes. An
// elaboration another library recorded longer than a description is kept (1,022 bytes) reads as
// this library's own cut ones: its whole characters within the first 1,020 bytes, then "...", in
// a size query as in the text; the character the engine's cut split is left out with the rest.
// One of 1,022 bytes is read whole.
TEST_F(ErrorAccessorTest, ALongerElaborationIsCutBeforeAWholeCharacterAndMarked) {
    // Appends whole units while they still fit in the given number of bytes, so the result may be
    // shorter than asked. With "x" and a three-byte unit, 1020 gives 1 + 3 * 339 = 1018 bytes, and
    // the dots bring the expected text to 1021.
    const auto repeated = [](const char* lead, const char* unit, size_t bytes) {
        std::string text = lead;
        while (text.size() + std::strlen(unit) <= bytes) {
            text += unit;
        }
        return text;
    };
    const struct {
        const char* name;
        std::string elaboration;
        std::string read;
    } cases[] = {
        {"three-byte characters past the buffer", repeated("x", "あ", 1201),
         repeated("x", "あ", 1020) + "..."},
        {"two-byte characters past the buffer", repeated("", "é", 1500), repeated("", "é", 1020) + "..."},
        // The cut leaves three bytes of the 256th character, and what is left once they go is no
        // longer than what is kept: only the engine's answer tells that the text went on.
        {"four-byte characters past the buffer, one split by its cut", repeated("", "\U0001F600", 1500),
         repeated("", "\U0001F600", 1020) + "..."},
        {"one byte more than is kept, within the buffer", std::string(1023, 'y'),
         std::string(1020, 'y') + "..."},
        {"as long as is kept", std::string(1022, 'z'), std::string(1022, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.read.size(), 1023u);
        // Both codes are 0, so the text read is the elaboration alone and its length can be
        // compared without descriptions or separators.
        ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, 0, 0, c.elaboration.c_str()), VI_SUCCESS);
        EXPECT_EQ(getError(0, nullptr, nullptr), static_cast<ViStatus>(c.read.size() + 1));
        std::string buffer(2048, '\0');
        ViStatus primary = 0;
        EXPECT_EQ(getError(static_cast<ViInt32>(buffer.size()), buffer.data(), &primary), 0);
        EXPECT_EQ(std::string(buffer.c_str()), c.read);
    }
}

TEST_F(ErrorAccessorTest, ParameterPositionSecondaryIsHiddenOnlyForGraphicalHostSessions) {
    // Every position from the first to the ninth, not only the middle ones.
    for (ViInt32 position = 1; position <= 9; ++position) {
        // Adds as unsigned and converts afterwards, since the base does not fit a signed 32-bit
        // value.
        const ViStatus positionCode = static_cast<ViStatus>(kPositionBase + static_cast<uint32_t>(position));
        for (const bool hide : {false, true}) {
            ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, positionCode, ""), VI_SUCCESS);
            char buffer[256] = {};
            ViStatus primary = 0;
            EXPECT_EQ(getError(sizeof buffer, buffer, &primary, hide), 0);
            // Hiding takes the separator away along with the description, so the text ends right
            // after the primary one.
            EXPECT_EQ(std::string(buffer), hide ? describedAs(kPrimary)
                                                : describedAs(kPrimary) + "\n\n" + describedAs(positionCode))
                << "position " << position << " hide " << hide;
        }
    }
    // Any other secondary code shows also for a graphical-host session.
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, kSecondary, ""), VI_SUCCESS);
    char buffer[256] = {};
    ViStatus primary = 0;
    getError(sizeof buffer, buffer, &primary, true);
    EXPECT_EQ(std::string(buffer), describedAs(kPrimary) + "\n\n" + describedAs(kSecondary));
}

TEST_F(ErrorAccessorTest, UndescribableCodeGetsTheFixedText) {
    // The failure stays local to the code it concerns: the primary description is still there, the
    // fixed text takes the place of the secondary one, and the call returns 0 and not the
    // translator's -9. This text has no full stop, unlike the one the entry guard records.
    translator_.failFor = kSecondary;
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, kSecondary, ""), VI_SUCCESS);
    char buffer[256] = {};
    ViStatus primary = 0;
    EXPECT_EQ(getError(sizeof buffer, buffer, &primary), 0);
    EXPECT_EQ(std::string(buffer), describedAs(kPrimary) + "\n\nCould not retrieve error description");
}

TEST_F(ErrorAccessorTest, SizeQueryOfALongTextIsCappedByTheScratchBuffer) {
    translator_.longText = std::string(5000, 'a');
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, 0, ""), VI_SUCCESS);
    // The description alone would need 5001 bytes with its terminator. The answer stops at 4096,
    // that is 4095 characters and the terminator.
    EXPECT_EQ(getError(0, nullptr, nullptr), 4096);
}

TEST_F(ErrorAccessorTest, BadArgumentsAreRefusedBeforeTheRecordIsTouched) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, 0, "kept"), VI_SUCCESS);
    char buffer[16] = "untouched";
    ViStatus primary = 0;
    struct Case {
        ViInt32 size;
        ViChar* buffer;
        ViStatus* primary;
        ViStatus code;
    };
    // Null pointers are refused here because the size is not 0; a size query may pass them. The
    // smallest ViInt32 is written as a subtraction because 2147483648 does not fit a 32-bit int
    // before the minus sign applies.
    const Case cases[] = {
        {-1, buffer, &primary, static_cast<ViStatus>(0xBFFA0010u)},
        {-2147483647 - 1, buffer, &primary, static_cast<ViStatus>(0xBFFA0010u)},
        {16, nullptr, &primary, static_cast<ViStatus>(0xBFFA0058u)},
        {16, buffer, nullptr, static_cast<ViStatus>(0xBFFA0058u)},
    };
    for (const Case& c : cases) {
        try {
            getError(c.size, c.buffer, c.primary);
            ADD_FAILURE() << "nothing raised for size " << c.size;
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(e.status().code, c.code);
            const std::string report = e.what();
            if (c.code == static_cast<ViStatus>(0xBFFA0010u)) {
                EXPECT_NE(report.find("bufferSize"), std::string::npos) << report;
            } else {
                EXPECT_NE(report.find("Null parameter received."), std::string::npos) << report;
                // The constant is matched as the text of an expression, not as a number.
                // Evaluated, it is -2147483648 + 0x3FFA0000 + 0x58, the 0xBFFA0058 of the cases
                // above.
                const std::string site =
                    "\"error_constant\":\"(((-2147483647L-1) + 0x3FFA0000L) + 0x58)\","
                    "\"file\":\"koivigen/includes/koivi/erroraccessor/ErrorAccessor\",\"line\":65";
                EXPECT_NE(report.find(site), std::string::npos) << report;
            }
        }
    }
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(pendingPrimary(), kPrimary);
}

TEST_F(ErrorAccessorTest, EngineReadFailuresAreReturnedWithTheBufferUntouched) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_TRUE, kPrimary, 0, "x"), VI_SUCCESS);
    for (const char* failing : {"Ivi_GetAttributeViString", "Ivi_GetErrorInfo", "Ivi_GetAttributeViInt32"}) {
        ivistandin_Reset();
        ASSERT_EQ(ivistandin_InjectResult(failing, -1234), 0);
        char buffer[32] = "untouched";
        ViStatus primary = 0;
        // The integer attribute is read on the way of a size query, which must not clear the
        // record, so that failure needs a query to show. The other two are provoked by a call with
        // a buffer. In each case the engine's code comes back as the return value and is not
        // raised.
        const bool query = std::strcmp(failing, "Ivi_GetAttributeViInt32") == 0;
        EXPECT_EQ(query ? getError(0, nullptr, nullptr) : getError(sizeof buffer, buffer, &primary), -1234)
            << failing;
        EXPECT_STREQ(buffer, "untouched");
    }
}

TEST_F(ErrorAccessorTest, SessionlessErrorIsTheRecordUnderHandleZeroForThatCode) {
    koivi::IviWrapperFactory factory;
    struct Case {
        ViStatus recorded;
        ViStatus asked;
        std::string expected;
    };
    // The code asked for decides what happens to the buffer: the recorded code gets the full text,
    // a different code gets an empty text, and 0 leaves the buffer as it was.
    const Case cases[] = {
        {kPrimary, kPrimary, describedAs(kPrimary) + "\n\nzero"},
        {kPrimary, kSecondary, ""},
        {kPrimary, 0, "before"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Ivi_SetErrorInfo(0, VI_TRUE, c.recorded, 0, "zero"), VI_SUCCESS);
        char buffer[128] = "before";
        accessor_.getSessionlessError(kLanguage, factory, c.asked, sizeof buffer, buffer, kFlags);
        EXPECT_EQ(std::string(buffer), c.expected) << "asked " << c.asked;
        // The record under handle 0 does not belong to the fixture's session, so it is cleared
        // here and not left for later reads.
        Ivi_ClearErrorInfo(0);
    }
    char buffer[8] = "before";
    // Unlike getError, this call raises nothing for a negative size or a null buffer; it returns
    // and writes nothing.
    accessor_.getSessionlessError(kLanguage, factory, kPrimary, -1, buffer, kFlags);
    accessor_.getSessionlessError(kLanguage, factory, kPrimary, 8, nullptr, kFlags);
    EXPECT_STREQ(buffer, "before");
}

TEST_F(ErrorAccessorTest, ErrorMessageIsTheDescriptionCutToTheFixedBuffer) {
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    // No size is passed: the caller must provide 256 bytes, the most this call writes. The array
    // is larger so that the byte at index 256 can show that the limit is kept.
    accessor_.errorMessage(kLanguage, kPrimary, buffer, kFlags);
    EXPECT_EQ(std::string(buffer), describedAs(kPrimary));

    translator_.longText = std::string(400, 'b');
    std::memset(buffer, '#', sizeof buffer);
    accessor_.errorMessage(kLanguage, kPrimary, buffer, kFlags);
    EXPECT_EQ(std::string(buffer), std::string(255, 'b'));
    EXPECT_EQ(buffer[256], '#');

    // 255 bytes end inside the 86th character: 85 whole ones and a byte of the next.
    translator_.longText = "x";
    for (int i = 0; i < 100; ++i) {
        translator_.longText += "語";
    }
    std::memset(buffer, '#', sizeof buffer);
    accessor_.errorMessage(kLanguage, kPrimary, buffer, kFlags);
    EXPECT_EQ(std::string(buffer), qvtest::longestWholeCharacterPrefix(translator_.longText, 255));
    // The "x" and 84 three-byte characters make 1 + 3 * 84 = 253 bytes. One more would need 256,
    // which is over the 255 left beside the terminator.
    EXPECT_EQ(std::strlen(buffer), 253u);
    translator_.longText.clear();

    translator_.failFor = kPrimary;
    // A code that cannot be described still yields a text and raises nothing. A null buffer, tried
    // next, does raise.
    accessor_.errorMessage(kLanguage, kPrimary, buffer, kFlags);
    EXPECT_STREQ(buffer, "Could not retrieve error description");

    try {
        accessor_.errorMessage(kLanguage, kPrimary, nullptr, kFlags);
        ADD_FAILURE() << "a null buffer was accepted";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, static_cast<ViStatus>(0xBFFA0058u));
        const std::string report = e.what();
        EXPECT_NE(report.find(R"("file":"koivigen/includes/koivi/erroraccessor/ErrorAccessor","line":42)"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("Null parameter received."), std::string::npos) << report;
    }
}

}  // namespace
