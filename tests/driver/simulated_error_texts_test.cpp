// How a simulated instrument describes the errors it raises, through the public library:
// error_message and the first sentence of GetError give the driver's explanation text of the
// code, in the language the session's DriverSetup names where the explanations hold it there;
// a file import from a folder is a read failure naming the folder; and a call that fails by an
// exception inside the instrument records what it answers, saying what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/simulated_plugin.h"

namespace {

const qvtest::SimulatedPlugin& pal() {
    static const qvtest::SimulatedPlugin copy("pal");
    return copy;
}

// "Language:xx" in the DriverSetup, or none for "".
ViSession open(const std::string& language) {
    pal();
    const std::string options =
        "Simulate=1,DriverSetup=Model:K411" + (language.empty() ? std::string() : ";Language:" + language);
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, options.c_str(), &vi), 0) << options;
    return vi;
}

using qvtest::takeStoredError;

// The explanation list the driver's explanation files are made from: code -> English, French,
// German, Japanese ("~" where it has no text in a language).
std::map<uint32_t, std::vector<std::string>> explanations() {
    std::map<uint32_t, std::vector<std::string>> out;
    std::ifstream file(QV_EXPLANATIONS_LIST);
    EXPECT_TRUE(file.is_open()) << QV_EXPLANATIONS_LIST;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> columns;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) {
            columns.push_back(cell);
        }
        if (columns.size() == 6) {
            const uint32_t code = static_cast<uint32_t>(std::stoll(columns[0], nullptr, 0));
            out[code] = {columns[2], columns[3], columns[4], columns[5]};
        }
    }
    return out;
}

// What the explanations say for `code` in language `column` (0 English ... 3 Japanese), English
// where they hold nothing in that language.
std::string explanation(uint32_t code, size_t column) {
    static const std::map<uint32_t, std::vector<std::string>> list = explanations();
    const auto found = list.find(code);
    if (found == list.end()) {
        ADD_FAILURE() << std::hex << code << " is not in the explanation list";
        return std::string();
    }
    const std::string& text = found->second[column];
    return text == "~" ? found->second[0] : text;
}

// Every code the simulated instrument raises.
const uint32_t kRaised[] = {
    0xBFFA0000u, 0xBFFA0003u, 0xBFFA0004u, 0xBFFA000Cu, 0xBFFA000Du, 0xBFFA0010u, 0xBFFA0011u, 0xBFFA0012u,
    0xBFFA0015u, 0xBFFA0020u, 0xBFFA003Du, 0xBFFA003Eu, 0xBFFA004Cu, 0xBFFA0050u, 0xBFFA0051u, 0xBFFA0056u,
    0xBFFA0058u, 0xBFFA1190u, 0xBFFA4000u, 0xBFFA4085u, 0xBFFA4086u, 0xBFFA40F6u, 0xBFFA87B0u, 0xBFFA87B2u,
    0xBFFA87B4u, 0xBFFA87B5u, 0xBFFA87B6u, 0xBFFA87B7u, 0xBFFA9193u,
};

struct LanguageCase {
    const char* tag;  // the DriverSetup's Language, "" for none
    size_t column;    // its column in the explanation list
};

const LanguageCase kLanguages[] = {{"", 0}, {"en", 0}, {"fr", 1}, {"de", 2}, {"jp", 3}, {"FR", 1}, {"ko", 0}};

TEST(SimulatedErrorTexts, ErrorMessageGivesTheExplanationInTheSessionsLanguage) {
    for (const LanguageCase& language : kLanguages) {
        SCOPED_TRACE(std::string("Language '") + language.tag + "'");
        const ViSession vi = open(language.tag);
        for (const uint32_t code : kRaised) {
            char text[256] = "untouched";
            EXPECT_EQ(qvAmpora_error_message(vi, static_cast<ViStatus>(code), text), 0);
            EXPECT_EQ(std::string(text), explanation(code, language.column)) << std::hex << code;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    }
}

// GetError begins with the same text, then the instrument's own sentences.
TEST(SimulatedErrorTexts, GetErrorBeginsWithTheExplanationInTheSessionsLanguage) {
    const std::vector<ViInt8> garbage{'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'c', 'k'};
    for (const LanguageCase& language : kLanguages) {
        SCOPED_TRACE(std::string("Language '") + language.tag + "'");
        const ViSession vi = open(language.tag);
        struct Row {
            const char* what;
            std::function<ViStatus()> fails;
        };
        const Row rows[] = {
            {"a corrupted block",
             [&] {
                 return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(garbage.size()),
                                                                    garbage.data());
             }},
            {"a level out of range", [&] { return qvAmpora_ConfigureVoltageLevel(vi, "0", 100.0); }},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            const ViStatus answered = row.fails();
            EXPECT_LT(answered, 0);
            const qvtest::StoredError stored = takeStoredError(vi);
            EXPECT_EQ(stored.code, answered);
            const std::string first = explanation(static_cast<uint32_t>(answered), language.column);
            EXPECT_EQ(stored.text.substr(0, first.size() + 2), first + "\n\n") << stored.text;
            EXPECT_GT(stored.text.size(), first.size() + 2) << "the instrument's own sentences are missing";
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    }
}

// A graphical-host close the instrument refuses ends the session all the same, and hands its
// failure back in the language the session spoke, though no session is left to ask by then.
TEST(SimulatedErrorTexts, ARefusedGraphicalHostCloseSpeaksTheSessionsLanguage) {
    constexpr uint32_t kRefused = 0xBFFA4000u;
    for (const LanguageCase& language : kLanguages) {
        SCOPED_TRACE(std::string("Language '") + language.tag + "'");
        const ViSession vi = open(language.tag);
        pal().injectFault("Dev1", nullptr, "Gx_close", static_cast<ViStatus>(kRefused));
        char handedBack[1024] = "";
        EXPECT_EQ(Gx_qvAmpora_close(vi, sizeof handedBack, handedBack), static_cast<ViStatus>(kRefused));
        const std::string first = explanation(kRefused, language.column);
        EXPECT_EQ(std::string(handedBack).substr(0, first.size() + 2), first + "\n\n") << handedBack;
        EXPECT_EQ(pal().sessionCountOf("Dev1"), 0);
    }
}

// A block copied as text between systems gains CR before every LF: the refusal says that, not
// that the block is of an unknown version.
TEST(SimulatedErrorTexts, ABlockWithCrLfLineEndsIsRefusedAsChangedSayingSo) {
    const ViSession vi = open("");
    ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    ASSERT_GT(size, 0);
    std::vector<ViInt8> block(static_cast<size_t>(size));
    ASSERT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    std::vector<ViInt8> copied;
    for (const ViInt8 byte : block) {
        if (byte == '\n') {
            copied.push_back('\r');
        }
        copied.push_back(byte);
    }
    EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(copied.size()), copied.data()),
              QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT);
    const std::string text = takeStoredError(vi).text;
    EXPECT_NE(text.find("its lines end in CR LF"), std::string::npos) << text;
    EXPECT_EQ(text.find("version"), std::string::npos) << text;
    // The block as exported still imports.
    EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

TEST(SimulatedErrorTexts, AFileImportFromAFolderIsAReadFailureNamingIt) {
    char folder[] = "/tmp/qvfolder.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const ViSession vi = open("");
    constexpr ViStatus kReadingFile = static_cast<ViStatus>(0xBFFA0003u);
    EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, folder), kReadingFile);
    const qvtest::StoredError stored = takeStoredError(vi);
    EXPECT_EQ(stored.code, kReadingFile);
    EXPECT_NE(stored.text.find(std::string("'") + folder + "'"), std::string::npos) << stored.text;
    EXPECT_EQ(qvAmpora_close(vi), 0);
    rmdir(folder);
}

// A failed read says why: the system's reason, or that there is no such file.
TEST(SimulatedErrorTexts, AFileImportThatCannotReadSaysWhy) {
    char folder[] = "/tmp/qvfolder.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string missing = std::string(folder) + "/none";
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {folder, std::string("could not be read from '") + folder + "': Is a directory."},
        {missing, "There is no file '" + missing + "'."},
    };
    const ViSession vi = open("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, c.path.c_str()),
                  static_cast<ViStatus>(0xBFFA0003u));
        const std::string text = takeStoredError(vi).text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    EXPECT_EQ(qvAmpora_close(vi), 0);
    rmdir(folder);
}

// A call that fails by an exception inside the instrument answers a code and records it, with a
// text that names the call and what failed.
TEST(SimulatedErrorTexts, ACallFailingByAnExceptionRecordsWhatItAnswers) {
    struct Row {
        const char* what;
        int32_t kind;
        ViStatus answers;
        const char* says;
    };
    const Row rows[] = {
        {"out of memory", SIMPLUGIN_THROW_OUT_OF_MEMORY, static_cast<ViStatus>(0xBFFA0056u),
         "ran out of memory in ConfigureVoltageLevel"},
        {"a standard exception", SIMPLUGIN_THROW_STANDARD, static_cast<ViStatus>(0xBFFA0000u),
         "failed unexpectedly in ConfigureVoltageLevel: a fault the test put into ConfigureVoltageLevel."},
        {"an exception of another kind", SIMPLUGIN_THROW_OTHER, static_cast<ViStatus>(0xBFFA0000u),
         "failed unexpectedly in ConfigureVoltageLevel: an exception of no standard kind."},
    };
    const auto throwInside = pal().fn<void (*)(const char*, int32_t)>("simplugin_ThrowInsideCall");
    ASSERT_NE(throwInside, nullptr);
    const ViSession vi = open("");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        throwInside("ConfigureVoltageLevel", row.kind);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), row.answers);
        const qvtest::StoredError stored = takeStoredError(vi);
        EXPECT_EQ(stored.code, row.answers);
        EXPECT_EQ(stored.text.find(explanation(static_cast<uint32_t>(row.answers), 0)), 0u) << stored.text;
        EXPECT_NE(stored.text.find(row.says), std::string::npos) << stored.text;
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0) << "only the next call fails";
    }
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

}  // namespace
