// Every generated export of the public library, one row each: the export reaches its own
// plug-in entry with the caller's arguments exactly as given (null pointers, booleans other
// than 0 and 1, values beyond the signed range, the caller's own output buffers), the
// plug-in's status comes back unchanged, an unknown handle never reaches the plug-in, and a
// plug-in without the entry is refused on the session. The rows come from the function
// catalogue; the names are checked against a list copied separately from the interface
// tables, so a function missing from the catalogue or exported under another name fails
// here. The plug-in cache lives for the process, so every scenario runs in a child process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "ivi/iviengine.h"
#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
constexpr size_t kGeneratedExports = 218;

// The arguments of one pass, by parameter position. Numbers are chosen so that a conversion,
// a sign change or a swap of two parameters shows in the journal; pointers point at the
// caller's own storage (one slot per position) or are all null.
class CallArgs {
  public:
    CallArgs(ViSession session, bool nulls) : vi(session), nulls_(nulls) {
        for (int i = 0; i < kPositions; ++i) {
            texts_[i] = "text " + std::to_string(i) + " \"quoted\"";
        }
    }

    const ViSession vi;

    const char* text(int i) const { return nulls_ ? nullptr : texts_[i].c_str(); }
    template <typename P>
    P pointer(int i) const {
        return nulls_ ? nullptr : static_cast<P>(static_cast<void*>(slot(i)));
    }
    ViAddr address(int i) const { return nulls_ ? nullptr : static_cast<ViAddr>(slot(i)); }
    ViInt32 int32(int i) const { return -100000 - i; }
    ViInt16 int16(int i) const { return static_cast<ViInt16>(-300 - i); }
    ViAttr attr(int i) const { return 1150000 + i; }
    // Neither VI_FALSE nor VI_TRUE: a front end that normalised booleans would show.
    ViBoolean boolean(int i) const { return static_cast<ViBoolean>(2 + i); }
    ViUInt16 uint16(int i) const { return static_cast<ViUInt16>(40000 + i); }
    ViUInt32 uint32(int i) const { return 3000000000u + static_cast<ViUInt32>(i); }
    ViInt64 int64(int i) const { return -5000000000LL - i; }
    ViReal64 real(int i) const { return -1.0 / 3.0 - i; }
    ViSession session(int i) const { return 4242u + static_cast<ViSession>(i); }

    // As the simulated plug-in's journal writes values.
    template <typename T>
    static std::string number(T v) {
        if constexpr (std::is_floating_point_v<T>) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", v);
            return text;
        } else {
            return std::to_string(static_cast<long long>(v));
        }
    }
    static std::string quoted(const char* text) {
        return text != nullptr ? "\"" + std::string(text) + "\"" : "(null)";
    }
    static std::string pointerText(const void* p) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", p);
        return p != nullptr ? text : "(nil)";
    }

  private:
    static constexpr int kPositions = 16;
    static constexpr size_t kSlotSize = 4096;
    unsigned char* slot(int i) const { return storage_.data() + static_cast<size_t>(i) * kSlotSize; }

    bool nulls_;
    std::string texts_[kPositions];
    mutable std::vector<unsigned char> storage_ = std::vector<unsigned char>(kPositions * kSlotSize);
};

struct EntryCall {
    const char* exportName;
    const char* journalName;
    ViStatus (*call)(const CallArgs&);
    std::string (*journal)(const CallArgs&);
};

const std::vector<EntryCall>& entryCalls() {
    static const std::vector<EntryCall> rows = {
#include "tests/entry_call_cases.inc"
    };
    return rows;
}

ViSession openOn(const char* options) {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, options, &vi), 0);
    return vi;
}

TEST(EveryGeneratedExport, TheCatalogueAndTheLibraryHaveTheNamesOfTheInterfaceTables) {
    std::ifstream list(QV_ENTRY_NAMES);
    ASSERT_TRUE(list.good()) << QV_ENTRY_NAMES;
    std::set<std::string> written;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line[0] != '#') {
            EXPECT_TRUE(written.insert(line).second) << "listed twice: " << line;
        }
    }
    EXPECT_EQ(written.size(), kGeneratedExports);
    std::set<std::string> rows;
    for (const EntryCall& row : entryCalls()) {
        rows.insert(row.exportName);
    }
    EXPECT_EQ(rows, written);
    void* library = dlopen("libqvampora.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (const std::string& name : written) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    dlclose(library);
}

// The plug-in is told to fail each entry with a code of its own, so no entry does any work
// on the fake buffers and a status that came from another entry would show.
TEST(EveryGeneratedExport, ReachesItsOwnPluginEntryWithTheArgumentsUnchanged) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const ViSession vi = openOn(kK411);
        for (const bool nulls : {false, true}) {
            const CallArgs args(vi, nulls);
            ViStatus code = static_cast<ViStatus>(0xBFFB0000u);
            for (const EntryCall& row : entryCalls()) {
                SCOPED_TRACE(std::string(row.exportName) + (nulls ? " with null pointers" : ""));
                ++code;
                pal.clearJournal();
                pal.script(row.journalName, code);
                EXPECT_EQ(row.call(args), code);
                const std::vector<std::string> journal = pal.journal();
                ASSERT_EQ(journal.size(), 1u) << "exactly one plug-in call";
                EXPECT_EQ(journal[0], row.journal(args));
            }
        }
        pal.clearJournal();
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(EveryGeneratedExport, AnUnknownHandleNeverReachesThePlugin) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const ViSession vi = openOn(kK411);
        pal.clearJournal();
        for (const ViSession handle : {ViSession{0}, vi + 1000}) {
            const CallArgs args(handle, false);
            for (const EntryCall& row : entryCalls()) {
                SCOPED_TRACE(row.exportName);
                EXPECT_EQ(row.call(args), kInvalidSession);
            }
        }
        EXPECT_TRUE(pal.journal().empty());
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A plug-in that provides nothing but the opening, the close and one level setter: every
// other export fails before anything is forwarded, and the failure is stored on the session.
TEST(EveryGeneratedExport, APluginWithoutTheEntryIsRefusedOnTheSession) {
    runIsolated([] {
        void* lean = dlopen(QV_LEANPLUGIN_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lean, nullptr) << dlerror();
        const ViSession vi = openOn(kK411);
        const CallArgs args(vi, false);
        for (const EntryCall& row : entryCalls()) {
            SCOPED_TRACE(row.exportName);
            const bool provided = std::string(row.journalName) == "ConfigureVoltageLevel";
            EXPECT_EQ(row.call(args), provided ? 0 : kNotSupported);
            ViStatus primary = 0;
            ViStatus secondary = 0;
            ViChar elaboration[1024] = "";
            ASSERT_EQ(Ivi_GetErrorInfo(vi, &primary, &secondary, elaboration), 0);
            EXPECT_EQ(primary, provided ? 0 : kNotSupported);
            Ivi_ClearErrorInfo(vi);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
