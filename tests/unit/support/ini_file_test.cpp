/*
 * Drives IniFile through real files on disk and pins down how it reads, joins, looks up and
 * compares text. The fixture writes a string of bytes to a numbered file and loads it into one
 * IniFile that lives for the whole test, so a second load in a test also shows what a reload does
 * to earlier content. Results are then read either as a dump of the sections in order or through
 * single lookups. Most rules are rows of parameter tables, with the expected text or code beside
 * the input.
 */
#include "support/ini_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "tests/files/fixture_files.h"

namespace {

// An IniFile comes from create() and goes back through destroy(), so the smart pointer needs this
// deleter. It also frees the object when a failed ASSERT leaves a test early.
struct IniDeleter {
    void operator()(IniFile* file) const { IniFile::destroy(file); }
};
using IniPtr = std::unique_ptr<IniFile, IniDeleter>;

// Uses EXPECT because ASSERT needs a function returning void. A null pointer is therefore reported
// and still returned.
IniPtr newIni() {
    IniPtr file(IniFile::create());
    EXPECT_NE(file, nullptr);
    return file;
}

// Sections and entries in order: "[name]key=value;key=value;[name]..."
std::string dump(const IniFile& file) {
    std::string out;
    // Nothing is escaped: a value that holds "=" or ";" appears as it is, so "Key=value ; x" dumps
    // as "Key=value ; x;". Expected strings must be written the same way.
    for (const IniSection& section : file.sections()) {
        out += "[" + section.name + "]";
        for (const IniEntry& entry : section.entries) {
            out += entry.key + "=" + entry.value + ";";
        }
    }
    return out;
}

class IniFileTest : public ::testing::Test {
  protected:
    // Loads `bytes` written to a fresh file; returns the load result.
    int loadBytes(const std::string& bytes) {
        // The counter rises before use, giving settings1.ini, settings2.ini and so on, so a second
        // load in one test reads a new file rather than an overwritten one.
        const std::string path = dir_.write("settings" + std::to_string(++files_) + ".ini", bytes);
        return file_->load(path.c_str());
    }
    std::string value(const char* section, const char* key) {
        const char* text = nullptr;
        // The text is read after a result of 1 and not otherwise, as a miss leaves a null pointer
        // that std::string must not be given. The marker "<absent>" keeps a missing key apart from
        // an empty value.
        return file_->lookup(section, key, &text) == 1 ? std::string(text) : "<absent>";
    }

    qvtest::FixtureDir dir_;
    IniPtr file_ = newIni();
    int files_ = 0;
};

// ---- Opening and byte-order marks ----

struct LoadCase {
    const char* name;
    std::string bytes;
    // What load() must return: 0 for a file that was read, a negative code for one refused.
    int result;
    // The expected dump; empty when no section was kept.
    std::string sections;
};

class IniLoad : public IniFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(IniLoad, ReadsOrRefusesTheStartOfTheFile) {
    EXPECT_EQ(loadBytes(GetParam().bytes), GetParam().result);
    EXPECT_EQ(dump(*file_), GetParam().sections);
}

// The UTF-32 rows pass the length 4 because a string made from a bare literal stops at the first
// NUL: Utf32Be would become an empty file and load with 0. In PartialUtf8MarkIsText two of the
// three mark bytes count as text, so the first line no longer starts with "[", no section opens,
// and "k=v" is dropped for want of one.
INSTANTIATE_TEST_SUITE_P(
    Marks, IniLoad,
    ::testing::Values(LoadCase{"Empty", "", 0, ""}, LoadCase{"OnlyUtf8Mark", "\xEF\xBB\xBF", 0, ""},
                      LoadCase{"Utf8MarkSkipped", "\xEF\xBB\xBF[s]\nk=v\n", 0, "[s]k=v;"},
                      LoadCase{"Utf8MarkBeforeShortLine", "\xEF\xBB\xBF;", 0, ""},
                      LoadCase{"Utf16Le", "\xFF\xFE[\0s\0]\0", -3, ""},
                      LoadCase{"Utf16Be", "\xFE\xFF\0[", -3, ""},
                      LoadCase{"Utf16LeTwoBytesOnly", "\xFF\xFE", -3, ""},
                      LoadCase{"Utf32Le", std::string("\xFF\xFE\0\0", 4), -3, ""},
                      LoadCase{"Utf32Be", std::string("\0\0\xFE\xFF", 4), -3, ""},
                      LoadCase{"OneByte", "x", 0, ""},
                      LoadCase{"PartialUtf8MarkIsText", "\xEF\xBB[s]\nk=v", 0, ""},
                      LoadCase{"NoMark", "[s]\nk=v", 0, "[s]k=v;"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Separates the failures by code: -22 for a null or missing path, -5001 for a file that may not be
// opened, -5002 for one that opens but cannot be read.
TEST_F(IniFileTest, MissingPathsAndUnopenableFiles) {
    EXPECT_EQ(file_->load(nullptr), -22);
    EXPECT_EQ(file_->load(dir_.at("absent.ini").c_str()), -22);
    EXPECT_EQ(file_->load(dir_.at("no/such/folder.ini").c_str()), -22);
    // A folder opens but cannot be read as a stream.
    EXPECT_EQ(file_->load(dir_.makeDir("folder.ini").c_str()), -5002);

    const std::string locked = dir_.write("locked.ini", "[s]\nk=v\n");
    // Permission bits do not stop a privileged user such as root, so the expected result depends
    // on what this process can really do, and that is found out before the load.
    const bool readable = qvtest::stillReadableWithoutPermission(locked);
    EXPECT_EQ(file_->load(locked.c_str()), readable ? 0 : -5001);
    EXPECT_EQ(value("s", "k"), readable ? "v" : "<absent>");
}

TEST_F(IniFileTest, FailedOpeningKeepsTheEarlierContentAndAReloadReplacesIt) {
    ASSERT_EQ(loadBytes("[first]\na=1\n"), 0);
    EXPECT_EQ(file_->load(dir_.at("absent.ini").c_str()), -22);
    // A refusal after opening, here for the UTF-16 mark, must leave the old entries as intact as a
    // path that is missing.
    EXPECT_EQ(loadBytes("\xFF\xFE"), -3);
    EXPECT_EQ(value("first", "a"), "1");
    ASSERT_EQ(loadBytes("[second]\nb=2\n"), 0);
    // The new content replaces the old and is not merged with it: "[first]" is gone, although a
    // repeated section inside one file would be merged.
    EXPECT_EQ(dump(*file_), "[second]b=2;");
    EXPECT_EQ(file_->hasKey("first", "a"), 0);
}

// ---- Lines ----

TEST_F(IniFileTest, ParsesHeadersKeysCommentsAndSkipsMalformedLines) {
    // A key before the first header is dropped. A header's name loses its outer blanks and the
    // text after "]". A ";" starts a comment only at the start of a line, after blanks, and a line
    // splits at its first "=". One outer pair of quotes is removed, so "a"b" in quotes gives a"b,
    // while a lone quote stays. Empty and unclosed headers leave the current section open, which
    // is why "after" lands in "Alpha Beta".
    ASSERT_EQ(loadBytes("orphan=dropped\n"
                        "; comment = not a key\n"
                        "  [ Alpha Beta ]  trailing text\n"
                        "Key = value ; not a comment = still value \n"
                        "no equals sign\n"
                        "=starts with equals\n"
                        "empty=\n"
                        "blank=  \t\n"
                        "quoted=\"  kept  \"\n"
                        "inner=\"a\"b\"\n"
                        "lone=\"\n"
                        "nothing=\"\"\n"
                        "[]\n"
                        "[   ]\n"
                        "[unclosed\n"
                        "after=skipped headers\n"
                        "\t;indented comment\n"
                        "[second]\n"
                        "x=1\n"),
              0);
    EXPECT_EQ(
        dump(*file_),
        "[Alpha Beta]Key=value ; not a comment = still value;quoted=  kept  ;inner=a\"b;lone=\";nothing=;"
        "after=skipped headers;[second]x=1;");
    // A bare empty or blank value drops the key, while a quoted empty one keeps it with an empty
    // value.
    EXPECT_EQ(file_->hasKey("alpha beta", "empty"), 0);
    EXPECT_EQ(file_->hasKey("alpha beta", "blank"), 0);
    EXPECT_EQ(file_->hasKey("alpha beta", "nothing"), 1);
}

TEST_F(IniFileTest, RepeatedSectionsMergeAndRepeatedKeysReplace) {
    ASSERT_EQ(loadBytes("[A]\nK=1\nother=o\n[B]\nb=2\n[a]\nk=2\nnew=n\n"), 0);
    // The first spelling and the first position win, the last value wins: "k=2" under "[a]"
    // changes K in place within "[A]", and "new" is added at that section's end, ahead of "[B]".
    EXPECT_EQ(dump(*file_), "[A]K=2;other=o;new=n;[B]b=2;");
}

TEST_F(IniFileTest, NulByteEndsALine) {
    // The explicit length 16 carries the NUL into the file; without it the text would stop after
    // "k=ab", at 8 bytes. The NUL then splits that line, so "c=d" becomes an entry of its own.
    ASSERT_EQ(loadBytes(std::string("[s]\nk=ab\0c=d\nz=9", 16)), 0);
    EXPECT_EQ(dump(*file_), "[s]k=ab;c=d;z=9;");
}

struct LongLineCase {
    // Length of the whole "k=..." line without its line end; the value is two characters shorter.
    size_t length;
    const char* lineEnd;
};

class IniLongLines : public IniFileTest, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(IniLongLines, AreReadWholeWithEveryLineEnd) {
    const LongLineCase c = GetParam();
    const std::string eol = c.lineEnd;
    const std::string longValue(c.length - 2, 'v');
    // The short key after the long line shows that reading resumes at the right place, the doubled
    // line end adds an empty line, and the last long line ends with the file instead of a line
    // end.
    ASSERT_EQ(loadBytes("[s]" + eol + "k=" + longValue + eol + "j=end" + eol + eol + "[t]" + eol +
                        "m=" + longValue),
              0);
    EXPECT_EQ(value("s", "k"), longValue);
    EXPECT_EQ(value("s", "j"), "end");
    EXPECT_EQ(value("t", "m"), longValue);
}

INSTANTIATE_TEST_SUITE_P(Lengths, IniLongLines,
                         ::testing::Values(LongLineCase{255, "\n"}, LongLineCase{256, "\r\n"},
                                           LongLineCase{511, "\r"}, LongLineCase{1023, "\n"},
                                           LongLineCase{1023, "\r\n"}, LongLineCase{1023, "\r"},
                                           LongLineCase{2083, "\r\n"}, LongLineCase{2084, "\n"},
                                           LongLineCase{2085, "\r"}, LongLineCase{100000, "\n"},
                                           LongLineCase{100000, "\r\n"}, LongLineCase{100000, "\r"}));

// ---- Continuation keys ----

struct ContinuationCase {
    const char* name;
    std::string lines;
    std::string entries;
};

class IniContinuation : public IniFileTest, public ::testing::WithParamInterface<ContinuationCase> {};

// A key made of a base, blanks, "Line" and digits is one part of a longer value. Number 1 opens a
// run, and the parts that follow it are appended and stored under the base of the first.
TEST_P(IniContinuation, JoinsRunsStartingAtLineOne) {
    ASSERT_EQ(loadBytes("[s]\n" + GetParam().lines), 0);
    EXPECT_EQ(dump(*file_), "[s]" + GetParam().entries);
}

// After the opening part, neither the number nor the base has to fit: "d Line1=a", "d Line9=b", "x
// Line3=c" give "d=abc". A key that is no part ends the run, so a later "d Line2" keeps its
// written name, and another Line1 starts a new run. Repeated keys are settled before joining,
// hence "aB" and not "abB". Only the first marker in a key is examined: in "a Line1 Line1" it is
// not followed by digits alone, so the key stays as written.
INSTANTIATE_TEST_SUITE_P(
    Runs, IniContinuation,
    ::testing::Values(
        ContinuationCase{"ThreeParts", "d Line1=ab\nd Line2=cd\nd Line3=ef\n", "d=abcdef;"},
        ContinuationCase{"QuotedBlankKept", "d Line1=\"ab \"\nd Line2=cd\n", "d=ab cd;"},
        ContinuationCase{"NoFirstLine", "d Line2=x\n", "d Line2=x;"},
        ContinuationCase{"TwoRuns", "d Line1=a\nd Line2=b\ne Line1=c\ne Line2=d\n", "d=ab;e=cd;"},
        ContinuationCase{"RepeatedPartReplacesBeforeJoining", "d Line1=a\nd Line2=b\nd Line2=B\n", "d=aB;"},
        ContinuationCase{"AnyOrderGapsAndBases", "d Line1=a\nd Line9=b\nx Line3=c\nz=after\n",
                         "d=abc;z=after;"},
        ContinuationCase{"LeadingZeros", "d Line0001=a\nd Line002=b\n", "d=ab;"},
        ContinuationCase{"RunEndsAtOtherKey", "d Line1=a\nmid=m\nd Line2=b\n", "d=a;mid=m;d Line2=b;"},
        ContinuationCase{"NotDigitsAfterMarker", "d Line1=a\nd Line2x=b\nd Line=c\n",
                         "d=a;d Line2x=b;d Line=c;"},
        ContinuationCase{"MarkerCaseCounts", "d line1=a\nd line2=b\n", "d line1=a;d line2=b;"},
        ContinuationCase{"NumberTooLarge", "d Line1=a\nd Line99999999999999999999=b\n",
                         "d=a;d Line99999999999999999999=b;"},
        ContinuationCase{"FirstMarkerDecides", "a Line1 Line1=x\nb Line2=y\n", "a Line1 Line1=x;b Line2=y;"},
        ContinuationCase{"OnlyOnePart", "d Line1=alone\n", "d=alone;"},
        ContinuationCase{"BlanksBeforeMarkerLeaveTheBase", "K  Line1=c\nK \t Line2=d\n", "K=cd;"},
        ContinuationCase{"BlankBaseLeftAsWritten", " Line1=a\n Line2=b\n", "Line1=a;Line2=b;"}),
    [](const ::testing::TestParamInfo<ContinuationCase>& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, LongBaseIsJoinedAndFirstOfTwoEqualKeysWins) {
    const std::string base(300, 'b');
    // Joining can leave two entries named "d", since "d Line1" takes its base name after repeated
    // keys were merged. The lookup returns the earlier one, "plain".
    ASSERT_EQ(loadBytes("[s]\nd=plain\n" + base + " Line1=x\n" + base + " Line2=y\nd Line1=joined\n"), 0);
    EXPECT_EQ(value("s", base.c_str()), "xy");
    EXPECT_EQ(value("s", "d"), "plain");
}

// ---- Lookups and booleans ----

TEST_F(IniFileTest, LookupsIgnoreCaseAndOuterBlanks) {
    ASSERT_EQ(loadBytes("[Features]\nValue=1\n[Other]\nValue=2\n"), 0);
    EXPECT_EQ(value("features", "VALUE"), "1");
    EXPECT_EQ(value("  OTHER  ", " value "), "2");
    EXPECT_EQ(value("Features", "Value"), "1");  // the section found last is not the only one
    // A name must match in full; a leading part of it does not count.
    EXPECT_EQ(value("Feature", "Value"), "<absent>");
    EXPECT_EQ(value("Features", "Val"), "<absent>");
    const char* text = "untouched";
    EXPECT_EQ(file_->lookup("missing", "Value", &text), 0);
    // A miss sets the caller's pointer to null rather than leaving the earlier text in it.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(file_->lookup(nullptr, "Value", &text), 0);
    EXPECT_EQ(file_->hasKey("other", nullptr), 0);
}

// Lookups find what the reader kept: joined keys under their base name, the value a
// repeated key set last, the sections of a file of many keys.
TEST_F(IniFileTest, LookupsFindJoinedRepeatedAndManyKeys) {
    // Keys run from Key0 to Key4999, so Key5000 is the nearest name that must be missed. One row
    // opens "[big]" again after another section, to show that KEY0 still replaces the first of the
    // 5000 entries.
    std::string many = "[big]\n";
    for (int k = 0; k < 5000; ++k) {
        many += "Key" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    }
    const struct {
        std::string text;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"[s]\nd Line1=alone\n", "s", "D", "alone"},
        {"[s]\nd Line1=alone\n", "s", "d Line1", "<absent>"},
        {"[s]\nd Line1=a\nd Line2=b\nd=late\n", "s", "d", "ab"},
        {"[s]\nK  Line1=c\n", "s", "K", "c"},
        {"[s]\nK  Line1=c\n", "s", "K ", "c"},
        {"[s]\n@=x\n@  Line1=c\n", "s", "@", "x"},
        {"[s]\n@=x\n@  Line1=c\n", "s", "@ ", "x"},
        {"[s]\nk=1\n[t]\nk=2\n[S]\nK=3\n", "s", "k", "3"},
        {"[s]\nk=1\n[t]\nk=2\n[S]\nK=3\n", "T", "k", "2"},
        {"[s]\nk\t=\t1\n[ s\v]\n", " S ", "\fK", "1"},
        {many + "[tail]\nx=1\n", "big", "key4999", "4999"},
        {many + "[tail]\nx=1\n", "BIG", "Key5000", "<absent>"},
        {many + "[tail]\nx=1\n[big]\nKEY0=again\n", "big", "Key0", "again"},
    };
    // The rows share one IniFile, so each load must also clear what the row before left behind.
    for (const auto& c : cases) {
        ASSERT_EQ(loadBytes(c.text), 0);
        // The text is cut to 60 characters to keep a failure in the rows with 5000 keys readable.
        EXPECT_EQ(value(c.section, c.key), c.expected) << c.text.substr(0, 60) << " / " << c.key;
    }
}

struct BooleanCase {
    const char* value;  // null: no key line
    // 1 when a boolean was read, 0 when the key is absent or its value blank, -5024 when there is
    // a value that is neither word.
    int result;
    int out;  // -1: left untouched
};

class IniBoolean : public IniFileTest, public ::testing::WithParamInterface<BooleanCase> {};

TEST_P(IniBoolean, ReadsTrueFalseOrRefuses) {
    const BooleanCase c = GetParam();
    ASSERT_EQ(
        loadBytes(std::string("[s]\n") + (c.value != nullptr ? std::string("b=") + c.value + "\n" : "")), 0);
    // Neither 0 nor 1, so a write by getBoolean() shows even when it stores false.
    int out = -1;
    EXPECT_EQ(file_->getBoolean("s", "b", &out), c.result);
    EXPECT_EQ(out, c.out);
}

// Quotes are removed first and blanks ignored after, so a quoted " true " still counts. Text after
// ";" belongs to the value, which makes "True ; note" an error, and the word must match whole:
// "Tru" and "Truer" are refused.
INSTANTIATE_TEST_SUITE_P(Values, IniBoolean,
                         ::testing::Values(BooleanCase{"True", 1, 1}, BooleanCase{"true", 1, 1},
                                           BooleanCase{"TRUE", 1, 1}, BooleanCase{"\"True\"", 1, 1},
                                           BooleanCase{"\" true \"", 1, 1}, BooleanCase{"False", 1, 0},
                                           BooleanCase{"fAlSe", 1, 0}, BooleanCase{"\"\"", 0, -1},
                                           BooleanCase{"\"  \"", 0, -1}, BooleanCase{nullptr, 0, -1},
                                           BooleanCase{"True ; note", -5024, -1}, BooleanCase{"1", -5024, -1},
                                           BooleanCase{"yes", -5024, -1}, BooleanCase{"Tru", -5024, -1},
                                           BooleanCase{"Truer", -5024, -1}));

// The pair "_" and "a" fixes the direction of the case folding: "_" (0x5F) lies above "A" (0x41)
// but below "a" (0x61), so the result 1 needs upper case. Inner blanks do count: in "a b" against
// "a  b" the third characters are "B" and a space, giving 1.
TEST(IniCompareNoCase, OrdersUpperCasedCharactersAndIgnoresOuterBlanks) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {{"Value", "value", 0}, {"Value", " VALUE \t", 0},
                 {"abc", "abd", -1},    {"abd", "ABC", 1},
                 {"ab", "abc", -1},     {"abc", "ab", 1},
                 {"ab", "ab  ", 0},     {"", "  ", 0},
                 {"a b", "a  b", 1},    {"[", "{", -1},
                 {"_", "a", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(IniFile::compareNoCase(c.a, c.b), c.result) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(IniCompareNoCase, IgnoresOnlyAsciiCaseWhateverTheLocale) {
    // Single-byte Turkish locales upper-case "i" to a dotted capital I, UTF-8 ones leave
    // it alone; either way "i" and "I" must still match, and other bytes must not.
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because later setlocale() calls may overwrite the string it returned.
    const std::string previous = current != nullptr ? current : "C";
    int tested = 0;
    for (const char* locale : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "tr_TR"}) {
        // A null result means the locale is not installed; the current one is then unchanged and
        // needs no restoring.
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            continue;
        }
        ++tested;
        const int sameName = IniFile::compareNoCase("qvamporaBrindle", "QVAMPORABRINDLE");
        const int mixed = IniFile::compareNoCase("internal_x", " INTERNAL_X ");
        const int dottedCapital = IniFile::compareNoCase("i", "\xDD");
        // The locale belongs to the whole process, so it is put back before the checks, and the
        // comparisons are stored first. A failure is then reported under the earlier locale, and
        // later tests do not inherit the Turkish one.
        std::setlocale(LC_ALL, previous.c_str());
        EXPECT_EQ(sameName, 0) << locale;
        EXPECT_EQ(mixed, 0) << locale;
        EXPECT_NE(dottedCapital, 0) << locale;
    }
    // With no locale tried, the loop checked nothing, so the test reports a skip instead of a
    // pass.
    if (tested == 0) {
        GTEST_SKIP() << "no Turkish locale on this machine";
    }
}

TEST(IniFileLifecycle, DestroyingNothingIsAllowed) {
    // Called directly because unique_ptr does not run its deleter on a null pointer, so the
    // fixture would not reach this case. Returning normally is the whole check.
    IniFile::destroy(nullptr);
}

}  // namespace
