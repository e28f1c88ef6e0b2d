// The "qvxlatorluautils" module: the translator scripts reach the installation layout and
// the status explanation files only through it.
//
// Lua raises errors by a long jump. Every function therefore does its work in a nested
// scope whose objects are gone before an error is raised.
#include "translator/lua_utils.h"

#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "koivi/gxErrorsParser.h"
#include "support/qvapal_codes.h"
#include "support/qvsysq.h"
#include "support/report_members.h"
#include "translator/lua_modules.h"

namespace qvxlatorlua {

namespace {

const qverr::ErrorSite kBadPathSite{"qvxlatormgr/qvxlatormgr", 81, qverr::kComponent, "qvapalerr_invalidParameter"};

using Resolver = void (*)(qvhtl::BasicString& value, qverr::Status& status);

void qvShared32Dir(qvhtl::BasicString& value, qverr::Status& status) {
    qvsysq::getShareDirectory(value, status);
}

// A missing path without an error leaves the value empty, and the variable then expands to
// nothing.
void multiarchLibDir(qvhtl::BasicString& value, qverr::Status& status) {
    const char* path = qvsysq::StdPaths::instance(status).getPath("multiarchlibdir", status);
    if (!status.isError() && path != nullptr) {
        value.assign(path, status);
    }
}

void commonAppDataDir(qvhtl::BasicString& value, qverr::Status& status) {
    value.assign("/var/local/velmora", status);
}

// An unset TMPDIR falls back to /tmp; one that is set but empty gives an empty value.
void tempDir(qvhtl::BasicString& value, qverr::Status& status) {
    const char* dir = std::getenv("TMPDIR");
    value.assign(dir != nullptr ? dir : "/tmp", status);
}

struct PathVariable {
    const char* name;
    Resolver resolve;
};

// Names are stored without the leading "$", which expandPath skips before it searches. Two of them
// share one resolver and so give the same directory.
const PathVariable pathVariables[] = {
    {"_qvShared32Dir", &qvShared32Dir},       {"_multiarchlibdir", &multiarchLibDir},
    {"_qvSharedDir", &qvShared32Dir},         {"_commonAppDataDir", &commonAppDataDir},
    {"_tempDir", &tempDir},
};

// The length is passed separately because a name inside a path ends at a slash, not at a
// terminator. Comparing lengths first also keeps a mere prefix such as "_qvShared" from matching.
const PathVariable* findVariable(const char* name, size_t length) {
    for (const PathVariable& variable : pathVariables) {
        if (std::strlen(variable.name) == length && std::memcmp(variable.name, name, length) == 0) {
            return &variable;
        }
    }
    return nullptr;
}

}  // namespace

// An unknown name is no error: value and status stay as they were, so the Lua wrapper returns an
// empty string for it.
void lookupVariable(const char* variable, qvhtl::BasicString& value, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    if (const PathVariable* found = findVariable(variable, std::strlen(variable))) {
        found->resolve(value, status);
    }
}

// Replaces each "$name" that is followed by a slash: with TMPDIR unset, "$_tempDir/a.lua" becomes
// "/tmp/a.lua". The result reaches out just on success, so a failure leaves the caller's string
// untouched.
void expandPath(const char* path, qvhtl::BasicString& out, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    // Errors of the path and of the resolvers collect here, apart from those of the string
    // operations in status. They do not stop the loop, and are merged into status once scanning
    // ends.
    qverr::Status local;
    qvhtl::BasicString working(path, status);
    // Scanning resumes behind each inserted value, so a value that holds a "$" itself is
    // never expanded again (and cannot make the expansion run forever).
    size_t scanFrom = 0;
    for (;;) {
        if (status.isError()) {
            return;
        }
        const char* text = working.c_str();
        const char* dollar = std::strchr(text + scanFrom, '$');
        if (dollar == nullptr) {
            break;
        }
        const char* slash = std::strchr(dollar + 1, '/');
        const char* nameEnd = slash != nullptr ? slash : text + working.length();
        // A name must end at a slash. With "$_tempDir" alone the name runs to the end of the text,
        // and the path is reported as an invalid parameter.
        if (slash == nullptr && local.setCode(qvapalerr_invalidParameter, kBadPathSite)) {
            qverr::addReportObject(local, "qvxlator_debug",
                                   {qverr::ReportField::ofText("qvxlatordll", "plugin dll path invalid"),
                                    qverr::ReportField::ofText("dllPath", text)});
        }
        qvhtl::BasicString value;
        // After a failure no further variable is resolved, and the value stays empty. An unknown
        // name also yields an empty value, so "$other/x" becomes "/x".
        if (!local.isError()) {
            if (const PathVariable* found = findVariable(dollar + 1, static_cast<size_t>(nameEnd - dollar - 1))) {
                found->resolve(value, local);
            }
        }
        // text, dollar and nameEnd point into working, so the new string is put together
        // completely before working is replaced. The offset is what remains usable afterwards.
        const size_t position = static_cast<size_t>(dollar - text);
        qvhtl::BasicString replaced;
        replaced.assign(text, position, status);
        replaced.append(value.c_str(), value.length(), status);
        replaced.append(nameEnd, status);
        // For "/opt/$_tempDir/x" with the value "/tmp", position is 5 and scanning resumes at 9,
        // on the slash before "x".
        scanFrom = position + value.length();
        working = std::move(replaced);
    }
    if (local.isError()) {
        status.mergeFrom(local);
        return;
    }
    out = std::move(working);
}

}  // namespace qvxlatorlua

namespace {

// The outcome of one service call, pushed on the Lua stack by the caller's scope.
enum class Outcome { kValue, kNil, kRaise };

// Pushes the text, nil for an empty one when `emptyIsNil`, or the status's report as
// the error message to raise.
Outcome push(lua_State* L, const qvhtl::BasicString& text, const qverr::Status& status, bool emptyIsNil) {
    // Lua copies the pushed text, so it outlives the strings and the status of the caller's scope.
    // A status without a report still gives a message, "{}".
    if (status.isError()) {
        lua_pushstring(L, status.report != nullptr ? status.report : "{}");
        return Outcome::kRaise;
    }
    if (emptyIsNil && text.empty()) {
        return Outcome::kNil;
    }
    lua_pushlstring(L, text.c_str(), text.length());
    return Outcome::kValue;
}

// Call this after the scope holding the C++ objects has closed: lua_error takes the message from
// the top of the stack and does not return, so destructors still pending would be skipped. push
// leaves nothing on the stack for kNil, hence the nil here.
int finish(lua_State* L, Outcome outcome) {
    if (outcome == Outcome::kRaise) {
        return lua_error(L);
    }
    if (outcome == Outcome::kNil) {
        lua_pushnil(L);
    }
    return 1;
}

// Keeping the low 32 bits makes both spellings equal: 3220848640 and -1074118656 both give the
// code 0xBFFA4000.
int32_t codeArgument(lua_State* L, int index) {
    // Codes arrive as negative numbers or as their unsigned 32-bit patterns.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(luaL_checkinteger(L, index))));
}

// Returns the second argument with its bytes unchanged. luaL_checkstring turns a number into a
// string in place, so the result is a string in that case too.
int mbsToUtf8(lua_State* L) {
    luaL_checkstring(L, 2);
    lua_pushvalue(L, 2);
    return 1;
}

// The first argument must be a string but has no effect on the result; the name is the second. The
// pointer stays valid because the string remains on the Lua stack during the call.
int lookupVariable(lua_State* L) {
    luaL_checkstring(L, 1);
    const char* variable = luaL_checkstring(L, 2);
    Outcome outcome;
    {
        qverr::Status status;
        qvhtl::BasicString value;
        qvxlatorlua::lookupVariable(variable, value, status);
        outcome = push(L, value, status, false);
    }
    return finish(L, outcome);
}

int expandPath(lua_State* L) {
    luaL_checkstring(L, 1);
    const char* path = luaL_checkstring(L, 2);
    Outcome outcome;
    {
        qverr::Status status;
        qvhtl::BasicString out;
        qvxlatorlua::expandPath(path, out, status);
        outcome = push(L, out, status, false);
    }
    return finish(L, outcome);
}

// An empty name comes back as an empty string, not nil, unlike in the description searches below.
int convertLangToDir(lua_State* L) {
    const lua_Integer language = luaL_checkinteger(L, 1);
    Outcome outcome;
    {
        qverr::Status status;
        // Values outside the int32_t range become -1 instead of being narrowed, which could turn
        // 4294967296 into language 0.
        const int32_t index = language >= 0 && language <= 0x7FFFFFFF ? static_cast<int32_t>(language) : -1;
        const char* name = qvxlator::languageName(index, status);
        qvhtl::BasicString text(name, status);
        outcome = push(L, text, status, false);
    }
    return finish(L, outcome);
}

// An empty text becomes nil, so a script can tell "nothing found" from a failed search, which
// raises an error.
int findErrorDescriptionFromErrorsDir(lua_State* L) {
    const char* folder = luaL_checkstring(L, 1);
    const int32_t code = codeArgument(L, 2);
    const lua_Integer language = luaL_checkinteger(L, 3);
    Outcome outcome;
    {
        qverr::Status status;
        qvhtl::BasicString text;
        const int32_t index = language >= 0 && language <= 0x7FFFFFFF ? static_cast<int32_t>(language) : -1;
        gxErrorsParser::findExplanation(folder, code, index, text, status);
        outcome = push(L, text, status, true);
    }
    return finish(L, outcome);
}

// Takes no language: it searches the given folder itself, with the same nil result for an empty
// text.
int findErrorDescriptionFromDir(lua_State* L) {
    const char* folder = luaL_checkstring(L, 1);
    const int32_t code = codeArgument(L, 2);
    Outcome outcome;
    {
        qverr::Status status;
        qvhtl::BasicString text;
        gxErrorsParser::searchExplanationDirectory(folder, code, text, status);
        outcome = push(L, text, status, true);
    }
    return finish(L, outcome);
}

}  // namespace

int luaopen_qvxlatorluautils(lua_State* L) {
    // The FromFile and FromDir names lead to the same function, so a change to it affects callers
    // of both.
    const luaL_Reg functions[] = {
        {"mbsToUtf8", &mbsToUtf8},
        {"lookupVariable", &lookupVariable},
        {"expandPath", &expandPath},
        {"convertLangToDir", &convertLangToDir},
        {"findErrorDescriptionFromErrorsDir", &findErrorDescriptionFromErrorsDir},
        {"findErrorDescriptionFromDir", &findErrorDescriptionFromDir},
        {"findErrorDescriptionFromFile", &findErrorDescriptionFromDir},
        {nullptr, nullptr},
    };
    luaL_register(L, "qvxlatorluautils", functions);
    return 1;
}
