/*
 * Tests UTF-8 validation, decoding, locale conversion and case folding by feeding literal byte
 * strings to the qvsstutf8 functions and comparing results with tables. The conversion tests
 * depend on the C library's process-wide locale, so each one puts a LocaleScope in place before
 * its first call and lets the destructor restore the old locale. Failure cases also check that the
 * caller's output keeps its earlier content. The folding tests tie three functions together:
 * foldCase gives the code points for one character, foldKey a whole text's key, and compareNoCase
 * must agree with those keys in both equality and order.
 */
#include "support/qvsstutf8/qvsstutf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/exception.h"
#include "support/qvapal_codes.h"

namespace {

using qvsstutf8::compareNoCase;

// Sets the C library's locale for one test and puts the previous one back.
class LocaleScope {
  public:
    explicit LocaleScope(const char* name) {
        // A null name only queries the locale. The answer is copied into a string before the next
        // setlocale call, because that call may overwrite or invalidate the buffer it points to.
        const char* current = std::setlocale(LC_ALL, nullptr);
        previous_ = current != nullptr ? current : "C";
        // When the name is unknown, setlocale returns null and leaves the locale as it was, so a
        // test must check ok() before it relies on the new locale. The destructor then merely sets
        // the same locale again.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string previous_;
    bool ok_ = false;
};

struct ValidateCase {
    const char* name;
    std::string bytes;
    // 0 means valid. The table's other codes are 1 for input that ends too early, 2 for a byte
    // that cannot lead, 3 for a bad continuation byte, 4 for an overlong form and 5 for a
    // surrogate or a value above U+10FFFF.
    int32_t result;
    uint32_t codePoint;  // when valid
};

TEST(Utf8Validation, EverySequenceKind) {
    const ValidateCase cases[] = {
        {"ascii", "A", 0, 0x41},
        {"two bytes", "\xC3\xA9", 0, 0xE9},
        {"three bytes", "\xE2\x82\xAC", 0, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", 0, 0x1F600},
        {"largest", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF},
        {"empty", "", 1, 0},
        {"lone lead at end", "\xC3", 1, 0},
        {"three bytes cut", "\xE2\x82", 1, 0},
        {"continuation as lead", "\x80", 2, 0},
        {"F8 lead", "\xF8", 2, 0},
        {"FF lead", "\xFF\x80", 2, 0},
        {"bad continuation", "\xC3\x41", 3, 0},
        {"bad third byte", "\xE2\x82\x41", 3, 0},
        {"overlong NUL", "\xC0\x80", 4, 0},
        {"overlong slash", "\xE0\x80\xAF", 4, 0},
        {"overlong four bytes", "\xF0\x82\x82\xAC", 4, 0},
        {"surrogate", "\xED\xA0\x80", 5, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 5, 0},
    };
    for (const ValidateCase& c : cases) {
        const char* begin = c.bytes.data();
        const char* cursor = begin;
        // A marker that no valid row yields, so the failure branch can tell that a rejected
        // sequence wrote nothing to the output.
        uint32_t codePoint = 0xDEAD;
        // The cursor is passed by reference: success moves it past the whole sequence, failure
        // leaves it at the start. The end is computed from begin, which stays fixed, and for the
        // empty row it equals begin.
        EXPECT_EQ(qvsstutf8::validateUtf8Char(cursor, begin + c.bytes.size(), codePoint), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(codePoint, c.codePoint) << c.name;
            EXPECT_EQ(cursor, begin + c.bytes.size()) << c.name;
        } else {
            EXPECT_EQ(cursor, begin) << c.name;
            EXPECT_EQ(codePoint, 0xDEADu) << c.name;
        }
    }
}

// Decoding joins the payload bits without judging them. For C3 A9, the lead gives 3, shifted left
// by six to 0xC0, and the second byte adds 0x29, which makes 0xE9. A byte that cannot lead, such
// as 80 or FE, comes back as its own value with length 1.
TEST(Utf8Decoding, TakesBytesAsTheyCome) {
    const struct {
        std::string bytes;
        uint32_t codePoint;
        size_t length;
    } cases[] = {
        {"\x80", 0x80, 1},
        {"\xFE", 0xFE, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\x80", 0, 2},  // no validation: the overlong form decodes
    };
    for (const auto& c : cases) {
        const char* cursor = c.bytes.c_str();
        EXPECT_EQ(qvsstutf8::decodeUtf8(cursor), c.codePoint);
        EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.c_str()), c.length);
    }
}

// Converting in both directions under each locale.
TEST(LocaleConversion, NullEmptyAndAsciiNeverConsultTheLocale) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        // Lives for one pass of the loop, so the earlier locale is back before the next name is
        // tried.
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.ok()) << locale;
        std::string out = "before";
        EXPECT_EQ(qvsstutf8::utf8ToMbs(nullptr, out), 0);
        EXPECT_EQ(qvsstutf8::mbsToUtf8(nullptr, out), 0);
        EXPECT_EQ(qvsstutf8::utf8ToMbs("", out), 0);
        EXPECT_EQ(qvsstutf8::mbsToUtf8("", out), 0);
        // Null and empty input count as success yet do not clear the output, so a caller that
        // reuses a string still finds its old text there.
        EXPECT_EQ(out, "before");
        EXPECT_EQ(qvsstutf8::utf8ToMbs("abc", out), 0);
        EXPECT_EQ(out, "abc");
        // Without this, the text left by the first conversion would satisfy the next check even if
        // mbsToUtf8 wrote nothing.
        out.clear();
        EXPECT_EQ(qvsstutf8::mbsToUtf8("abc", out), 0);
        EXPECT_EQ(out, "abc");
    }
}

// Here the multibyte encoding is itself UTF-8, so both directions must give back identical bytes
// for two-, three- and four-byte sequences.
TEST(LocaleConversion, Utf8LocaleKeepsTheBytes) {
    LocaleScope scope("C.UTF-8");
    ASSERT_TRUE(scope.ok());
    for (const char* text : {"caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80"}) {
        std::string out;
        EXPECT_EQ(qvsstutf8::utf8ToMbs(text, out), 0);
        EXPECT_EQ(out, text);
        out.clear();
        EXPECT_EQ(qvsstutf8::mbsToUtf8(text, out), 0);
        EXPECT_EQ(out, text);
    }
}

// The C library reads the old five-byte form and surrogate forms as characters UTF-8
// cannot hold; written out they would turn into other characters.
TEST(LocaleConversion, Utf8LocaleRefusesCharactersBeyondUnicode) {
    LocaleScope scope("C.UTF-8");
    ASSERT_TRUE(scope.ok());
    // The five-byte form F9 91 85 8D AC carries 0x144536C, above the limit of 0x10FFFF, and ED A0
    // 80 carries the surrogate 0xD800. The second text starts with two valid characters, so the
    // refusal must also hold after part of the text has been converted.
    for (const char* text :
         {"\xF9\x91\x85\x8D\xAC", "a\xF1\x8D\x85\xB1\xF9\x91\x85\x8D\xAC", "\xED\xA0\x80"}) {
        std::string out = "kept";
        EXPECT_EQ(qvsstutf8::mbsToUtf8(text, out), qvapalerr_invalidEncoding);
        EXPECT_EQ(out, "kept");
    }
}

// The two directions fail for different reasons but share one code: é is valid UTF-8 with no ASCII
// form, while its bytes, read as locale text, are outside ASCII. The valid "caf" in front must not
// reach the output.
TEST(LocaleConversion, AsciiLocaleRefusesHighBytesAndKeepsTheOutput) {
    LocaleScope scope("C");
    ASSERT_TRUE(scope.ok());
    std::string out = "kept";
    EXPECT_EQ(qvsstutf8::utf8ToMbs("caf\xC3\xA9", out), qvapalerr_invalidEncoding);
    EXPECT_EQ(qvsstutf8::mbsToUtf8("caf\xC3\xA9", out), qvapalerr_invalidEncoding);
    EXPECT_EQ(out, "kept");
}

// The C library writes a tag character as no byte at all outside a UTF-8 locale: taken as it
// comes, the text would come back shorter.
TEST(LocaleConversion, ACharacterTheLocaleWouldDropIsRefused) {
    LocaleScope scope("C");
    ASSERT_TRUE(scope.ok());
    std::string out = "kept";
    // F3 A0 81 A0 is U+E0060. Dropping it would leave just "vR", and the text on the next line, a
    // lone U+E0001, would become empty, so a lost character must be reported as an error.
    EXPECT_EQ(qvsstutf8::utf8ToMbs("vR\xF3\xA0\x81\xA0", out), qvapalerr_invalidEncoding);
    EXPECT_EQ(qvsstutf8::utf8ToMbs("\xF3\xA0\x80\x81", out), qvapalerr_invalidEncoding);
    EXPECT_EQ(out, "kept");
}

TEST(LocaleConversion, InvalidUtf8IsRefusedUnderEveryLocale) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.ok()) << locale;
        // These are a cut-off sequence, an overlong NUL, a surrogate and a stray continuation
        // byte, some after valid text and some before it. A UTF-8 locale must refuse them too,
        // although the bytes could simply be copied there.
        for (const char* text : {"a\xC3", "\xC0\x80", "\xED\xA0\x80x", "x\x80"}) {
            std::string out = "kept";
            EXPECT_EQ(qvsstutf8::utf8ToMbs(text, out), qvapalerr_invalidEncoding) << locale;
            EXPECT_EQ(out, "kept");
        }
    }
}

TEST(LocaleConversion, SingleByteLocaleMapsThroughCodePoints) {
    LocaleScope scope("de_DE");  // ISO-8859-1 from locales-all
    // This locale is optional on a machine, so its absence skips the test, whereas the tests that
    // use C and C.UTF-8 fail without theirs.
    if (!scope.ok()) {
        GTEST_SKIP() << "de_DE (ISO-8859-1) locale not installed";
    }
    std::string out;
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, 9F and the letter e would be read as a single number too large for a char.
    EXPECT_EQ(qvsstutf8::utf8ToMbs("Stra\xC3\x9F"
                                   "e",
                                   out),
              0);
    EXPECT_EQ(out,
              "Stra\xDF"
              "e");
    // The output still holds the previous result and is not cleared here, so the exact match below
    // also shows that a successful conversion replaces the text instead of appending to it.
    EXPECT_EQ(qvsstutf8::mbsToUtf8("caf\xE9", out), 0);
    EXPECT_EQ(out, "caf\xC3\xA9");
    out = "kept";
    EXPECT_EQ(qvsstutf8::utf8ToMbs("\xE2\x82\xAC", out), qvapalerr_invalidEncoding);  // no euro sign
    EXPECT_EQ(out, "kept");
}

TEST(LocaleConversion, ThrowingFormsCarryTheCodeAndKeepTheHolder) {
    LocaleScope scope("C");
    ASSERT_TRUE(scope.ok());
    EXPECT_EQ(qvsstutf8::mbsToUtf8OrThrow("plain"), "plain");
    try {
        qvsstutf8::mbsToUtf8OrThrow("\xE9");
        // FAIL returns from the test function, so the holder checks further down do not run if
        // this call fails to throw.
        FAIL() << "no exception";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, qvapalerr_invalidEncoding);
        const std::string report = e.status().report;
        EXPECT_NE(report.find(R"("error_constant":"err")"), std::string::npos) << report;
        // The file and line must stand side by side in this order, and the number is matched
        // literally. Changing the reported line or reordering these fields breaks the test.
        EXPECT_NE(report.find(R"("file":"qvsstutf8/mbsToUtf8","line":77)"), std::string::npos) << report;
    }

    qvsstutf8::TextHolder holder;
    holder.source = "first";
    const char* first = qvsstutf8::utf8ToMbsOrThrow(holder);
    EXPECT_STREQ(first, "first");
    holder.source = "bad\xC3";
    try {
        qvsstutf8::utf8ToMbsOrThrow(holder);
        FAIL() << "no exception";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, qvapalerr_invalidEncoding);
        const std::string report = e.status().report;
        EXPECT_NE(report.find(R"("error_constant":"err")"), std::string::npos) << report;
        EXPECT_NE(report.find(R"("line":99)"), std::string::npos) << report;
    }
    // The failed call leaves the earlier conversion in place although source already holds the new
    // text, so after an exception the two fields no longer belong together.
    EXPECT_EQ(holder.converted, "first");
}

struct CompareCase {
    std::string a;
    std::string b;
    // Exactly -1, 0 or 1; the test compares the value itself, not just its sign.
    int result;
};

// Order is decided on folded code points. "Z" against "a" gives 1 because z (0x7A) is above a
// (0x61), although the raw byte of Z is smaller. Unfolded characters compare by their own value,
// so capital sigma 0x3A3 sorts before small sigma 0x3C3.
TEST(CompareNoCase, FoldsTheLatinRangesOnly) {
    const CompareCase cases[] = {
        {"abc", "abc", 0},
        {"Dev1", "DEV1", 0},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", 0},              // sharp s folds to ss
        {"\xEF\xAC\x83", "ffi", 0},  // U+FB03 ligature
        {"\xEF\xAC\x83", "FFI", 0},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},  // Été
        {"\xC4\xB0", "i\xCC\x87", 0},                   // U+0130 folds to i + combining dot
        {"\xE2\x85\xA0", "\xE2\x85\xB0", 0},            // Roman numeral one, capital and small
        {"\xE2\x92\xB6", "\xE2\x93\x90", 0},            // circled A and circled a
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", 0},            // fullwidth A and a
        {"\xE1\xB8\x80", "\xE1\xB8\x81", 0},            // U+1E00 and U+1E01
        {"\xCE\xA3", "\xCF\x83", -1},                   // Greek sigma is outside the ranges
        {"\xE1\xBA\x9E", "ss", 1},                      // U+1E9E is not folded
        {"\xE1\xBA\x9E", "\xC3\x9F", 1},
        {"abc", "abcd", -1},
        {"ABCD", "abc", 1},
        {"Z", "a", 1},
        {"a", "Z", -1},
        {"", "", 0},
        {"", "a", -1},
        {"\xC3\xA9", "e", 1},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(compareNoCase(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row is written once and checked both
        // ways.
        EXPECT_EQ(compareNoCase(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
}

// Indexes of names rely on the key: equal keys exactly where the comparison says equal.
TEST(FoldKey, EqualExactlyWhereCompareNoCaseIsEqual) {
    // Malformed bytes and embedded zeros belong here as well, since the key and the comparison
    // must treat them alike. Texts with a zero byte need an explicit length, or the constructor
    // would stop at the zero.
    const std::vector<std::string> texts = {"abc",
                                            "ABC",
                                            "Abc ",
                                            "Stra\xC3\x9F"
                                            "e",
                                            "STRASSE",
                                            "strasse",
                                            "\xEF\xAC\x83",
                                            "ffi",
                                            "FFI",
                                            "\xC4\xB0",
                                            "i\xCC\x87",
                                            "I",
                                            "\xE2\x85\xA0",
                                            "\xE2\x85\xB0",
                                            "\xCE\xA3",
                                            "\xCF\x83",
                                            "\xE1\xBA\x9E",
                                            "ss",
                                            "\xC3\x9F",
                                            "",
                                            std::string("a\0b", 3),
                                            std::string("A\0B", 3),
                                            "A\xC3",
                                            "a\xC3",
                                            "\xF0\x9F\x98",
                                            "\xC0\x80",
                                            std::string("\0", 1),
                                            "\x80",
                                            "\xFF"};
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            // Only agreement between the two functions is checked, over each ordered pair
            // including a text with itself, so a new text can be added without working out an
            // expected result.
            EXPECT_EQ(qvsstutf8::foldKey(a) == qvsstutf8::foldKey(b), qvsstutf8::compareNoCase(a, b) == 0)
                << a << " vs " << b;
        }
    }
}

// Sorted indexes rely on the order: the one of the folded code points, whether the texts
// are plain ASCII, mixed, or hold a zero byte.
TEST(CompareNoCase, OrdersAsTheFoldKeys) {
    // "[" and "_" lie between the capital and small ASCII letters, so they show which way folding
    // goes: "[" (0x5B) sorts before "A" because A becomes 0x61. "ab" with a sharp s must equal
    // "ABSS" and follow "abs", and the texts with zero bytes differ only after the zero or in case
    // before it.
    const std::vector<std::string> texts = {"abc",
                                            "ABC",
                                            "Abc ",
                                            "Stra\xC3\x9F"
                                            "e",
                                            "STRASSE",
                                            "strasse",
                                            "\xEF\xAC\x83",
                                            "ffi",
                                            "FFI",
                                            "\xC4\xB0",
                                            "i\xCC\x87",
                                            "I",
                                            "\xCE\xA3",
                                            "\xE1\xBA\x9E",
                                            "ss",
                                            "\xC3\x9F",
                                            "",
                                            "_",
                                            "[",
                                            "A",
                                            "z",
                                            "a\xC3\xA9",
                                            "A\xC3\x89x",
                                            "ab\xC3\x9F",
                                            "ABSS",
                                            "abs",
                                            "Z\xC3\x9F",
                                            std::string("a\0b", 3),
                                            std::string("A\0c", 3),
                                            std::string("\xC3\xA9\0x", 4),
                                            std::string("\xC3\x89\0y", 4),
                                            std::string("\xC3\xA9\0y", 4),
                                            "A\xC3",
                                            "\xFF"};
    // The string compare may return any negative or positive number, while compareNoCase is held
    // to -1, 0 and 1.
    const auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const std::u32string ka = qvsstutf8::foldKey(a);
            const std::u32string kb = qvsstutf8::foldKey(b);
            EXPECT_EQ(qvsstutf8::compareNoCase(a, b), sign(ka.compare(kb))) << a << " vs " << b;
        }
    }
}

TEST(CompareNoCase, CutOffSequenceStaysInsideTheRange) {
    // Exactly sized heap buffers: AddressSanitizer reports any read past a range's end.
    const auto heap = [](const std::string& bytes) {
        std::unique_ptr<char[]> p(new char[bytes.size()]);
        std::memcpy(p.get(), bytes.data(), bytes.size());
        return p;
    };
    const std::string cut("A\xC3", 2);
    const std::string fourCut("\xF0\x9F\x98", 3);
    const std::string whole("a\xC3\xA9", 3);
    const auto a = heap(cut);
    const auto f = heap(fourCut);
    const auto w = heap(whole);
    // A cut-off sequence counts as its lead byte alone.
    const char lower[] = "a\xC3";
    EXPECT_EQ(compareNoCase(a.get(), a.get() + 2, lower, lower + 2), 0);
    // After the equal a, the cut-off text has the lead byte 0xC3 and the whole one has é, 0xE9, so
    // the cut-off text sorts first.
    EXPECT_EQ(compareNoCase(a.get(), a.get() + 2, w.get(), w.get() + 3), -1);
    EXPECT_EQ(compareNoCase(f.get(), f.get() + 3, w.get(), w.get() + 3), 1);
    // The shorter range is a prefix of the longer. A result of 1 means the bytes after a cut-off
    // lead still take part; if the lead swallowed them, the two would be equal.
    EXPECT_EQ(compareNoCase(f.get(), f.get() + 3, f.get(), f.get() + 2), 1);
}

TEST(FoldCase, CountsAndUnfoldedCodePoints) {
    // Room for three code points, which the U+FB03 ligature fills completely with f, f, i.
    uint32_t out[3] = {};
    EXPECT_EQ(qvsstutf8::foldCase(0xFB03, out), 3);
    EXPECT_EQ(out[0], 0x66u);
    EXPECT_EQ(out[2], 0x69u);
    EXPECT_EQ(qvsstutf8::foldCase(0xDF, out), 2);
    EXPECT_EQ(out[1], 0x73u);
    EXPECT_EQ(qvsstutf8::foldCase(0x41, out), 1);
    EXPECT_EQ(out[0], 0x61u);
    // The count is 1 and not 0 for a character without folding, and the character itself is
    // written: the slot held 0x61 from the call before.
    EXPECT_EQ(qvsstutf8::foldCase(0x3A3, out), 1);  // Greek: left as it is
    EXPECT_EQ(out[0], 0x3A3u);
    EXPECT_EQ(qvsstutf8::foldCase(0x1E9E, out), 1);
    EXPECT_EQ(out[0], 0x1E9Eu);
}

}  // namespace
