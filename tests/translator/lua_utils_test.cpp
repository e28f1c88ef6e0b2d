/*
 * Runs the functions of qvxlatorluautils from Lua chunks: path variables, language folders, text
 * conversion and the search for error explanations in XML files. The fixture opens the module in a
 * new state and puts TMPDIR back afterwards, because tests change it for the whole process. The
 * search tests write their own folders, and one removes a broken file halfway, so the order of its
 * statements matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "tests/files/fixture_files.h"
#include "tests/translator/lua_test_state.h"
#include "translator/lua_modules.h"

namespace {

// Has to be the directory the tested library resolves _qvShared32Dir to, since lookups are
// compared with it.
const std::string kShare = QV_TEST_SHARE_DIR;

class LuaUtils : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion inside open only leaves open, so TMPDIR is still recorded below for
        // TearDown, which gtest runs even then.
        state.open(&luaopen_qvxlatorluautils, "qvxlatorluautils");
        // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
        // returned.
        const char* tmp = std::getenv("TMPDIR");
        if (tmp != nullptr) {
            savedTmp_ = tmp;
            hadTmp_ = true;
        }
    }
    void TearDown() override {
        if (hadTmp_) {
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        } else {
            // A variable that was absent is removed again, not left behind as an empty one.
            unsetenv("TMPDIR");
        }
    }
    std::string run(const std::string& chunk) { return state.run(chunk); }

    luatest::State state;

  private:
    std::string savedTmp_;
    bool hadTmp_ = false;
};

TEST_F(LuaUtils, RegistersItsTableAsAGlobalAndAModule) {
    EXPECT_EQ(run("return package.loaded.qvxlatorluautils == qvxlatorluautils"), "true");
    // Counts every key of the table, so a function added to the module needs a new number here.
    EXPECT_EQ(run("local n = 0 for _ in pairs(qvxlatorluautils) do n = n + 1 end return n"), "7");
}

TEST_F(LuaUtils, LooksUpPathVariables) {
    // Without TMPDIR the lookup falls back to /tmp, which the first case expects.
    unsetenv("TMPDIR");
    // The second argument is the name, and its case matters: _QVSHAREDDIR gets the same answer as
    // an unknown name. Only a missing name raises an error.
    const luatest::Case cases[] = {
        {"return qvxlatorluautils.lookupVariable('x', '_tempDir')", "/tmp"},
        {"return qvxlatorluautils.lookupVariable('x', '_commonAppDataDir')", "/var/local/velmora"},
        {"return qvxlatorluautils.lookupVariable('x', '_multiarchlibdir')", "/usr/lib/x86_64-linux-gnu"},
        {"return qvxlatorluautils.lookupVariable('x', '_qvSharedDir') == "
         "qvxlatorluautils.lookupVariable('x', '_qvShared32Dir')",
         "true"},
        {"return qvxlatorluautils.lookupVariable('x', '_QVSHAREDDIR')", ""},
        {"return qvxlatorluautils.lookupVariable('x', 'unknown')", ""},
        {"return qvxlatorluautils.lookupVariable('x')", "ERROR: bad argument #2"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
    EXPECT_EQ(run("return qvxlatorluautils.lookupVariable('x', '_qvShared32Dir')"), kShare);
    // Changed after the module was opened, to show that the environment is read at each lookup.
    setenv("TMPDIR", "/somewhere/else", 1);
    EXPECT_EQ(run("return qvxlatorluautils.lookupVariable('x', '_tempDir')"), "/somewhere/else");
}

TEST_F(LuaUtils, ExpandsPathVariablesLeftToRight) {
    unsetenv("TMPDIR");
    // A variable runs from "$" to the next "/", which stays in the path: "x$_tempDir/y" becomes
    // "x/tmp/y". Without a closing slash the path is refused. The message shows the path as
    // expanded so far, so '$x/$y' is reported as "/$y", the unknown x being already replaced by
    // nothing.
    const luatest::Case cases[] = {
        {"return qvxlatorluautils.expandPath('n', '$_tempDir/a')", "/tmp/a"},
        {"return qvxlatorluautils.expandPath('n', 'x$_tempDir/y/$_commonAppDataDir/z')",
         "x/tmp/y//var/local/velmora/z"},
        {"return qvxlatorluautils.expandPath('n', '/no/variables')", "/no/variables"},
        {"return qvxlatorluautils.expandPath('n', '')", ""},
        {"return qvxlatorluautils.expandPath('n', 'a/$unknown/b')", "a//b"},
        {"return qvxlatorluautils.expandPath('n', 'a/$/b')", "a//b"},
        {"return qvxlatorluautils.expandPath(1, 2)", "2"},
        {"return qvxlatorluautils.expandPath('n', 'a/$_tempDir')", "ERROR: plugin dll path invalid"},
        {"return qvxlatorluautils.expandPath('n', 'a/$_tempDir')", "ERROR: \"dllPath\":\"a/$_tempDir\""},
        {"return qvxlatorluautils.expandPath('n', '$x/$y')", "ERROR: \"dllPath\":\"/$y\""},
        {"return qvxlatorluautils.expandPath('n')", "ERROR: bad argument #2"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
    EXPECT_EQ(run("return qvxlatorluautils.expandPath('n', '$_qvShared32Dir/errors')"), kShare + "/errors");
    // A value holding a "$" is taken as it is.
    setenv("TMPDIR", "/t/$_tempDir/", 1);
    // The scan goes on behind the inserted value; scanning the value again would find the same
    // variable without end.
    EXPECT_EQ(run("return qvxlatorluautils.expandPath('n', '$_tempDir/x')"), "/t/$_tempDir//x");
}

TEST_F(LuaUtils, NamesLanguageFoldersAndPassesTextsThrough) {
    // Valid languages run from 0 to 5. mbsToUtf8 accepts 99 and even nil as its first argument,
    // but the second must be a text or a number.
    const luatest::Case cases[] = {
        {"return qvxlatorluautils.convertLangToDir(0)", "English"},
        {"return qvxlatorluautils.convertLangToDir(3)", "Japanese"},
        {"return qvxlatorluautils.convertLangToDir(5)", "ChineseS"},
        {"return qvxlatorluautils.convertLangToDir(6)", "ERROR: invalid language"},
        {"return qvxlatorluautils.convertLangToDir(-1)", "ERROR: invalid language"},
        {"return qvxlatorluautils.convertLangToDir('a')", "ERROR: bad argument #1"},
        {"return qvxlatorluautils.mbsToUtf8(99, 'text')", "text"},
        {"return qvxlatorluautils.mbsToUtf8(nil, 12)", "12"},
        {"return qvxlatorluautils.mbsToUtf8(0, nil)", "ERROR: bad argument #2"},
    };
    luatest::expectCases(state, std::begin(cases), std::end(cases));
}

// The entries are inserted unescaped, so callers pass complete qverror elements.
std::string explanationFile(const std::string& codes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<qvdocument>\n" + codes + "</qvdocument>\n";
}

TEST_F(LuaUtils, FindsExplanationsInFolders) {
    qvtest::FixtureDir dir;
    dir.write("errors/English/a.err",
              explanationFile("<qverror code=\"0xBFFA0011\">\nNot supported.\n</qverror>\n"
                              "<qverror code=\"-52000\">\nMemory is full.\n</qverror>\n"));
    // Has the same code as the English file but another text, so the answer "J" shows which folder
    // was used.
    dir.write("errors/Japanese/a.txt", explanationFile("<qverror code=\"-52000\">\nJ\n</qverror>\n"));
    dir.write("errors/top.err", explanationFile("<qverror code=\"-5\">\nTop level.\n</qverror>\n"));
    // Only regular files count, whatever their names.
    dir.makeDir("errors/English/dir.err");
    // The searches that have to succeed while this file exists use language 3 and so do not reach
    // the English folder.
    dir.write("errors/English/broken.err", "<?xml version=\"1.0\">\n<qvdocument>\n<qverror code=\"x\">\n");
    const std::string errors = "'" + dir.at("errors") + "'";
    const std::string english = "'" + dir.at("errors/English") + "'";

    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromErrorsDir(" + errors + ", -52000, 3)"), "J");
    // The Japanese folder lacks -5, so the answer comes from top.err in the folder above it.
    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromErrorsDir(" + errors + ", -5, 3)"),
              "Top level.");
    // A code found nowhere gives nil, not an error.
    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromErrorsDir(" + errors + ", -6, 3)"), "nil");
    // Without the language folder the folder itself is not searched: an error.
    const std::string german = run("return qvxlatorluautils.findErrorDescriptionFromErrorsDir(" + errors + ", -5, 2)");
    EXPECT_NE(german.find("open dir failed"), std::string::npos) << german;
    EXPECT_NE(run("return qvxlatorluautils.findErrorDescriptionFromErrorsDir(" + errors + ", -5, 9)")
                  .find("invalid language"),
              std::string::npos);

    // Has to go before the English folder is searched, since one malformed file makes the whole
    // search fail.
    dir.remove("errors/English/broken.err");
    // Codes arrive negative or as their unsigned pattern.
    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromDir(" + english + ", 0xBFFA0011)"), "Not supported.");
    // 0xBFFA0011 is 3220832273; less 2^32 that is -1074135023, the same 32 bits as the code in the
    // file.
    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromDir(" + english + ", -1074135023)"),
              "Not supported.");
    // Despite its name, the function is given a folder here and searches the files in it.
    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromFile(" + english + ", -52000)"),
              "Memory is full.");
    EXPECT_EQ(run("return qvxlatorluautils.findErrorDescriptionFromDir(" + english + ", 1)"), "nil");
    const std::string missing = run("return qvxlatorluautils.findErrorDescriptionFromDir('" + dir.at("none") + "', 1)");
    EXPECT_NE(missing.find("open dir failed"), std::string::npos) << missing;
    // pcall returning false shows that the failure is raised as a Lua error and not handed back as
    // a value.
    EXPECT_EQ(run("local ok, message = pcall(qvxlatorluautils.findErrorDescriptionFromDir, '" + dir.at("none") +
                  "', 1) return ok"),
              "false");
    EXPECT_NE(run("return qvxlatorluautils.findErrorDescriptionFromDir(" + english + ")").find("bad argument #2"),
              std::string::npos);
}

TEST_F(LuaUtils, AMalformedFileIsAnError) {
    qvtest::FixtureDir dir;
    // Neither element is closed. The search must report this and not pass over the file with nil.
    dir.write("bad/broken.err", "<?xml version=\"1.0\">\n<qvdocument>\n<qverror code=\"x\">\n");
    const std::string result =
        run("return qvxlatorluautils.findErrorDescriptionFromDir('" + dir.at("bad") + "', 1)");
    EXPECT_NE(result.find("Could not successfully read the status data!"), std::string::npos) << result;
}

}  // namespace
