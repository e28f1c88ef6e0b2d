#include "koivi/gxErrorsParser.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/json_report.h"
#include "support/qvapal_codes.h"
#include "tests/files/fixture_files.h"
#include "tests/support/report_text.h"

namespace {

namespace json = qverr::json;

std::string debugText(const qverr::Status& status, const char* key = "debug") {
    return qvtest::reportText(json::findMember(json::findMember(status.report, "qvxlator_debug"), key));
}

int32_t reportInt(const qverr::Status& status, const char* object, const char* key) {
    const char* holder = object != nullptr ? json::findMember(status.report, object) : status.report;
    return json::getInt32(json::findMember(holder, key), -999);
}

const std::string kHeader = "<?xml version=\"1.0\"?>\n<qvdocument>\n";

std::string explanationFile(const std::string& body) {
    return kHeader + body + "</qvdocument>\n";
}

std::string definition(const std::string& code, const std::string& text) {
    return "<qverror code=\"" + code + "\">\n" + text + "\n</qverror>\n";
}

void* testAllocator(void* pointer, size_t size, void*, qverr::Status*) {
    if (size == 0) {
        std::free(pointer);
        return nullptr;
    }
    return std::realloc(pointer, size);
}

constexpr int32_t kCode = static_cast<int32_t>(0xBFFA917F);

// ---- One file ----

struct FileCase {
    const char* name;
    std::string content;
    int32_t code;
    std::string text;
    int32_t status;
    const char* debug;  // the report's debug text, when the status holds an error
};

class ExplanationFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ExplanationFile, GivesTheFirstDefinitionOfTheCode) {
    const FileCase& c = GetParam();
    qvtest::FixtureDir dir;
    const std::string path = dir.write("codes.txt", c.content);
    qvhtl::BasicString text;
    qverr::Status status;
    text.assign("stale", status);
    gxErrorsParser::readExplanationFile(path.c_str(), c.code, text, status);
    EXPECT_EQ(std::string(text.c_str(), text.length()), c.text);
    EXPECT_EQ(status.code, c.status);
    if (c.status < 0) {
        EXPECT_EQ(debugText(status), c.debug);
        EXPECT_EQ(qvtest::reportText(json::findMember(status.report, "component")), "gxerrorsparser");
        EXPECT_EQ(qvtest::reportText(json::findMember(status.report, "file")),
                  "qvxlatorlua/includes/qvxlator/gxErrorsParser");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ExplanationFile,
    ::testing::Values(
        FileCase{"Hexadecimal", explanationFile(definition("0xBFFA917F", "The text.")), kCode, "The text.", 0,
                 ""},
        FileCase{"NegativeDecimal", explanationFile(definition("-1074097793", "Same code.")), kCode,
                 "Same code.", 0, ""},
        FileCase{"Octal", explanationFile(definition("010", "eight")), 8, "eight", 0, ""},
        FileCase{"PositiveSign", explanationFile(definition("+12", "twelve")), 12, "twelve", 0, ""},
        FileCase{"HeaderInCapitals",
                 "<?XML VERSION=\"1.0\" encoding=\"x\">\n<QVDOCUMENT>\n" + definition("1", "one") +
                     "</qvdocument>\n",
                 1, "one", 0, ""},
        FileCase{"WrongFirstLine", "<?xml version=\"2.0\"?>\n<qvdocument>\n" + definition("1", "one"), 1, "",
                 0, ""},
        FileCase{"WrongSecondLine", "<?xml version=\"1.0\"?>\n<document>\n" + definition("1", "one"), 1, "",
                 0, ""},
        FileCase{"NoThirdLine", kHeader, 1, "", 0, ""},
        FileCase{"TwoBodyLinesCrLf",
                 kHeader + "<qverror code=\"5\">\r\n  first\r\nsecond\r\n\r\n</qverror>\r\n</qvdocument>\r\n",
                 5, "  first\r\nsecond", 0, ""},
        FileCase{"FirstOfTwoDefinitionsWins",
                 explanationFile(definition("7", "first") + definition("0x7", "second")), 7, "first", 0, ""},
        FileCase{"OtherCodesPassedOver", explanationFile(definition("1", "one") + definition("2", "two")), 2,
                 "two", 0, ""},
        FileCase{"EmptyBody",
                 explanationFile("<qverror code=\"3\">\n</qverror>\n" + definition("3", "later")), 3, "", 0,
                 ""},
        FileCase{"CommentSkipped",
                 explanationFile("<qvcomment>\n" + definition("4", "commented") + "</qvcomment>\n" +
                                 definition("4", "real")),
                 4, "real", 0, ""},
        FileCase{"DocumentEndStopsReading",
                 explanationFile(definition("1", "one")) + definition("9", "after"), 9, "", 0, ""},
        FileCase{"LongBodyLineKeptWhole", explanationFile(definition("6", std::string(3000, 'x'))), 6,
                 std::string(3000, 'x'), 0, ""},
        FileCase{"EndTagInsideBodyOnlyAtLineStart", explanationFile(definition("8", "text </qverror> more")),
                 8, "text </qverror> more", 0, ""},
        FileCase{"NoNumber", explanationFile("<qverror code=\"abc\">\nx\n</qverror>\n"), 1, "",
                 qvapalerr_resourceNotFound, "Could not successfully read the status data!"},
        FileCase{"EndsInsideDefinition", kHeader + "<qverror code=\"1\">\nnever closed\n", 1, "",
                 qvapalerr_resourceNotFound,
                 "Bad explanation file. Could not find the end of the status code definition !"},
        FileCase{"ZeroByteLine", explanationFile(std::string("\0bad\n", 5) + definition("1", "one")), 1, "",
                 qvapalerr_resourceNotFound, "Bad explanation file. Unidentified section heading !"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ExplanationFileHeader, CapitalsMatchWhateverTheLocale) {
    // Turkish locales do not pair "I" with "i"; the markers are plain ASCII all the same.
    qvtest::FixtureDir dir;
    const std::string path =
        dir.write("codes.txt", "<?XML VERSION=\"1.0\"?>\n<QVDOCUMENT>\n<QVCOMMENT>\n</QVCOMMENT>\n" +
                                   definition("1", "one") + "</QVDOCUMENT>\n");
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    int tested = 0;
    for (const char* locale : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "tr_TR"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            continue;
        }
        ++tested;
        qvhtl::BasicString text;
        qverr::Status status;
        gxErrorsParser::readExplanationFile(path.c_str(), 1, text, status);
        std::setlocale(LC_ALL, previous.c_str());
        EXPECT_EQ(std::string(text.c_str(), text.length()), "one") << locale;
        EXPECT_EQ(status.code, 0) << locale;
    }
    if (tested == 0) {
        GTEST_SKIP() << "no Turkish locale on this machine";
    }
}

TEST(ExplanationFileErrors, ReportTheConversionCountAndThePath) {
    qvtest::FixtureDir dir;
    const std::string atEnd = dir.write("end.txt", explanationFile("<qverror code=\"\n</qverror>\n"));
    qvhtl::BasicString text;
    qverr::Status status;
    gxErrorsParser::readExplanationFile(atEnd.c_str(), 1, text, status);
    EXPECT_EQ(reportInt(status, "qvxlator_debug", "sscanf"), -1);
    EXPECT_EQ(reportInt(status, nullptr, "line"), 176);

    qverr::Status missing;
    gxErrorsParser::readExplanationFile(dir.at("absent.txt").c_str(), 1, text, missing);
    EXPECT_EQ(missing.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(debugText(missing), "Could not open status explanations file");
    EXPECT_EQ(debugText(missing, "path"), dir.at("absent.txt"));
    EXPECT_EQ(reportInt(missing, nullptr, "line"), 148);

    qverr::Status held;
    held.code = -1;
    text.assign("stale", status);
    gxErrorsParser::readExplanationFile(atEnd.c_str(), 1, text, held);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(held.report, nullptr);
}

// ---- One folder ----

TEST(ExplanationFolder, ReadsOnlyRegularTxtAndErrFiles) {
    qvtest::FixtureDir dir;
    dir.write("a.TXT", explanationFile(definition("1", "capital extension")));
    dir.write("b.xml", explanationFile(definition("1", "other extension")));
    dir.write("c", explanationFile(definition("1", "no extension")));
    dir.write("d.txt.bak", explanationFile(definition("1", "last extension counts")));
    dir.makeDir("e.txt");
    dir.write("f.txt", "not an explanation file\n" + definition("1", "no header"));
    qvhtl::BasicString text;
    qverr::Status status;
    gxErrorsParser::searchExplanationDirectory(dir.path().c_str(), 1, text, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(text.empty());

    dir.write("g.err", explanationFile(definition("1", "from err")));
    gxErrorsParser::searchExplanationDirectory(dir.path().c_str(), 1, text, status);
    EXPECT_STREQ(text.c_str(), "from err");
    ::symlink("g.err", dir.at("h.txt").c_str());
    gxErrorsParser::searchExplanationDirectory(dir.path().c_str(), 1, text, status);
    EXPECT_STREQ(text.c_str(), "from err");
}

TEST(ExplanationFolder, DanglingLinkEndsTheSearch) {
    qvtest::FixtureDir dir;
    ASSERT_EQ(::symlink("nowhere", dir.at("broken.txt").c_str()), 0);
    qvhtl::BasicString text;
    qverr::Status status;
    gxErrorsParser::searchExplanationDirectory(dir.path().c_str(), 1, text, status);
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(debugText(status, "qvxlator"), "get file info failed");
    EXPECT_EQ(debugText(status, "path"), dir.path());
    EXPECT_EQ(reportInt(status, "internal_error", "code"), 2);
    EXPECT_EQ(reportInt(status, nullptr, "line"), 96);
}

TEST(ExplanationFolder, UnopenableFoldersReportTheirErrorNumber) {
    qvtest::FixtureDir dir;
    const std::string longPath = "/" + std::string(4095, 'd');
    struct Case {
        std::string folder;
        int32_t error;
    } cases[] = {{dir.at("absent"), 2}, {"", 22}, {longPath, 36}, {dir.write("file.txt", "x"), 2}};
    for (const Case& c : cases) {
        qvhtl::BasicString text;
        qverr::Status status;
        gxErrorsParser::searchExplanationDirectory(c.folder.c_str(), 1, text, status);
        EXPECT_EQ(status.code, qvapalerr_resourceNotFound) << c.folder.substr(0, 40);
        EXPECT_EQ(debugText(status), "open dir failed");
        EXPECT_EQ(debugText(status, "path"), c.folder);
        EXPECT_EQ(reportInt(status, "internal_error", "code"), c.error);
        EXPECT_EQ(reportInt(status, nullptr, "line"), 63);
    }
}

TEST(ExplanationFolder, UnreadableFileMatchesThePrivileges) {
    qvtest::FixtureDir dir;
    const std::string file = dir.write("locked.txt", explanationFile(definition("1", "granted")));
    const bool readable = qvtest::stillReadableWithoutPermission(file);
    qvhtl::BasicString text;
    qverr::Status status;
    gxErrorsParser::searchExplanationDirectory(dir.path().c_str(), 1, text, status);
    if (readable) {
        EXPECT_STREQ(text.c_str(), "granted");
        EXPECT_EQ(status.code, 0);
    } else {
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(debugText(status), "Could not open status explanations file");
    }
}

// ---- Languages and the default translator ----

TEST(LanguageName, NamesTheSixLanguages) {
    const char* names[] = {"English", "French", "German", "Japanese", "Korean", "ChineseS"};
    for (int32_t i = 0; i < 6; ++i) {
        qverr::Status status;
        EXPECT_STREQ(qvxlator::languageName(i, status), names[i]);
        EXPECT_EQ(status.code, 0);
    }
    for (int32_t bad : {-1, 6, 255}) {
        qverr::Status status;
        EXPECT_STREQ(qvxlator::languageName(bad, status), "");
        EXPECT_EQ(status.code, qvapalerr_invalidParameter);
        EXPECT_EQ(debugText(status, "gxerrorsparser"), "invalid language");
        EXPECT_EQ(reportInt(status, "qvxlator_debug", "lang"), bad);
    }
}

class DefaultTranslator : public ::testing::Test {
  protected:
    std::string describe(uint32_t word, qverr::Status& status, int32_t code = kCode) {
        char* text =
            qvxlator::describeFromErrorsFolder(errors_.c_str(), code, word, &testAllocator, nullptr, status);
        const std::string out = text != nullptr ? text : "<null>";
        testAllocator(text, 0, nullptr, nullptr);
        return out;
    }

    qvtest::FixtureDir dir_;
    std::string errors_ = dir_.makeDir("errors");
};

TEST_F(DefaultTranslator, FallsBackToEnglishAndToTheErrorsFolder) {
    dir_.write("errors/English/codes.txt", explanationFile(definition("0xBFFA917F", "english")));
    dir_.write("errors/German/codes.err", explanationFile(definition("0xBFFA917F", "deutsch")));
    dir_.write("errors/root.txt", explanationFile(definition("-1074097792", "root only")));
    dir_.makeDir("errors/French");
    struct Case {
        uint32_t word;
        int32_t code;
        const char* text;
    } cases[] = {
        {0, kCode, "english"},     {2, kCode, "deutsch"},
        {0x302, kCode, "deutsch"},  // bits above the language are not the language
        {1, kCode, "english"},      // French folder without the code
        {3, kCode, "english"},      // no Japanese folder
        {6, kCode, "english"},      // beyond the languages
        {0xFF, kCode, "english"},  {1, kCode + 1, "root only"},
    };
    for (const Case& c : cases) {
        qverr::Status status;
        EXPECT_EQ(describe(c.word, status, c.code), c.text) << "word " << c.word;
        EXPECT_EQ(status.code, 0);
    }
}

TEST_F(DefaultTranslator, WithoutTheLanguageAndEnglishFoldersItFails) {
    dir_.write("errors/root.txt", explanationFile(definition("0xBFFA917F", "root")));
    qverr::Status status;
    EXPECT_EQ(describe(1, status), "<null>");
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(debugText(status), "open dir failed");
    EXPECT_EQ(debugText(status, "path"), errors_ + "/English");
}

TEST_F(DefaultTranslator, CodeExplainedNowhereIsReported) {
    dir_.write("errors/English/codes.txt", explanationFile(definition("1", "one")));
    qverr::Status status;
    EXPECT_EQ(describe(0x501, status), "<null>");
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(debugText(status, "qvxlator_defaultTranslator"), "couldn't find description for code");
    EXPECT_EQ(reportInt(status, "qvxlator_debug", "code"), kCode);
    EXPECT_EQ(reportInt(status, "qvxlator_debug", "lang"), 0);
    EXPECT_EQ(reportInt(status, "qvxlator_debug", "ade"), 5);
    EXPECT_EQ(reportInt(status, nullptr, "line"), 95);
}

TEST_F(DefaultTranslator, BrokenLanguageFileFallsBackButBrokenEnglishFileFails) {
    dir_.write("errors/French/bad.txt", kHeader + "<qverror code=\"x\">\n");
    dir_.write("errors/English/codes.txt", explanationFile(definition("0xBFFA917F", "english")));
    qverr::Status status;
    EXPECT_EQ(describe(1, status), "english");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.report, nullptr);

    dir_.write("errors/English/codes.txt", kHeader + "<qverror code=\"0xBFFA917F\">\nunfinished\n");
    EXPECT_EQ(describe(0, status), "<null>");
    EXPECT_EQ(debugText(status),
              "Bad explanation file. Could not find the end of the status code definition !");
}

TEST_F(DefaultTranslator, StatusHoldingAnErrorOrNoAllocatorGivesNull) {
    dir_.write("errors/English/codes.txt", explanationFile(definition("0xBFFA917F", "english")));
    qverr::Status held;
    held.code = -9;
    EXPECT_EQ(describe(0, held), "<null>");
    EXPECT_EQ(held.code, -9);
    qverr::Status status;
    EXPECT_EQ(qvxlator::describeFromErrorsFolder(errors_.c_str(), kCode, 0, nullptr, nullptr, status),
              nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
}

}  // namespace
