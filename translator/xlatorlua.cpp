// The Lua translator record: building its state, the static and dynamic descriptions, and
// the teardown.
//
// Lua raises errors by a long jump, which skips C++ destructors. Every step that may raise
// therefore runs inside lua_cpcall in a plain function without objects that need
// destruction, and the C++ side looks only at the returned status and the message.
#include "translator/xlatorlua.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <lua.hpp>

#include "support/qvapal_codes.h"
#include "support/report_members.h"
#include "translator/codefold.h"
#include "translator/lua_modules.h"

extern "C" {
int luaopen_cjson(lua_State* L);
int luaopen_lfs(lua_State* L);
}

namespace qvxlatorlua {

namespace {

// Reports of the translator name its own unit and the public library, whatever library
// the code was linked into.
constexpr const char* kSiteFile = "qvxlatorlua/qvxlatorlua";
constexpr const char* kSiteComponent = "qvampora";
constexpr const char* kSoftwareFault = "qvapalerr_softwareFaultAPALInternalUseOnly";
const qverr::ErrorSite kNoStateSite{kSiteFile, 263, kSiteComponent, "qvapalerr_memoryFull"};
const qverr::ErrorSite kOpenLibrarySite{kSiteFile, 313, kSiteComponent, kSoftwareFault};
const qverr::ErrorSite kPreloadSite{kSiteFile, 328, kSiteComponent, kSoftwareFault};
const qverr::ErrorSite kSetupSite{kSiteFile, 364, kSiteComponent, kSoftwareFault};
const qverr::ErrorSite kStaticDescSite{kSiteFile, 473, kSiteComponent, kSoftwareFault};
// The code comes from the script at call time, so this site holds an expression where the others
// name a fixed code.
const qverr::ErrorSite kDynamicStatusSite{kSiteFile, 516, kSiteComponent, "(int32_t)lua_tointeger(L, -1)"};
const qverr::ErrorSite kDynamicDescSite{kSiteFile, 539, kSiteComponent, kSoftwareFault};
const qverr::ErrorSite kRecordSite{kSiteFile, 240, kSiteComponent, "qvapalerr_memoryFull"};
const qverr::ErrorSite kTextSite{kSiteFile, 450, kSiteComponent, "qvapalerr_memoryFull"};

// ---- native parts of the state ----

// Debian's lua-cjson and LuaFileSystem builds register no global and leave
// package.loaded alone: the scripts reach them by name, so record them here.
int recordModule(lua_State* L, lua_CFunction opener) {
    // Runs as a Lua C function with the module name as argument 1 and leaves the module table as
    // its result. An error raised here unwinds to the lua_cpcall in createTranslator.
    const char* name = luaL_checkstring(L, 1);
    lua_pushcfunction(L, opener);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (!lua_istable(L, -1)) {
        return luaL_error(L, "module '%s' did not open", name);
    }
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    // The stack now holds name, module, package, loaded, so index -3 is the module. The store
    // makes a later require of this name return the same table.
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
    // One copy is consumed by the global; the other stays on the stack as the return value.
    lua_pushvalue(L, -1);
    lua_setglobal(L, name);
    return 1;
}

int openCjson(lua_State* L) {
    return recordModule(L, &luaopen_cjson);
}

int openLfs(lua_State* L) {
    return recordModule(L, &luaopen_lfs);
}

struct Library {
    const char* name;
    lua_CFunction open;
};

// The order matters: recordModule reads package.loaded, so the package library has to be open
// before lfs and cjson.
const Library kLibraries[] = {
    {"", &luaopen_base},
    {LUA_LOADLIBNAME, &luaopen_package},
    {LUA_TABLIBNAME, &luaopen_table},
    {LUA_IOLIBNAME, &luaopen_io},
    {LUA_OSLIBNAME, &luaopen_os},
    {LUA_STRLIBNAME, &luaopen_string},
    {LUA_MATHLIBNAME, &luaopen_math},
    {LUA_DBLIBNAME, &luaopen_debug},
    {"lfs", &openLfs},
    {"stdint", &luaopen_stdint},
    {"cjson", &openCjson},
    {"qvxlatorluautils", &luaopen_qvxlatorluautils},
};

// The library pointer is read before the stack is cleared. Openers run through lua_call, as Lua
// 5.1 expects, with the library name as their argument, and their results are dropped.
int openLibrary(lua_State* L) {
    const Library* library = static_cast<const Library*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushcfunction(L, library->open);
    lua_pushstring(L, library->name);
    lua_call(L, 1, 0);
    return 0;
}

// The folded code of a status, given as a negative number or as its unsigned 32-bit
// pattern; numbers outside the 64-bit range, NaN and infinities are refused.
int unmapErrorCode(lua_State* L) {
    const lua_Number number = luaL_checknumber(L, 1);
    // The bounds are -2^63, included, and 2^63, excluded. The largest 64-bit integer has no exact
    // double, so the upper test uses the next power of two. Converting a value beyond these limits
    // would be undefined behaviour.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
        return luaL_argerror(L, 1, "number has no integer representation");
    }
    const auto wide = static_cast<int64_t>(number);
    // Keeps the low 32 bits, so both spellings of a status meet: 4294915291 is 2^32 - 52005 and
    // becomes -52005, the same as passing -52005 directly. A fraction was already cut off towards
    // zero by the previous conversion.
    const auto code = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    lua_pushinteger(L, static_cast<lua_Integer>(qvmxl::unmapErrorCode(code)));
    return 1;
}

// Carries the two texts through the single pointer that lua_cpcall passes on. They stay the
// caller's and must live until the call returns.
struct SetupCall {
    const char* name;
    const char* registrationInfo;
};

// Needs the preload step to have run, since require looks in package.preload first. Loading the
// module must leave qvxlatorlua_setupEnv as a global; if it is missing, calling nil raises an
// error, which createTranslator reports like a failure inside the function itself.
int setupEnvironment(lua_State* L) {
    const SetupCall* call = static_cast<const SetupCall*>(lua_touserdata(L, 1));
    lua_getglobal(L, "require");
    lua_pushstring(L, "qvxlatorlua");
    lua_call(L, 1, 0);
    lua_getglobal(L, "qvxlatorlua_setupEnv");
    lua_pushstring(L, call->name);
    lua_pushstring(L, call->registrationInfo);
    lua_call(L, 2, 0);
    return 0;
}

// The preload inside a protected call: a memory failure of the state becomes a failed
// preload instead of a panic.
struct PreloadCall {
    int result;
};

int preloadProtected(lua_State* L) {
    PreloadCall* call = static_cast<PreloadCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    call->result = preloadEmbeddedModules(L, kEmbeddedScripts, kEmbeddedScriptCount);
    return 0;
}

int registerUnmap(lua_State* L) {
    lua_register(L, "qvmxl_unmapErrorCode", &unmapErrorCode);
    return 0;
}

// ---- description calls ----

// One call of a translator function. The text result is copied into a buffer of the
// caller's allocator inside the protected call, where the Lua value still lives.
struct DescriptionCall {
    // The report pointer selects the argument list: null means a static description by code,
    // anything else a dynamic one from report and format. The initialisers in getStaticDesc and
    // getDynamicDesc are positional, so a change to the field order must be made there too.
    const char* function;
    int32_t code;
    const char* report;
    int32_t language;
    int32_t ade;
    const char* format;
    qvxlator::Allocator allocate;
    void* allocatorData;
    qverr::Status* status;
    bool numberIsStatus;
    // Results.
    char* text;
    bool isNumber;
    int32_t number;
    bool noMemory;
};

// Copies the value on top of the stack, which must still be there. A result that is neither string
// nor number gives an empty text rather than null; a number is copied as its text, so 42 takes a
// buffer of 3 bytes.
void copyText(lua_State* L, DescriptionCall* call) {
    size_t length = 0;
    const char* text = "";
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        // This conversion may raise a memory error when the value is a number, so it comes before
        // the allocation. Nothing after the allocation raises, and the buffer cannot be lost to a
        // long jump.
        text = lua_tolstring(L, -1, &length);
    }
    // The allocator can fail in two ways: it sets the status itself, which is kept as it is, or it
    // returns null silently, which noMemory passes on to requireText.
    void* buffer = call->allocate(nullptr, length + 1, call->allocatorData, call->status);
    if (call->status->isError()) {
        return;
    }
    if (buffer == nullptr) {
        call->noMemory = true;
        return;
    }
    // The length comes from Lua, so zero bytes inside the string are copied as well; the
    // terminator is added separately.
    std::memcpy(buffer, text, length);
    static_cast<char*>(buffer)[length] = '\0';
    call->text = static_cast<char*>(buffer);
}

int callDescription(lua_State* L) {
    DescriptionCall* call = static_cast<DescriptionCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    int handler = 0;
    lua_getglobal(L, "qvxlatorlua_errHandler");
    if (lua_isfunction(L, -1)) {
        // The stack was cleared, so the handler sits at index 1 and stays below the function and
        // its arguments, where lua_pcall needs it. Without a handler function the index remains 0,
        // which means none.
        handler = lua_gettop(L);
    } else {
        lua_pop(L, 1);
    }
    lua_getglobal(L, "qvxlatorlua_xlator");
    lua_getfield(L, -1, call->function);
    // Drops the translator table and leaves the function on top, ready for its arguments.
    lua_remove(L, -2);
    int arguments = 0;
    if (call->report != nullptr) {
        lua_pushstring(L, call->report);
        lua_pushinteger(L, call->language);
        lua_pushinteger(L, call->ade);
        lua_pushstring(L, call->format);
        arguments = 4;
    } else {
        lua_pushinteger(L, call->code);
        lua_pushinteger(L, call->language);
        lua_pushinteger(L, call->ade);
        arguments = 3;
    }
    if (lua_pcall(L, arguments, 1, handler) != 0) {
        // Raises the message again, already processed by the handler, so that the enclosing
        // lua_cpcall returns a failure and leaves this message on the stack for reportLuaFailure.
        return lua_error(L);
    }
    if (call->numberIsStatus && lua_isnumber(L, -1)) {
        call->isNumber = true;
        const lua_Number number = lua_tonumber(L, -1);
        // A status outside the 32-bit range is no status: keep what is left of it.
        call->number = std::isfinite(number) && number >= -2147483648.0 && number <= 2147483647.0
                           ? static_cast<int32_t>(number)
                           : qvapalerr_softwareFaultAPALInternalUseOnly;
        return 0;
    }
    copyText(L, call);
    return 0;
}

// The text belongs to Lua and is valid while its value stays on the stack, so use it before
// popping or closing the state. Values that are neither string nor number, such as an error table,
// give the empty text.
const char* messageOnTop(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    return message != nullptr ? message : "";
}

// Reports a failed protected call at `site` with the Lua status and message, and pops the
// message.
void reportLuaFailure(lua_State* L, qverr::Status& status, const qverr::ErrorSite& site, int luaStatus,
                      const char* debug) {
    // The report objects are added only when setCode returns true, but the message is popped in
    // either case, so the stack is level for the next call on this long-lived state.
    if (status.setCode(qvapalerr_softwareFaultAPALInternalUseOnly, site)) {
        qverr::addReportObject(
            status, "internal_error",
            {qverr::ReportField::ofText("api", "lua"), qverr::ReportField::ofInt32("code", luaStatus),
             qverr::ReportField::ofText("string", messageOnTop(L))});
        qverr::addReportObject(status, "qvxlatorlua_debug", {qverr::ReportField::ofText("debug", debug)});
    }
    lua_pop(L, 1);
}

// Turns a silent allocation failure into an error once the protected call is over. An error the
// allocator recorded itself is not overwritten.
void requireText(DescriptionCall& call, qverr::Status& status) {
    if (call.noMemory && !status.isError()) {
        status.setCode(qvapalerr_memoryFull, kTextSite);
    }
}

// ---- the record's operations ----

void destroy(qvxlator::Xlator* xlator) {
    if (xlator == nullptr) {
        return;
    }
    // The cast relies on the interface being at the very start of the record, since callers hold
    // the address of that member. The description functions depend on the same layout.
    auto* record = reinterpret_cast<LocalXlator*>(xlator);
    if (record->luaState != nullptr) {
        // The state is closed before the record goes, as the record holds the pointer to it. Both
        // belong to the translator, so the pointer is dead after this call.
        lua_close(record->luaState);
    }
    delete record;
}

char* getStaticDesc(qvxlator::Xlator* xlator, int32_t code, uint32_t languageWord,
                    qvxlator::Allocator allocate, void* allocatorData, qverr::Status& status) {
    if (status.isError()) {
        return nullptr;
    }
    lua_State* L = reinterpret_cast<LocalXlator*>(xlator)->luaState;
    // The null report makes callDescription pass code, language and ade. With numberIsStatus
    // false, a number from the script is returned as text instead of being taken as a status.
    DescriptionCall call{"getStaticDesc",
                         code,
                         nullptr,
                         languageOf(languageWord),
                         adeOf(languageWord),
                         nullptr,
                         allocate,
                         allocatorData,
                         &status,
                         false,
                         nullptr,
                         false,
                         0,
                         false};
    // The call struct lives on this C++ frame and is reached by pointer, so its results survive
    // although lua_cpcall returns no values. On success the Lua stack is as before and nothing
    // needs popping.
    const int result = lua_cpcall(L, &callDescription, &call);
    if (result != 0) {
        reportLuaFailure(L, status, kStaticDescSite, result, "failed to get static desc");
        return nullptr;
    }
    requireText(call, status);
    return call.text;
}

char* getDynamicDesc(qvxlator::Xlator* xlator, const char* reportJson, uint32_t languageWord,
                     const char* format, qvxlator::Allocator allocate, void* allocatorData,
                     qverr::Status& status) {
    if (status.isError()) {
        return nullptr;
    }
    lua_State* L = reinterpret_cast<LocalXlator*>(xlator)->luaState;
    // Null texts become empty ones; for the report this is essential, because callDescription
    // would take a null report for a static call. The script may answer with a text or with a
    // numeric status.
    DescriptionCall call{"getDynamicDesc",
                         0,
                         reportJson != nullptr ? reportJson : "",
                         languageOf(languageWord),
                         adeOf(languageWord),
                         format != nullptr ? format : "",
                         allocate,
                         allocatorData,
                         &status,
                         true,
                         nullptr,
                         false,
                         0,
                         false};
    const int result = lua_cpcall(L, &callDescription, &call);
    if (result != 0) {
        reportLuaFailure(L, status, kDynamicDescSite, result, "failed to get dynamic desc");
        return nullptr;
    }
    // A number means that no text was copied, so the result is null. Zero leaves the status
    // untouched: the caller then gets null without an error and must be ready for that.
    if (call.isNumber) {
        if (call.number != 0 && status.setCode(call.number, kDynamicStatusSite)) {
            qverr::addReportObject(status, "qvxlatorlua_debug",
                                   {qverr::ReportField::ofText("debug", "failed to get dynamic desc")});
        }
        return nullptr;
    }
    requireText(call, status);
    return call.text;
}

// Builds the state of a new record; false (status negative) on failure.
bool createTranslator(LocalXlator& record, const char* name, const char* registrationInfo,
                      qverr::Status& status) {
    // This function owns the state until its last step: each failure path closes it, and the
    // record receives the pointer only when everything has succeeded. The steps build on one
    // another: libraries, embedded modules, setup script, then the error code function.
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        if (status.setCode(qvapalerr_memoryFull, kNoStateSite)) {
            qverr::addReportObject(status, "qvxlatorlua_debug",
                                   {qverr::ReportField::ofText("debug", "failed to create lua state")});
        }
        return false;
    }
    for (const Library& library : kLibraries) {
        // The const_cast merely satisfies the void pointer parameter; openLibrary reads the entry
        // and does not change it.
        const int result = lua_cpcall(L, &openLibrary, const_cast<Library*>(&library));
        if (result != 0) {
            if (status.setCode(qvapalerr_softwareFaultAPALInternalUseOnly, kOpenLibrarySite)) {
                qverr::addReportObject(
                    status, "internal_error",
                    {qverr::ReportField::ofText("api", "lua"), qverr::ReportField::ofInt32("code", result),
                     qverr::ReportField::ofText("string", messageOnTop(L))});
                qverr::addReportObject(status, "qvxlatorlua_debug",
                                       {qverr::ReportField::ofText("debug", "failed to load lua lib"),
                                        qverr::ReportField::ofText("lib", library.name)});
            }
            // Closing comes after reporting, because the message text lives in the state.
            lua_close(L);
            return false;
        }
    }
    PreloadCall preload{0};
    const int protectedResult = lua_cpcall(L, &preloadProtected, &preload);
    // When the protected call itself failed, preload.result was never written and the Lua status
    // counts. Otherwise the function's own result decides.
    const int preloaded = protectedResult != 0 ? protectedResult : preload.result;
    if (preloaded != 0) {
        if (status.setCode(qvapalerr_softwareFaultAPALInternalUseOnly, kPreloadSite)) {
            // A raised error leaves its message on the stack, whereas a failure returned by
            // preloadEmbeddedModules leaves the stack empty. The lua_gettop test tells them apart,
            // and the second case is reported with an empty string.
            qverr::addReportObject(
                status, "internal_error",
                {qverr::ReportField::ofText("api", "lua"), qverr::ReportField::ofInt32("code", preloaded),
                 qverr::ReportField::ofText("string", lua_gettop(L) > 0 ? messageOnTop(L) : "")});
            qverr::addReportObject(
                status, "qvxlatorlua_debug",
                {qverr::ReportField::ofText("debug", "failed to add embedded modules to preload table")});
        }
        lua_close(L);
        return false;
    }
    SetupCall setup{name, registrationInfo};
    int result = lua_cpcall(L, &setupEnvironment, &setup);
    if (result != 0) {
        if (status.setCode(qvapalerr_softwareFaultAPALInternalUseOnly, kSetupSite)) {
            qverr::addReportObject(
                status, "internal_error",
                {qverr::ReportField::ofText("api", "lua"), qverr::ReportField::ofInt32("code", result),
                 qverr::ReportField::ofText("string", messageOnTop(L))});
            qverr::addReportObject(status, "qvxlatorlua_debug",
                                   {qverr::ReportField::ofText("debug", "lua setupEnv failed"),
                                    qverr::ReportField::ofText("name", name),
                                    qverr::ReportField::ofText("registrationInfo", registrationInfo)});
        }
        lua_close(L);
        return false;
    }
    // Registration follows setup, so the scripts can use this function in description calls but
    // must not need it while they load or set up.
    result = lua_cpcall(L, &registerUnmap, nullptr);
    if (result != 0) {
        // Only a memory failure can stop the registration of one function.
        status.setCode(qvapalerr_memoryFull, kNoStateSite);
        lua_close(L);
        return false;
    }
    record.luaState = L;
    return true;
}

}  // namespace

// Compiles the scripts without running them; a chunk runs when require first asks for its module.
// Returns 0 on success, 1 when package or package.preload is not a table, or the Lua status of the
// last script that failed to load. The stack is level on each return.
int preloadEmbeddedModules(lua_State* L, const EmbeddedScript* scripts, size_t count) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "preload");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    int failures = 0;
    for (size_t i = 0; i < count; ++i) {
        const EmbeddedScript& script = scripts[i];
        const char* dot = std::strrchr(script.fileName, '.');
        // Names without a .lua or .luac ending are skipped and do not count as failures.
        if (dot == nullptr || (std::strcmp(dot, ".lua") != 0 && std::strcmp(dot, ".luac") != 0)) {
            continue;
        }
        const int result =
            luaL_loadbuffer(L, reinterpret_cast<const char*>(script.bytes), script.length, script.fileName);
        if (result != 0) {
            std::fprintf(stderr, "ERROR: Failed to load \"%s\": %s\n", script.fileName, messageOnTop(L));
            lua_pop(L, 1);
            // The loop goes on after a bad script, so one run prints the errors of all of them.
            // The result is still nonzero, and createTranslator then gives up the state.
            failures = result;
            continue;
        }
        // package.preload[module] = chunk; the module name is the file name cut at its last
        // ".", which fits any script name this library holds.
        lua_pushlstring(L, script.fileName, static_cast<size_t>(dot - script.fileName));
        // Moves the name below the chunk, since lua_rawset expects the key under the value. It
        // pops both, leaving package and preload for the next round. For "a.b.lua" the key is
        // "a.b".
        lua_insert(L, -2);
        lua_rawset(L, -3);
    }
    lua_pop(L, 2);
    return failures;
}

qvxlator::Xlator* createLocalXlator(const char* name, const char* registrationInfo,
                                    qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    // The function is noexcept, so the allocation must report failure by null; a thrown exception
    // would end the process.
    auto* record = new (std::nothrow) LocalXlator;
    if (record == nullptr) {
        // The caller needs a failure whenever it receives no translator.
        status.setCode(qvapalerr_memoryFull, kRecordSite);
        return nullptr;
    }
    record->interface.interfaceSize = qvxlator::kXlatorInterfaceSize;
    record->interface.destroy = &destroy;
    record->interface.getStaticDesc = &getStaticDesc;
    record->interface.getDynamicDesc = &getDynamicDesc;
    // Set to null before the state is built; createTranslator fills it in only on success.
    record->luaState = nullptr;
    if (!createTranslator(*record, name != nullptr ? name : "",
                          registrationInfo != nullptr ? registrationInfo : "", status)) {
        // A plain delete is enough here, because createTranslator has already closed any state it
        // opened.
        delete record;
        return nullptr;
    }
    // The caller receives the address of the embedded interface and gives translator and state
    // back through its destroy function.
    return &record->interface;
}

}  // namespace qvxlatorlua
