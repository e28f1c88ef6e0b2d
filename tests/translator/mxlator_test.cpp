// What the translator says: dynamic descriptions of status reports compared as JSON, the
// static descriptions from the installed explanation files and from fixture folders in
// their search order, and whole description requests of the library.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <string>

#include "koivi/mxlate.h"
#include "support/messageLanguage.h"
#include "support/qvapal_codes.h"
#include "tests/translator/xlator_fixture.h"
#include "translator/codefold.h"

namespace {

using xlatortest::explanationFile;
using xlatortest::Outcome;
using xlatortest::registrationWithFolders;
using xlatortest::TempFolder;
using xlatortest::Translator;

// Tests the translator at three levels. The dynamic tests wrap a list of items with report(), send
// it through dynamicDesc and compare the answer with expectJson, which parses both sides so that
// layout and member order do not count. The static tests look codes up with staticDesc, in the
// installed explanation files or in a temporary folder tree that the registration text given to
// Translator points at. The request tests fill a qverr::Status and call qvmxl::translateStatus,
// then look for parts of the finished text. Each test creates the translator or status it uses, so
// the tests share only constants and helpers.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A parsed description whose "rest_of_input_json" text is parsed too, so that member order
// never matters.
rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    // RapidJSON asserts when operator[] names a missing member, so each access is guarded by
    // HasMember. A text without a "debug" array, or one that failed to parse, comes back as it was
    // parsed.
    if (document.IsObject() && document.HasMember("debug") && document["debug"].IsArray()) {
        for (auto& item : document["debug"].GetArray()) {
            if (item.IsObject() && item.HasMember("key") && item["key"] == "rest_of_input_json") {
                // The inner document allocates from the outer one's allocator, so the tree put
                // into the item lives exactly as long as the returned document.
                rapidjson::Document rest(&document.GetAllocator());
                rest.Parse(item["value"].GetString());
                // This check has to come before the replacement below: afterwards the value is an
                // object and no longer has a string to print.
                EXPECT_FALSE(rest.HasParseError()) << item["value"].GetString();
                // From here on the nested text is compared as a value: {"a":1,"b":2} inside the
                // string equals {"b":2,"a":1}, which two differing strings would not.
                item["value"].CopyFrom(rest, document.GetAllocator());
            }
        }
    }
    return document;
}

// Writes a parsed value back as compact JSON. It serves the failure message of expectJson alone;
// the comparison itself works on the parsed values.
std::string text(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Both texts go through parsed(), so the expected text may be laid out freely and order its
// members as it likes.
void expectJson(const Outcome& outcome, const std::string& expected, const std::string& what) {
    // A fatal assertion leaves only this helper, so a loop over cases goes on with its next row.
    // The recorded report is printed because it tells why no text came back.
    ASSERT_TRUE(outcome.hasText) << what << ": " << outcome.report;
    const rapidjson::Document got = parsed(outcome.text);
    const rapidjson::Document want = parsed(expected);
    // RapidJSON's equality ignores the order of object members but not of array elements, so the
    // sequence of the dynamic and debug items is still checked.
    EXPECT_TRUE(got == want) << what << "\n got:  " << text(got) << "\n want: " << text(want);
}

// A report with the given ordered data items.
std::string report(const std::string& items) {
    // The caller passes the items separated by commas and without brackets; the array's brackets
    // are added here. kDebugItems mirrors the other members, so a change to one needs the same
    // change to the other.
    return "{\"error_constant\":\"qvapalerr_invalidParameter\",\"file\":\"qvxlator/exported\",\"line\":45,"
           "\"component\":\"qvampora\",\"translator\":\"mxlator_qvAmpora\",\"translator_info\":"
           "{\"is_debug\":\"0\",\"version\":1,\"ordered_data\":[" +
           items + "]}}";
}

// What is expected of the fixed members of report(): component, file and line each become an item,
// with the number 45 turned into the text "45". Of the remainder, error_constant and translator
// stay in rest_of_input_json, while translator_info does not appear there. The language cases use
// this constant too, so these labels are expected in English even for German or Japanese.
const char* const kDebugItems =
    "[{\"type\":\"usage\",\"key\":\"Component\",\"value\":\"qvampora\"},"
    "{\"type\":\"usage\",\"key\":\"File\",\"value\":\"qvxlator/exported\"},"
    "{\"type\":\"usage\",\"key\":\"Line\",\"value\":\"45\"},"
    "{\"type\":\"usage\",\"key\":\"rest_of_input_json\",\"value\":"
    "\"{\\\"error_constant\\\":\\\"qvapalerr_invalidParameter\\\",\\\"translator\\\":\\\"mxlator_"
    "qvAmpora\\\"}\"}]";

// Takes the dynamic array with its brackets, unlike report(), which adds them to its argument.
std::string expected(const std::string& dynamicItems) {
    return "{\"dynamic\":" + dynamicItems + ",\"debug\":" + kDebugItems + "}";
}

// The smallest full round: the attribute identifier 1150008 is replaced by its name, the usage key
// by its label, and an empty item passes through unchanged. The "int32_t" given as value type
// leaves no trace in the answer.
TEST(DynamicDescription, WorkedExample) {
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    const std::string items =
        "{\"type\":\"usage\",\"usage\":\"kUsageTypeAttributeId\",\"value\":1150008,\"value_type\":\"int32_"
        "t\"},"
        "{\"type\":\"empty\"}";
    expectJson(translator.dynamicDesc(report(items), 0),
               expected("[{\"type\":\"usage\",\"key\":\"Attribute Id\",\"value\":\"Output Function\"},"
                        "{\"type\":\"empty\"}]"),
               "worked example");
}

// One row of the language table: the items put into a report and the array they must turn into.
struct ItemCase {
    const char* what;
    // The low eight bits choose the language: 0 English, 1 French, 2 German, 3 Japanese, 4 Korean,
    // 5 Chinese. DevelopmentEnvironments puts an environment index in the bits above, which is 0
    // in these rows.
    uint32_t languageWord;
    // Items without the surrounding brackets, because report() supplies them.
    const char* items;
    const char* dynamic;
};

// Labels, attribute names and value names fall back separately. In Japanese the value 1006 of
// attribute 1150008 reads "DC電圧" while the attribute's own name stays "Output Function"; in German
// both names are English under German labels. A key for which German has no term is shown as the
// raw key, not as the English term.
TEST(DynamicDescription, ItemsInEachLanguage) {
    // An attribute the table lacks is written as eight hexadecimal digits: 1179648 is 0x00120000.
    // An enum value the table lacks stays a plain number, such as 9 for attribute 1150008. A value
    // item without a value reads "nil", but one whose value type is an object of another type,
    // such as "range", loses its value member altogether.
    const ItemCase cases[] = {
        {"German terms with English attribute names", 2,
         R"({"type":"usage","usage":"kUsageTypeChannelName","value":"0"},
            {"type":"usage","usage":"kUsageTypeAttributeId","value":1150008},
            {"type":"usage","usage":"kUsageTypeValue","value":1006,"value_type":{"type":"enum","id":1150008}})",
         R"([{"type":"usage","key":"Kanalname","value":"0"},
             {"type":"usage","key":"Attribut-ID","value":"Output Function"},
             {"type":"usage","key":"Wert","value":"DC Voltage"}])"},
        {"Japanese terms and value names", 3,
         R"({"type":"usage","usage":"kUsageTypeAttributeId","value":1150008},
            {"type":"usage","usage":"kUsageTypeValue","value":1006,"value_type":{"type":"enum","id":1150008}},
            {"type":"usage","usage":"kUsageTypeValue","value":1,"value_type":{"type":"enum","id":1250006}})",
         R"([{"type":"usage","key":"属性ID","value":"Output Function"},
             {"type":"usage","key":"値","value":"DC電圧"},
             {"type":"usage","key":"値","value":"TRUE"}])"},
        {"French terms", 1, R"({"type":"usage","usage":"kUsageTypeDevice","value":"Dev1"})",
         R"([{"type":"usage","key":"Périphérique","value":"Dev1"}])"},
        {"Korean falls back to English", 4, R"({"type":"usage","usage":"kUsageTypeDevice","value":"Dev1"})",
         R"([{"type":"usage","key":"Device","value":"Dev1"}])"},
        {"Chinese falls back to English", 5,
         R"({"type":"usage","usage":"kUsageTypeValue","value":1,"value_type":{"type":"enum","id":1250006}})",
         R"([{"type":"usage","key":"Value","value":"True"}])"},
        {"an unknown language is English", 6, R"({"type":"usage","usage":"kUsageTypeDevice","value":"Dev1"})",
         R"([{"type":"usage","key":"Device","value":"Dev1"}])"},
        {"a key only English knows, in German", 2,
         R"({"type":"usage","usage":"opor_kUsageTypeConfigurationListName","value":"a"})",
         R"([{"type":"usage","key":"opor_kUsageTypeConfigurationListName","value":"a"}])"},
        {"the same key in English", 0,
         R"({"type":"usage","usage":"opor_kUsageTypeConfigurationListName","value":"a"})",
         R"([{"type":"usage","key":"Configuration List Name","value":"a"}])"},
        {"an attribute without a table entry", 0,
         R"({"type":"usage","usage":"kUsageTypeAffectedAttribute","value":1179648})",
         R"([{"type":"usage","key":"Affected attribute","value":"0x00120000"}])"},
        {"arrays element by element", 0,
         R"({"type":"usage","usage":"kUsageTypeConflictingAttr","value":[1150008,1179648]},
            {"type":"usage","usage":"kUsageTypeValue","value":[1006,9],"value_type":{"type":"enum","id":1150008}},
            {"type":"usage","usage":"kUsageTypeValue","value":[1.5,true,"x"]})",
         R"([{"type":"usage","key":"Conflicting Properties","value":["Output Function","0x00120000"]},
             {"type":"usage","key":"Value","value":["DC Voltage","9"]},
             {"type":"usage","key":"Value","value":["1.5","true","x"]}])"},
        {"value names that the table lacks", 0,
         R"({"type":"usage","usage":"kUsageTypeValue","value":5,"value_type":{"type":"enum","id":1050007}},
            {"type":"usage","usage":"kUsageTypeValue","value":1,"value_type":{"type":"enum","id":1150291}},
            {"type":"usage","usage":"kUsageTypeValue","value":0,"value_type":{"type":"enum","id":1150291}})",
         R"([{"type":"usage","key":"Value","value":"5"},{"type":"usage","key":"Value","value":"1"},
             {"type":"usage","key":"Value","value":"Off"}])"},
        {"blank keys, unknown keys, missing values and other value types", 0,
         R"({"type":"usage","usage":"kUsageTypeBlankLine","value":"x"},
            {"type":"usage","usage":"someOtherKey","value":2.25},
            {"type":"usage","usage":"kUsageTypeValue"},
            {"type":"usage","value":"no key"},
            {"type":"usage","usage":"kUsageTypeValue","value":3,"value_type":{"type":"range"}})",
         R"([{"type":"usage","key":"","value":"x"},{"type":"usage","key":"someOtherKey","value":"2.25"},
             {"type":"usage","key":"Value","value":"nil"},{"type":"usage","value":"no key"},
             {"type":"usage","key":"Value"}])"},
        {"elaborations, headers, empty items; other types are skipped", 3,
         R"({"type":"elaboration","usage":"kSidlNoValue"},{"type":"header","usage":"kAuxTermExplanationHeader"},
            {"type":"header","usage":"plain words"},{"type":"mystery","usage":"x"},{"type":"empty"})",
         R"([{"type":"elaboration","value":"ドライバセットアップに、値のないエントリが含まれています。"},
             {"type":"header","value":"説明"},{"type":"header","value":"plain words"},{"type":"empty"}])"},
    };
    // One translator answers every row, so the rows also show that the language follows each
    // call's word and does not stick from the row before.
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    for (const ItemCase& c : cases) {
        expectJson(translator.dynamicDesc(report(c.items), c.languageWord), expected(c.dynamic), c.what);
    }
}

// Debug items are made only for members that the report has: with no file or line there is no item
// for them. What is left goes into rest_of_input_json, which is present even when it is just "{}".
TEST(DynamicDescription, ReportsWithoutItemsAndWithoutMembers) {
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    // No translator information: "dynamic" is an empty object.
    expectJson(translator.dynamicDesc("{\"component\":\"qvampora\",\"code\":5}", 0),
               R"({"dynamic":{},"debug":[{"type":"usage","key":"Component","value":"qvampora"},
                   {"type":"usage","key":"rest_of_input_json","value":"{\"code\":5}"}]})",
               "no translator information");
    expectJson(translator.dynamicDesc("{}", 0),
               R"({"dynamic":{},"debug":[{"type":"usage","key":"rest_of_input_json","value":"{}"}]})",
               "empty report");
}

// The environment index is the language word shifted right by eight: 0x0300 is environment 3 with
// English. Unlike an unknown language, which is answered in English, the unknown environment 4 has
// no fallback and fails.
TEST(DynamicDescription, DevelopmentEnvironments) {
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    const std::string items = R"({"type":"usage","usage":"kUsageTypeAttributeId","value":1150008})";
    const std::string want = expected(R"([{"type":"usage","key":"Attribute Id","value":"Output Function"}])");
    // No table of its own: the plain attribute table serves every known environment.
    for (uint32_t word : {0x0000u, 0x0100u, 0x0200u, 0x0300u}) {
        // The expected answer is the same for each index; the message names the index that failed.
        expectJson(translator.dynamicDesc(report(items), word), want,
                   "environment " + std::to_string(word >> 8));
    }
    // An environment index without a name ends the call.
    const Outcome outcome = translator.dynamicDesc(report(items), 0x0400);
    // The failure must show in both places: no text is handed back and the code is set.
    EXPECT_FALSE(outcome.hasText);
    EXPECT_EQ(outcome.code, qvapalerr_softwareFaultAPALInternalUseOnly);
}

// One failing call, with the code and a piece of the report it must leave behind.
struct FailureCase {
    const char* what;
    const char* report;
    // The requested format. The rows that get as far as reading the report ask for "json1".
    const char* format;
    int32_t code;
    // Only a part is compared, since the whole report also carries details such as a stack
    // traceback.
    const char* reportPart;
};

// The first row has both a wrong format and an unreadable report, and its code differs from that
// of the unreadable report alone, which shows that the format is checked first. A missing value is
// fatal for an attribute item, while the same gap in a kUsageTypeValue item is described as "nil".
TEST(DynamicDescription, Failures) {
    const FailureCase cases[] = {
        {"another format, report not even read", "not json", "json2", -52029, "failed to get dynamic desc"},
        {"a report that is no JSON", "{\"a\":", "json1", qvapalerr_softwareFaultAPALInternalUseOnly,
         "failed to get dynamic desc"},
        {"an attribute item without a value", R"({"translator_info":{"ordered_data":[
             {"type":"usage","usage":"kUsageTypeAttributeId"}]}})",
         "json1", qvapalerr_softwareFaultAPALInternalUseOnly, "stack traceback"},
        {"an attribute identifier that is no number", R"({"translator_info":{"ordered_data":[
             {"type":"usage","usage":"kUsageTypeAttributeId","value":"abc"}]}})",
         "json1", qvapalerr_softwareFaultAPALInternalUseOnly, "internal_error"},
    };
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    for (const FailureCase& c : cases) {
        const Outcome outcome = translator.dynamicDesc(c.report, 0, c.format);
        // These checks are not fatal, so one wrong row does not hide the rows after it.
        EXPECT_FALSE(outcome.hasText) << c.what;
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_TRUE(contains(outcome.report, c.reportPart)) << c.what << ": " << outcome.report;
    }
}

struct StaticCase {
    // Held unsigned so that the codes can be written in hexadecimal; the cast to int32_t at the
    // call turns 0xBFFA4085 into the negative number that staticDesc takes.
    uint32_t code;
    uint32_t languageWord;
    const char* text;
};

// Runs against the explanation files of the installation, so a change to those sentences has to be
// repeated here. The rows cover each language's own texts, the fallback to English, and codes
// whose text is English in every language.
TEST(StaticDescription, InstalledExplanationFiles) {
    const StaticCase cases[] = {
        {0xBFFA4085, 0,
         "The operation cannot be performed while the session is running. Abort the session, then "
         "try again."},
        {0xBFFA4085, 1,
         "L'opération ne peut pas être effectuée pendant l'exécution de la session. Arrêtez la "
         "session, puis réessayez."},
        {0xBFFA4086, 2,
         "Die Funktion erfordert einen einzelnen Kanal, es wurden jedoch mehrere Kanäle angegeben."},
        {0xBFFA87B5, 3,
         "バッファが小さすぎて属性構成を格納できません。サイズ0で返されるサイズ以上のバッファを渡してください"
         "。"},
        // Korean has no driver texts: English.
        {0xBFFA9170, 4,
         "A library that the driver needs failed to load. Check that the driver is installed "
         "completely."},
        // An unknown language searches folders that do not exist, then English.
        {0xBFFA9172, 6, "The name is too long."},
        // Codes of the engine and of the platform, in English whatever the language.
        {0xBFFA0011, 2, "The function is not supported by the session."},
        {0xBFFA9405, 3, "A parameter is not valid."},
        {static_cast<uint32_t>(-52000), 0, "Not enough memory is available."},
        // Unfolding comes first: the folded form of -200000 is not the driver's code.
        {0xBFFA4800, 0, "Error description not found"},
        {0x12345, 0, "Error description not found"},
    };
    Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    for (const StaticCase& c : cases) {
        const Outcome outcome = translator.staticDesc(static_cast<int32_t>(c.code), c.languageWord);
        // A code without an explanation is no failure: the call still ends with code 0, and its
        // text is "Error description not found".
        EXPECT_EQ(outcome.code, 0) << std::hex << c.code << outcome.report;
        EXPECT_EQ(outcome.text, c.text) << std::hex << c.code << " language " << c.languageWord;
    }
}

// Codes defined twice prove the order. Code 3 is in the driver's English folder and the shared
// Japanese one, and the driver's wins, so the driver's folders come first even in the wrong
// language. Code 4 shows the shared Japanese folder ahead of the shared root. Codes 5 and 6 each
// have a single source and show that the root and the shared English folder are reached.
TEST(StaticDescription, JapaneseSearchOrderOverFixtureFolders) {
    TempFolder share;
    const std::string driver = "koerrors/qvAmpora/";
    // Each code is defined in the folders listed; the first folder in search order wins.
    share.write(driver + "Japanese/a.err", explanationFile({{"1", "driver Japanese"}}));
    // The extension .txt is read as well as .err. Code 1 is also in the Japanese folder and must
    // not come from here, while code 2 has no other source.
    share.write(driver + "English/a.txt",
                explanationFile({{"1", "driver English"}, {"2", "driver English"}}));
    // A second file in the same folder: the search has to read on after a.txt, which does not hold
    // code 3.
    share.write(driver + "English/b.err", explanationFile({{"3", "driver English 3"}}));
    share.write("errors/Japanese/e.err",
                explanationFile({{"3", "shared Japanese"}, {"4", "shared Japanese"}}));
    share.write("errors/root.err", explanationFile({{"4", "shared root"}, {"5", "shared root"}}));
    share.write("errors/English/e.txt", explanationFile({{"6", "shared English"}}));
    // Files of other extensions are not read.
    share.write("errors/English/notes.xml", explanationFile({{"7", "not an explanation file"}}));
    // Every row asks in Japanese (3); only the code decides which folder answers.
    const StaticCase cases[] = {
        {1, 3, "driver Japanese"},
        {2, 3, "driver English"},
        {3, 3, "driver English 3"},
        {4, 3, "shared Japanese"},
        {5, 3, "shared root"},
        {6, 3, "shared English"},
        {7, 3, "Error description not found"},
    };
    Translator translator(registrationWithFolders(share.path()).c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    for (const StaticCase& c : cases) {
        EXPECT_EQ(translator.staticDesc(static_cast<int32_t>(c.code), c.languageWord).text, c.text) << c.code;
    }
}

// The same lookup is made twice on one translator, before and after a language folder appears,
// with nothing else changed between them.
TEST(StaticDescription, SharedRootOnlyAfterASearchableLanguageFolder) {
    TempFolder share;
    share.write("errors/root.err", explanationFile({{"5", "shared root"}}));
    Translator translator(registrationWithFolders(share.path()).c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    // Neither "Japanese" nor "English" exists below "errors": the folder itself is never
    // searched.
    EXPECT_EQ(translator.staticDesc(5, 3).text, "Error description not found");
    // An empty folder is enough to bring the shared root into the search. The translator already
    // exists at this point, so the folders must be looked at again for each request and not
    // remembered from the first.
    share.makeFolders("errors/English");
    EXPECT_EQ(translator.staticDesc(5, 3).text, "shared root");
}

TEST(StaticDescription, OnlyRegularFilesAreRead) {
    TempFolder share;
    // A folder whose name ends in .err would pass a check of the extension alone.
    share.makeFolders("koerrors/qvAmpora/English/folder.err");
    // A pipe would block a reader forever.
    ASSERT_EQ(mkfifo((share.path() + "/koerrors/qvAmpora/English/pipe.err").c_str(), 0600), 0);
    // The code is written in hexadecimal here and must match the negative int32_t asked for below;
    // other fixtures write it in decimal, as "1".
    share.write("koerrors/qvAmpora/English/z.err", explanationFile({{"0xBFFA4086", "found"}}));
    Translator translator(registrationWithFolders(share.path()).c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    EXPECT_EQ(translator.staticDesc(static_cast<int32_t>(0xBFFA4086u), 0).text, "found");
}

// Both files define 0x10, but the driver's copy is cut off before its closing tags. The search has
// to pass over it and reach the shared folder, without the request failing.
TEST(StaticDescription, BrokenFilesCountAsNotFound) {
    TempFolder share;
    share.write("koerrors/qvAmpora/English/bad.err",
                "<?xml version=\"1.0\">\n<qvdocument>\n<qverror code=\"0x10\">\nno end\n");
    share.write("errors/English/good.err", explanationFile({{"0x10", "from the shared folder"}}));
    Translator translator(registrationWithFolders(share.path()).c_str());
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    EXPECT_EQ(translator.staticDesc(0x10, 0).text, "from the shared folder");
}

// The first registration has no qvSharedErrorsDir and the second gives it as "$_qvShared32Dir".
// Both must fail the request, whereas a missing folder setting for the driver, checked at the end,
// only shortens the search.
TEST(StaticDescription, FailuresOfTheSettings) {
    const char* const infos[] = {
        R"({"qvxlatorlua_xlator":"mxlator","qvxlatorlua_settings":{"driverName":"qvAmpora"}})",
        R"({"qvxlatorlua_xlator":"mxlator","qvxlatorlua_settings":{"qvSharedErrorsDir":"$_qvShared32Dir"}})",
    };
    for (const char* info : infos) {
        Translator translator(info);
        // Creation succeeds even with these settings; the failure shows only when a static
        // description is asked for.
        ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
        const Outcome outcome = translator.staticDesc(static_cast<int32_t>(0xBFFA4086u), 0);
        EXPECT_FALSE(outcome.hasText) << info;
        EXPECT_EQ(outcome.code, qvapalerr_softwareFaultAPALInternalUseOnly) << info;
    }
    // Without the driver's folder setting only the shared folder is searched.
    TempFolder share;
    share.write("errors/English/e.err", explanationFile({{"9", "shared"}}));
    // The path is placed in the JSON as it is, so it must contain no character that JSON would
    // need escaped.
    const std::string info =
        "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"qvSharedErrorsDir\":\"" +
        share.path() + "/errors\"}}";
    Translator plain(info.c_str());
    ASSERT_NE(plain.get(), nullptr) << plain.creation().report;
    // Language 2 has no German folder in this fixture, so the answer comes from the shared English
    // one.
    EXPECT_EQ(plain.staticDesc(9, 2).text, "shared");
}

// A failure as an exported function of the library records it: folded code, report naming
// this translator.
TEST(DescriptionRequest, StaticAndDynamicTextInTheSessionLanguage) {
    qverr::Status status;
    int32_t code = static_cast<int32_t>(0xBFFA4086u);
    qvmxl::normaliseCode(code);
    status.code = code;
    status.setReportText(report(R"({"type":"usage","usage":"kUsageTypeChannelName","value":"0-1"})").c_str());
    // The text expected for one session language: the beginning of the code's sentence and the
    // label of the channel item.
    struct RequestCase {
        uint32_t language;
        const char* staticText;
        const char* itemText;
    };
    const RequestCase cases[] = {
        {0, "The function requires a single channel", "Channel Name"},
        {2, "Die Funktion erfordert einen einzelnen Kanal", "Kanalname"},
        {3, "この関数には単一のチャンネルが必要です", "チャンネル名"},
    };
    for (const RequestCase& c : cases) {
        // Text and result are new for each language, so nothing from the request before can
        // satisfy the checks.
        qvhtl::BasicString text;
        qverr::Status result;
        // One call with both flags puts the static sentence and the dynamic items into the same
        // text, which is why the checks below look for both in it.
        qvmxl::translateStatus(status, c.language, qvmxl::kTranslateStatic | qvmxl::kTranslateDynamic, text,
                               result);
        const std::string got = text.c_str();
        // The report may be null, and streaming a null character pointer is undefined, hence the
        // empty string in its place.
        EXPECT_EQ(result.code, 0) << (result.report != nullptr ? result.report : "");
        EXPECT_TRUE(contains(got, c.staticText)) << got;
        EXPECT_TRUE(contains(got, c.itemText)) << got;
        // The item's value is not translated: "0-1" appears in every language.
        EXPECT_TRUE(contains(got, "0-1")) << got;
    }
}

// Folding replaces the platform's code by 0xBFFA9406, yet the text must be the sentence of the
// original code, so the request has to undo the folding before it searches.
TEST(DescriptionRequest, PlatformCodeFoldedByTheLibraryIsDescribedUnfolded) {
    qverr::Status status;
    int32_t code = qvapalerr_resourceNotFound;
    EXPECT_EQ(qvmxl::normaliseCode(code), static_cast<int32_t>(0xBFFA9406u));
    status.code = code;
    // The report has no translator_info and so no items; the static sentence must still arrive
    // although dynamic text is requested too.
    status.setReportText("{\"translator\":\"mxlator_qvAmpora\"}");
    qvhtl::BasicString text;
    qverr::Status result;
    qvmxl::translateStatus(status, 0, qvmxl::kTranslateStatic | qvmxl::kTranslateDynamic, text, result);
    EXPECT_TRUE(contains(text.c_str(), "A required resource was not found.")) << text.c_str();
}

// Run under the leak checker: every state, record and text of many requests, described or
// failed, is released.
TEST(DescriptionRequest, ManyRequestsReleaseEverything) {
    qverr::Status status;
    status.code = static_cast<int32_t>(0xBFFA4086u);
    status.setReportText(
        report(R"({"type":"usage","usage":"kUsageTypeAttributeId","value":1150008})").c_str());
    // i % 7 steps through the language words 0 to 6, the unknown language 6 included; 200 requests
    // make 28 full rounds and four more.
    for (int i = 0; i < 200; ++i) {
        qvhtl::BasicString text;
        qverr::Status result;
        qvmxl::translateStatus(status, static_cast<uint32_t>(i % 7),
                               qvmxl::kTranslateStatic | qvmxl::kTranslateDynamic, text, result);
        ASSERT_FALSE(text.empty()) << i;
    }
    // Each round takes the failing paths as well as the good one: a translator whose module does
    // not exist, a report that cannot be parsed, and a lookup that succeeds.
    for (int i = 0; i < 50; ++i) {
        Translator failed("{\"qvxlatorlua_xlator\":\"nosuchmodule\"}");
        ASSERT_EQ(failed.get(), nullptr);
        Translator translator;
        ASSERT_NE(translator.get(), nullptr);
        EXPECT_FALSE(translator.dynamicDesc("{\"a\":", 0).hasText);
        // Asked of the translator whose previous call just failed: a failed description must leave
        // it usable for the next.
        EXPECT_TRUE(translator.staticDesc(static_cast<int32_t>(0xBFFA4086u), 3).hasText);
    }
}

}  // namespace
