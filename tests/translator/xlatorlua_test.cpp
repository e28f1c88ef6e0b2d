// The translator record: registrations, creation and its failures, the calls into the
// script module and their results, and the lookup tables held in every state.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "koivi/mxlate.h"
#include "koivi/xlator.h"
#include "support/qvapal_codes.h"
#include "tests/translator/lua_test_state.h"
#include "tests/translator/xlator_fixture.h"
#include "translator/codefold.h"
#include "translator/registration.h"
#include "translator/xlatorlua.h"

namespace {

using xlatortest::Outcome;
using xlatortest::TempFolder;
using xlatortest::Translator;

// Compared character by character with the registered string, so key order and spacing count as
// well as the values. The "$_qvShared32Dir" variable is still unexpanded here.
constexpr const char* kInfo =
    "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"qvAmpora\","
    "\"qvSharedErrorsDir\":\"$_qvShared32Dir/errors\",\"KOErrorsDir\":\"$_qvShared32Dir/koerrors\"}}";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Registration, InformationAndListOrder) {
    EXPECT_STREQ(qvxlatorlua::registrationInfo(), kInfo);
    const qvxlator::LocalXlatorRegistration* local =
        qvxlator::LocalXlatorRegistration::find(qvxlatorlua::kTranslatorName);
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(local->registrationInfo, kInfo);
    EXPECT_EQ(local->create, &qvxlatorlua::createLocalXlator);
    // The default translator of the library comes after this one.
    bool defaultFollows = false;
    // The list ends at a node whose name is null, not at a null pointer. The walk starts behind
    // the translator's own node, so a default placed before it would not be found and the test
    // would fail.
    for (const qvxlator::LocalXlatorRegistration* node = local->next; node->name != nullptr;
         node = node->next) {
        defaultFollows = defaultFollows || std::strcmp(node->name, qvxlator::kDefaultXlatorName) == 0;
    }
    EXPECT_TRUE(defaultFollows);
    const qvxlator::ExportedXlatorRegistration* exported =
        qvxlator::ExportedXlatorRegistration::find(qvxlatorlua::kTranslatorName);
    ASSERT_NE(exported, nullptr);
    // Both lists must lead to the same creation function, so a translator is built alike whichever
    // way it is looked up.
    EXPECT_EQ(exported->create, &qvxlatorlua::createLocalXlator);
    // Exact, case-sensitive names.
    EXPECT_EQ(qvxlator::LocalXlatorRegistration::find("MXLATOR_QVAMPORA"), nullptr);
}

TEST(Registration, RecordLayoutAndCodeFoldingOfTheLibrary) {
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    // A plain number instead of sizeof, so that a change in the size the record reports shows up
    // here.
    EXPECT_EQ(translator.get()->interfaceSize, 32u);
    EXPECT_NE(translator.state(), nullptr);
    // The library folds the codes of lower layers before it describes them.
    int32_t code = qvapalerr_invalidParameter;
    // normaliseCode works on its argument in place. The result lies in the block that starts at
    // 0xBFFA9400, the code which the unmapping test below turns back into -52000.
    EXPECT_EQ(qvmxl::normaliseCode(code), static_cast<int32_t>(0xBFFA9405u));
}

TEST(ExportedCreate, FindsOnlyTheExactName) {
    qverr::Status status;
    // The test owns the returned record and hands it back through the record's own destroy
    // function.
    qvxlator::Xlator* xlator = qvxlator_exported_create("mxlator_qvAmpora", kInfo, status);
    ASSERT_NE(xlator, nullptr) << (status.report != nullptr ? status.report : "");
    EXPECT_EQ(status.code, 0);
    xlator->destroy(xlator);

    // The name differs from the registered one only in the case of its second letter, so a lookup
    // that ignored case would wrongly succeed.
    qverr::Status wrongCase;
    EXPECT_EQ(qvxlator_exported_create("MXlator_qvAmpora", "{\"x\":1}", wrongCase), nullptr);
    EXPECT_EQ(wrongCase.code, qvapalerr_invalidParameter);
    const std::string report = wrongCase.report != nullptr ? wrongCase.report : "";
    // The refused registration information is quoted inside the report's JSON, so its own quotes
    // appear escaped: {"x":1} becomes {\"x\":1} within the string.
    EXPECT_TRUE(contains(report,
                         "\"qvxlator_debug\":{\"qvxlator_exported\":\"could not find xlator\","
                         "\"name\":\"MXlator_qvAmpora\",\"registrationInfo\":\"{\\\"x\\\":1}\"}"))
        << report;
    EXPECT_TRUE(contains(report, "\"file\":\"qvxlator/exported\"")) << report;
    // The line is part of the expected report. An edit that moves the place of the failure changes
    // this number too.
    EXPECT_TRUE(contains(report, "\"line\":45")) << report;
}

TEST(ExportedCreate, StatusAlreadyNegativeIsLeftAlone) {
    qverr::Status status;
    QVERR_SET_CODE(status, qvapalerr_osFault);
    // A copy of the text, not the pointer, so the comparison at the end also notices a report that
    // was replaced.
    const std::string before = status.report != nullptr ? status.report : "";
    EXPECT_EQ(qvxlator_exported_create("mxlator_qvAmpora", kInfo, status), nullptr);
    // An unknown name would normally give qvapalerr_invalidParameter. Here the earlier failure
    // must survive with both its code and its report, so the first error is the one a caller sees.
    EXPECT_EQ(qvxlator_exported_create("nobody", kInfo, status), nullptr);
    EXPECT_EQ(qvxlatorlua::createLocalXlator("mxlator_qvAmpora", kInfo, status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_osFault);
    EXPECT_EQ(before, status.report != nullptr ? status.report : "");
}

// Registration information that cannot be set up, with a name that labels the failing case.
struct BadSetup {
    const char* name;
    const char* info;
};

TEST(Creation, SetUpFailuresNameTheTranslatorAndItsInformation) {
    const BadSetup cases[] = {
        {"not JSON", "not json"},
        {"JSON with trailing text", "{\"qvxlatorlua_xlator\":\"mxlator\"} x"},
        {"no translator module named", "{}"},
        {"a module that does not exist", "{\"qvxlatorlua_xlator\":\"nosuchmodule\"}"},
        {"empty information", ""},
    };
    for (const BadSetup& c : cases) {
        // Only the information is passed, so the name is the default kTranslatorName. That is why
        // each report is expected to contain "mxlator_qvAmpora".
        Translator translator(c.info);
        EXPECT_EQ(translator.get(), nullptr) << c.name;
        // Parsing errors and a missing module share one code and one report line. Only the Lua
        // error nested in the report can tell them apart.
        EXPECT_EQ(translator.creation().code, qvapalerr_softwareFaultAPALInternalUseOnly) << c.name;
        const std::string report =
            translator.creation().report != nullptr ? translator.creation().report : "";
        EXPECT_TRUE(contains(report, "\"debug\":\"lua setupEnv failed\"")) << c.name << report;
        EXPECT_TRUE(contains(report, "\"name\":\"mxlator_qvAmpora\"")) << c.name << report;
        EXPECT_TRUE(contains(report, "\"internal_error\":{\"api\":\"lua\"")) << c.name << report;
        EXPECT_TRUE(contains(report, "\"line\":364")) << c.name << report;
    }
}

TEST(Creation, PreloadsOnlyLuaScriptsAndReportsTheOnesThatFail) {
    // Both arrays end in a NUL that is not part of the script, hence the "sizeof - 1" in the table
    // below.
    static const unsigned char good[] = "return 1";
    static const unsigned char bad[] = "return (";
    const qvxlatorlua::EmbeddedScript scripts[] = {
        {"first.lua", good, sizeof good - 1},   {"notes.txt", bad, sizeof bad - 1},
        {"broken.lua", bad, sizeof bad - 1},    {"compiled.luac", good, sizeof good - 1},
        {"noextension", good, sizeof good - 1},
    };
    luatest::State state;
    testing::internal::CaptureStderr();
    // One script that does not compile makes the result nonzero, yet the scripts after it are
    // still loaded: "compiled.luac" follows "broken.lua" in the table and is checked below.
    EXPECT_NE(qvxlatorlua::preloadEmbeddedModules(state.get(), scripts, 5), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(errors, "ERROR: Failed to load \"broken.lua\"")) << errors;
    // "notes.txt" holds the same bad text as "broken.lua". Its absence from the errors shows that
    // it was skipped by its name and not tried.
    EXPECT_FALSE(contains(errors, "notes.txt")) << errors;
    // The module name is the file name without its extension. The entry is the compiled chunk, a
    // function that require runs later, so preloading does not execute the script.
    EXPECT_EQ(state.run("return type(package.preload.first)"), "function");
    EXPECT_EQ(state.run("return type(package.preload.compiled)"), "function");
    EXPECT_EQ(state.run("return type(package.preload.notes)"), "nil");
    EXPECT_EQ(state.run("return type(package.preload.broken)"), "nil");
    EXPECT_EQ(state.run("return type(package.preload.noextension)"), "nil");
    // Neither loaded, skipped nor failed scripts may leave a value on the Lua stack.
    EXPECT_EQ(lua_gettop(state.get()), 0);

    // With a count of 1 only "first.lua" is read, so the same table now succeeds.
    EXPECT_EQ(qvxlatorlua::preloadEmbeddedModules(state.get(), scripts, 1), 0);
    EXPECT_EQ(qvxlatorlua::preloadEmbeddedModules(state.get(), qvxlatorlua::kEmbeddedScripts,
                                                  qvxlatorlua::kEmbeddedScriptCount),
              0);
}

// A translator module of a test, found through the module path of the registration.
const char* const kEchoModule = R"(
local M = {}
function M.getStaticDesc(code, language, ade)
    if code == 1 then return nil end
    if code == 2 then return 42.5 end
    if code == 3 then return {} end
    if code == 4 then error("static failure") end
    return "static " .. code .. "/" .. language .. "/" .. ade
end
function M.getDynamicDesc(report, language, ade, format)
    if report == "zero" then return 0 end
    if report == "code" then return -52011 end
    if report == "text code" then return "-52012" end
    if report == "failure" then error("dynamic failure") end
    return "dynamic " .. report .. "/" .. language .. "/" .. ade .. "/" .. format
end
return M
)";

// Gives each test its own folder with the echo module and the registration information that leads
// to it. The module returns its arguments as text, so a test can see exactly what the record
// passed to Lua. Certain codes and reports select the special results.
class EchoTranslator : public testing::Test {
  protected:
    void SetUp() override {
        folder_.write("modules/echo.lua", kEchoModule);
        // The first entry leads nowhere; the second has no trailing "/".
        info_ = "{\"qvxlatorlua_xlator\":\"echo\",\"qvxlatorlua_path\":\"/nonexistent/modules;" +
                folder_.path() + "/modules\"}";
    }
    TempFolder folder_;
    std::string info_;
};

TEST_F(EchoTranslator, LanguageWordAndResults) {
    Translator translator(info_.c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    struct StaticCase {
        int32_t code;
        uint32_t word;
        const char* text;
    };
    // The low byte of the word is the language and bits 8 to 11 are the third argument; higher
    // bits are dropped. So 0x0103 gives 3/1, 0xFF06 gives 6/15 and 0xFFFFF000 gives 0/0. Codes 1
    // and 3 return nil and a table, which become empty text and not a failure, while the number
    // 42.5 is converted to text.
    const StaticCase statics[] = {
        {7, 0x0103, "static 7/3/1"},
        {7, 0xFF06, "static 7/6/15"},
        {7, 0xFFFFF000, "static 7/0/0"},
        {1, 0, ""},
        {2, 0, "42.5"},
        {3, 0, ""},
        {-52005, 2, "static -52005/2/0"},
    };
    for (const StaticCase& c : statics) {
        const Outcome outcome = translator.staticDesc(c.code, c.word);
        EXPECT_TRUE(outcome.hasText) << c.code;
        EXPECT_EQ(outcome.text, c.text) << c.code;
        EXPECT_EQ(outcome.code, 0) << c.code;
    }
    // The word splits as in the static call: 0x0205 gives language 5 and 2 for the next argument.
    // The format reaches the script unchanged as the last one.
    Outcome outcome = translator.dynamicDesc("r", 0x0205, "fmt");
    EXPECT_EQ(outcome.text, "dynamic r/5/2/fmt");

    // Numbers from the dynamic call are statuses: zero leaves the status alone.
    outcome = translator.dynamicDesc("zero", 0);
    EXPECT_FALSE(outcome.hasText);
    EXPECT_EQ(outcome.code, 0);
    outcome = translator.dynamicDesc("code", 0);
    EXPECT_FALSE(outcome.hasText);
    EXPECT_EQ(outcome.code, -52011);
    // The report quotes the source expression that supplied the code, so renaming that expression
    // changes the report.
    EXPECT_TRUE(contains(outcome.report, "\"error_constant\":\"(int32_t)lua_tointeger(L, -1)\""))
        << outcome.report;
    EXPECT_TRUE(contains(outcome.report, "\"qvxlatorlua_debug\":{\"debug\":\"failed to get dynamic desc\"}"))
        << outcome.report;
    // A string that Lua can convert to a number counts as a status too. A dynamic description made
    // up of digits alone would therefore not come back as text.
    outcome = translator.dynamicDesc("text code", 0);
    EXPECT_EQ(outcome.code, -52012);
}

TEST_F(EchoTranslator, ModuleFoldersWithPathVariablesAndBackslashes) {
    // The temporary folder lies in the folder of "_tempDir"; a backslash counts as "/".
    const std::string base = folder_.path().substr(folder_.path().rfind('/') + 1);
    // The empty entries before the folder must be skipped. Each "\\\\" in this source is "\\" in
    // the JSON and one backslash once decoded, so the folder ends in a separator already.
    const std::string info =
        "{\"qvxlatorlua_xlator\":\"echo\",\"qvxlatorlua_path\":\";;$_tempDir/" + base + "\\\\modules\\\\\"}";
    Translator translator(info.c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    EXPECT_EQ(translator.staticDesc(7, 0).text, "static 7/0/0");
    lua_getglobal(translator.state(), "package");
    lua_getfield(translator.state(), -1, "path");
    // Lua owns the string that lua_tostring returns, so it is copied before the pop lets go of it.
    const std::string path = lua_tostring(translator.state(), -1);
    lua_pop(translator.state(), 2);
    EXPECT_EQ(path.find('\\'), std::string::npos) << path;
    // The compared ending has 14 characters. It shows a single "/" before the "?", although the
    // configured folder already ended in a separator.
    EXPECT_EQ(path.substr(path.size() - 14), "/modules/?.lua") << path;
    // No semicolon means exactly one entry: the empty ones are gone and Lua's default search path
    // is not kept.
    EXPECT_EQ(path.find(';'), std::string::npos) << path;
}

TEST_F(EchoTranslator, ScriptErrorsCarryTheTracebackAndLeaveTheStateUsable) {
    Translator translator(info_.c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    Outcome outcome = translator.staticDesc(4, 0);
    EXPECT_FALSE(outcome.hasText);
    // An error raised by the script gets the general internal code. The script's own message and
    // the traceback survive only in the report.
    EXPECT_EQ(outcome.code, qvapalerr_softwareFaultAPALInternalUseOnly);
    EXPECT_TRUE(contains(outcome.report, "static failure")) << outcome.report;
    EXPECT_TRUE(contains(outcome.report, "stack traceback")) << outcome.report;
    EXPECT_TRUE(contains(outcome.report, "\"qvxlatorlua_debug\":{\"debug\":\"failed to get static desc\"}"))
        << outcome.report;
    // Static and dynamic calls report from different places, 473 here and 539 below, so the line
    // tells which of the two failed.
    EXPECT_TRUE(contains(outcome.report, "\"line\":473")) << outcome.report;

    outcome = translator.dynamicDesc("failure", 0);
    EXPECT_EQ(outcome.code, qvapalerr_softwareFaultAPALInternalUseOnly);
    EXPECT_TRUE(contains(outcome.report, "dynamic failure")) << outcome.report;
    EXPECT_TRUE(contains(outcome.report, "\"line\":539")) << outcome.report;

    // The message, the traceback and the error handler must all be off the stack after both
    // failures. A leftover would add up over the life of the translator.
    EXPECT_EQ(lua_gettop(translator.state()), 0);
    // The same record answers normally after two script errors, so a failed call does not require
    // a new translator.
    EXPECT_EQ(translator.staticDesc(9, 1).text, "static 9/1/0");
}

TEST_F(EchoTranslator, StatusAlreadyNegativeGivesNoText) {
    Translator translator(info_.c_str());
    ASSERT_NE(translator.get(), nullptr);
    qverr::Status status;
    QVERR_SET_CODE(status, qvapalerr_osFault);
    qvxlator::Xlator* x = translator.get();
    // For code 7 the module would return "static 7/0/0", so null shows that the earlier failure
    // suppressed the result. The dynamic call obeys the same rule.
    EXPECT_EQ(x->getStaticDesc(x, 7, 0, &qvxlator::reallocAllocator, nullptr, status), nullptr);
    EXPECT_EQ(x->getDynamicDesc(x, "r", 0, "json1", &qvxlator::reallocAllocator, nullptr, status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_osFault);
}

// Records each request; refuses with a status or gives nothing when asked to.
struct AllocationLog {
    // The size of each request in order, including those that were then refused.
    std::vector<size_t> sizes;
    // Takes precedence over nothing: the allocator returns null and also sets a status.
    bool refuse = false;
    // The allocator returns null and leaves the status untouched, so its caller has to supply the
    // failure.
    bool nothing = false;
};

void* loggingAllocator(void* pointer, size_t size, void* data, qverr::Status* status) {
    auto* log = static_cast<AllocationLog*>(data);
    // Logged before either refusal, so the list counts attempts and not successes.
    log->sizes.push_back(size);
    if (log->refuse) {
        QVERR_SET_CODE(*status, qvapalerr_memoryFull);
        return nullptr;
    }
    if (log->nothing) {
        return nullptr;
    }
    // Memory comes from the ordinary allocator, so a test releases the text with std::free.
    return qvxlator::reallocAllocator(pointer, size, nullptr, status);
}

TEST_F(EchoTranslator, OneAllocationPerTextAndAllocatorFailures) {
    Translator translator(info_.c_str());
    ASSERT_NE(translator.get(), nullptr);
    qvxlator::Xlator* x = translator.get();
    AllocationLog log;
    qverr::Status status;
    // Code 1 makes the script return nil, which becomes an empty text. That text still needs its
    // own allocation, because the caller frees it.
    char* text = x->getStaticDesc(x, 1, 0, &loggingAllocator, &log, status);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
    // Exactly one request, of one byte for the terminating NUL: the size is known before the
    // allocator is called, with no growing in steps.
    EXPECT_EQ(log.sizes, std::vector<size_t>{1});

    log = AllocationLog{};
    log.refuse = true;
    // The status is still zero after the successful call, so this call really reaches the
    // allocator. The code set by the allocator must come through unchanged.
    EXPECT_EQ(x->getStaticDesc(x, 7, 0, &loggingAllocator, &log, status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_memoryFull);

    // An allocator that gives nothing without saying why still leaves a failure.
    qverr::Status silent;
    log = AllocationLog{};
    log.nothing = true;
    EXPECT_EQ(x->getDynamicDesc(x, "r", 0, "json1", &loggingAllocator, &log, silent), nullptr);
    EXPECT_EQ(silent.code, qvapalerr_memoryFull);
}

TEST(LuaGlobals, UnmapErrorCodeTakesBothFormsOfAFoldedCode) {
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    lua_State* L = translator.state();
    // -1074097152 and 3220870144 are the same 32 bits, 0xBFFA9400, read as signed and unsigned;
    // both unfold to -52000. -52005 is not folded and stays as it is. 3220848640 is 0xBFFA4000,
    // outside the folded range, so it only becomes signed: -1074118656. Infinity, NaN and 2^70
    // have no integer form and must raise an error.
    const luatest::Case cases[] = {
        {"return qvmxl_unmapErrorCode(-1074097152)", "-52000"},
        {"return qvmxl_unmapErrorCode(3220870144)", "-52000"},
        {"return qvmxl_unmapErrorCode(-52005)", "-52005"},
        {"return qvmxl_unmapErrorCode(3220848640)", "-1074118656"},
        {"return qvmxl_unmapErrorCode('x')", "ERROR: number expected"},
        {"return qvmxl_unmapErrorCode(1/0)", "ERROR: no integer representation"},
        {"return qvmxl_unmapErrorCode(0/0)", "ERROR: no integer representation"},
        {"return qvmxl_unmapErrorCode(2^70)", "ERROR: no integer representation"},
    };
    for (const luatest::Case& c : cases) {
        const int top = lua_gettop(L);
        std::string got;
        // A chunk that does not compile and one that fails when run both leave their message on
        // top of the stack, so one branch handles both.
        if (luaL_loadstring(L, c.chunk) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            got = std::string("ERROR: ") + lua_tostring(L, -1);
        } else {
            got = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        const std::string expected = c.expected;
        // The prefix marks an expected failure and is 7 characters long. The rest only has to
        // occur in the message, because Lua may add the position and the function name around it.
        if (expected.rfind("ERROR: ", 0) == 0) {
            EXPECT_TRUE(contains(got, expected.substr(7))) << c.chunk << " gave " << got;
        } else {
            EXPECT_EQ(got, expected) << c.chunk;
        }
    }
}

// Lookups in the tables the state holds, run in a translator's own state.
std::string runIn(lua_State* L, const std::string& chunk) {
    // The old stack height is restored at the end, so any number of chunks can run in one state
    // whatever they leave behind.
    const int top = lua_gettop(L);
    std::string got;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        got = std::string("ERROR: ") + lua_tostring(L, -1);
    } else {
        // Lua's own tostring gives text for nil, booleans and tables. lua_tostring alone would
        // return null for them, which a std::string cannot take.
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        got = lua_tostring(L, -1);
    }
    // Comes after the copy into got, since dropping the values may let Lua collect the string.
    lua_settop(L, top);
    return got;
}

TEST(Tables, TermsAndAttributeNames) {
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    // Keys match exactly. Attributes are found by eight upper-case hex digits: '00118C38' works,
    // but '00118c38', '118C38' and the number 1150008, which is 0x118C38, give nil. An absent term
    // gives nil while a blank one gives an empty string. A term missing from the German table is
    // not filled in from English. The Japanese attributes keep English short names but translate
    // values. With cpath empty, cjson and lfs cannot be loaded from shared libraries on disk.
    const luatest::Case cases[] = {
        {"return require('commonTerms_eng').getString('kUsageTypeChannelName')", "Channel Name"},
        {"return require('commonTerms_jpn').getString('kUsageTypeChannelName')", "チャンネル名"},
        {"return require('commonTerms_deu').getString('kUsageTypeDevice')", "Gerät"},
        {"return require('commonTerms_fra').getString('kUsageTypeAttributeId')", "ID d'attribut"},
        {"return require('commonTerms_fra').getString('kSidlNoValue')",
         "DriverSetup contient une entrée sans valeur."},
        {"return require('commonTerms_eng').getString('opor_kUsageTypeConfigurationListName')",
         "Configuration List Name"},
        {"return require('commonTerms_deu').getString('opor_kUsageTypeConfigurationListName')", "nil"},
        {"return require('commonTerms_eng').getString('kUsageTypeBlankLine')", ""},
        {"return require('commonTerms_jpn').getString('kUsageTypeFlagDigitsOfPrecision')", ""},
        {"return '[' .. require('commonTerms_deu').getString('kAuxTermItemSeparator') .. ']'", "[, ]"},
        {"return '[' .. require('commonTerms_jpn').getString('kAuxTermColonSpaceSeparator') .. ']'", "[: ]"},
        {"return require('commonTerms_eng').getString('kusagetypechannelname')", "nil"},
        {"return require('commonTerms_eng').getString(nil)", "nil"},
        {"return require('commonTerms_eng').getString(5)", "nil"},
        {"return require('commonTerms_eng').getString('kUsageTypeDevice\\tDevice')", "nil"},
        {"return require('commonTerms_eng').getString('kUsageTypeChannel')", "Channel"},
        {"return require('commonTerms_eng').getString('opor_kUsageTypeConfigurationListIteration')",
         "Configuration List Iteration"},
        {"return require('commonTerms_fra').getString('ampora_kUsageTypePeakValue')", "Valeur de crête"},
        {"return require('commonTerms_fra').encoding", "utf-8"},
        {"return usageTypes_jpn == require('commonTerms_jpn')", "true"},
        {"return require('qvAmpora_attributes_eng').getAttribute('00118C38').shortName", "Output Function"},
        {"return require('qvAmpora_attributes_eng').getAttribute('00118C38').enums['1050']", "Pulse Current"},
        {"return require('qvAmpora_attributes_jpn').getAttribute('00118C38').enums['1006']", "DC電圧"},
        {"return require('qvAmpora_attributes_jpn').getAttribute('00118C38').shortName", "Output Function"},
        {"return require('qvAmpora_attributes_jpn').getAttribute('001312D6').enums['1']", "TRUE"},
        {"return require('qvAmpora_attributes_eng').getAttribute('001312D6').enums['1']", "True"},
        {"return require('qvAmpora_attributes_eng').getAttribute('00118c38')", "nil"},
        {"return require('qvAmpora_attributes_eng').getAttribute('118C38')", "nil"},
        {"return require('qvAmpora_attributes_eng').getAttribute(1150008)", "nil"},
        {"return require('qvAmpora_attributes_eng').getAttribute('00100592').shortName", "Range Check"},
        {"return require('qvAmpora_attributes_eng').getAttribute('001312D6').shortName", "Output Enabled"},
        {"local t = require('qvAmpora_attributes_eng') return t.getAttribute('00118C38') == "
         "t.getAttribute('00118C38')",
         "true"},
        {"return next(require('qvAmpora_attributes_eng').getAttribute('00100597').enums)", "nil"},
        {"return require('qvAmpora_attributes_eng').getAttribute('00118D53').enums['1']", "nil"},
        {"return require('qvAmpora_attributes_eng').getAttribute('00118D53').enums['0']", "Off"},
        {"return qvampora_attributes_eng.encoding", "utf-8"},
        {"return require('qvmxl_defaultAttrTable').getAttribute('00118C38')", "nil"},
        {"require('qvmxl_utilities') return qvmxl_utilities.convertLangShortToLong('zzz')", "Zzzzzzz"},
        {"require('qvmxl_utilities') return qvmxl_utilities.convertLangLongToShort('ChineseS')", "chs"},
        {"require('qvmxl_utilities') return qvmxl_utilities.convertLangLongToShort('Zzzzzzz')", "nil"},
        {"return require('json').decode('{\"a\":[1,2]}').a[2]", "2"},
        {"return require('json').decode('{\"a\":')", "ERROR: json decode"},
        {"return require('util') ~= nil", "true"},
        {"return type(require('cjson').decode)", "function"},
        {"return type(require('lfs').attributes)", "function"},
        {"return package.cpath", ""},
    };
    for (const luatest::Case& c : cases) {
        // All chunks share one state, so a module loaded by one case stays loaded for those after
        // it. A global read without require may depend on that order.
        const std::string got = runIn(translator.state(), c.chunk);
        const std::string expected = c.expected;
        if (expected.rfind("ERROR: ", 0) == 0) {
            // The same rule as for the unmapping cases: an expected error matches as a part of the
            // message, any other result must be equal as a whole.
            EXPECT_TRUE(contains(got, expected.substr(7))) << c.chunk << " gave " << got;
        } else {
            EXPECT_EQ(got, expected) << c.chunk;
        }
    }
}

}  // namespace
