// The engine stand-in's attribute store across many sessions: sessions that add the same
// attributes share what no call changes of them, and each keeps its definitions in one block.
// Whatever a program adds, sets, deletes and flags, every session answers exactly what a plain
// model of its own attributes answers, in the parent and in a child made by fork.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ivi/iviengine.h"
#include "tests/support/isolated.h"

namespace {

// A value of any attribute type as the model keeps it: integers (and booleans, sessions and
// addresses) in `integer`, doubles by their bits, texts in `text`.
struct Held {
    int64_t integer = 0;
    uint64_t realBits = 0;
    std::string text;
    bool operator==(const Held& o) const {
        return integer == o.integer && realBits == o.realBits && text == o.text;
    }
};

struct ModelAttribute {
    ViInt32 type = 0;
    std::string name;
    IviAttrFlags flags = 0;
    Held value;
};

struct ModelSession {
    ViSession vi = 0;
    std::map<ViAttr, ModelAttribute> attributes;
    std::vector<ViAttr> order;
};

constexpr ViAttr kFirstId = 1200000;
constexpr int kIds = 300;
constexpr int kSessions = 48;
constexpr int kSteps = 12000;
const ViInt32 kTypes[] = {IVI_VAL_INT32,  IVI_VAL_INT64,   IVI_VAL_REAL64, IVI_VAL_BOOLEAN,
                          IVI_VAL_STRING, IVI_VAL_SESSION, IVI_VAL_ADDR};
// None keeps a call without the user-call flag from reading or writing.
const IviAttrFlags kFlags[] = {0, IVI_VAL_NOT_USER_WRITABLE, IVI_VAL_NOT_USER_READABLE, IVI_VAL_NEVER_CACHE};

Held heldOf(ViInt32 type, uint64_t pick) {
    Held h;
    switch (type) {
        case IVI_VAL_REAL64: {
            // Minus and plus zero share no shape.
            const double reals[] = {0.0, -0.0, 1.5, -2.25e300, 7.0};
            const double real = reals[pick % 5];
            std::memcpy(&h.realBits, &real, sizeof real);
            break;
        }
        case IVI_VAL_STRING: {
            // An empty default is shared between sessions, a text is each session's own.
            const char* texts[] = {"", "", "alpha", "a somewhat longer text than a short string holds"};
            h.text = texts[pick % 4];
            break;
        }
        case IVI_VAL_BOOLEAN:
            h.integer = static_cast<int64_t>(pick % 2);
            break;
        case IVI_VAL_INT64:
            h.integer = static_cast<int64_t>(pick % 5) * 0x100000001LL - 2;
            break;
        case IVI_VAL_ADDR:
            h.integer = static_cast<int64_t>(pick % 3) * 4096;
            break;
        case IVI_VAL_SESSION:
            h.integer = static_cast<int64_t>(pick % 3) * 0x1001;
            break;
        default:
            h.integer = static_cast<int64_t>(pick % 5) - 2;
            break;
    }
    return h;
}

double realOf(const Held& h) {
    double real = 0.0;
    std::memcpy(&real, &h.realBits, sizeof real);
    return real;
}

ViStatus add(ViSession vi, ViAttr id, const char* name, ViInt32 type, const Held& d, IviAttrFlags flags) {
    switch (type) {
        case IVI_VAL_INT32:
            return Ivi_AddAttributeViInt32(vi, id, name, static_cast<ViInt32>(d.integer), flags, nullptr,
                                           nullptr, nullptr);
        case IVI_VAL_INT64:
            return Ivi_AddAttributeViInt64(vi, id, name, d.integer, flags, nullptr, nullptr, nullptr);
        case IVI_VAL_REAL64:
            return Ivi_AddAttributeViReal64(vi, id, name, realOf(d), flags, nullptr, nullptr, nullptr, 0);
        case IVI_VAL_BOOLEAN:
            return Ivi_AddAttributeViBoolean(vi, id, name, static_cast<ViBoolean>(d.integer), flags, nullptr,
                                             nullptr);
        case IVI_VAL_STRING:
            return Ivi_AddAttributeViString(vi, id, name, d.text.c_str(), flags, nullptr, nullptr);
        case IVI_VAL_SESSION:
            return Ivi_AddAttributeViSession(vi, id, name, static_cast<ViSession>(d.integer), flags, nullptr,
                                             nullptr);
        default:
            return Ivi_AddAttributeViAddr(vi, id, name, reinterpret_cast<ViAddr>(d.integer), flags, nullptr,
                                          nullptr);
    }
}

ViStatus set(ViSession vi, ViAttr id, ViInt32 type, const Held& v) {
    switch (type) {
        case IVI_VAL_INT32:
            return Ivi_SetAttributeViInt32(vi, nullptr, id, 0, static_cast<ViInt32>(v.integer));
        case IVI_VAL_INT64:
            return Ivi_SetAttributeViInt64(vi, nullptr, id, 0, v.integer);
        case IVI_VAL_REAL64:
            return Ivi_SetAttributeViReal64(vi, nullptr, id, 0, realOf(v));
        case IVI_VAL_BOOLEAN:
            return Ivi_SetAttributeViBoolean(vi, nullptr, id, 0, static_cast<ViBoolean>(v.integer));
        case IVI_VAL_STRING:
            return Ivi_SetAttributeViString(vi, nullptr, id, 0, v.text.c_str());
        case IVI_VAL_SESSION:
            return Ivi_SetAttributeViSession(vi, nullptr, id, 0, static_cast<ViSession>(v.integer));
        default:
            return Ivi_SetAttributeViAddr(vi, nullptr, id, 0, reinterpret_cast<ViAddr>(v.integer));
    }
}

ViStatus get(ViSession vi, ViAttr id, ViInt32 type, Held* out) {
    ViStatus status = VI_SUCCESS;
    switch (type) {
        case IVI_VAL_INT32: {
            ViInt32 v = 0;
            status = Ivi_GetAttributeViInt32(vi, nullptr, id, 0, &v);
            out->integer = v;
            break;
        }
        case IVI_VAL_INT64:
            status = Ivi_GetAttributeViInt64(vi, nullptr, id, 0, &out->integer);
            break;
        case IVI_VAL_REAL64: {
            ViReal64 v = 0.0;
            status = Ivi_GetAttributeViReal64(vi, nullptr, id, 0, &v);
            std::memcpy(&out->realBits, &v, sizeof v);
            break;
        }
        case IVI_VAL_BOOLEAN: {
            ViBoolean v = 0;
            status = Ivi_GetAttributeViBoolean(vi, nullptr, id, 0, &v);
            out->integer = v;
            break;
        }
        case IVI_VAL_STRING: {
            ViChar text[128] = {};
            status = Ivi_GetAttributeViString(vi, nullptr, id, 0, sizeof text, text);
            out->text = text;
            break;
        }
        case IVI_VAL_SESSION: {
            ViSession v = 0;
            status = Ivi_GetAttributeViSession(vi, nullptr, id, 0, &v);
            out->integer = v;
            break;
        }
        default: {
            ViAddr v = nullptr;
            status = Ivi_GetAttributeViAddr(vi, nullptr, id, 0, &v);
            out->integer = reinterpret_cast<int64_t>(v);
            break;
        }
    }
    return status;
}

// Every attribute of the pool in every session, and the order of each session's attributes
// after the engine's own (`builtins`), against the model.
void expectSessionsAsModelled(const std::vector<ModelSession>& sessions,
                              const std::vector<ViAttr>& builtins) {
    for (const ModelSession& s : sessions) {
        for (int k = 0; k < kIds; ++k) {
            const ViAttr id = kFirstId + static_cast<ViAttr>(k);
            const auto found = s.attributes.find(id);
            ViInt32 type = -1;
            const ViStatus typed = Ivi_GetAttributeType(s.vi, id, &type);
            if (found == s.attributes.end()) {
                EXPECT_EQ(typed, IVI_ERROR_INVALID_ATTRIBUTE) << "session " << s.vi << ", attribute " << id;
                continue;
            }
            const ModelAttribute& m = found->second;
            ASSERT_EQ(typed, VI_SUCCESS) << "session " << s.vi << ", attribute " << id;
            EXPECT_EQ(type, m.type) << "session " << s.vi << ", attribute " << id;
            IviAttrFlags flags = -1;
            EXPECT_EQ(Ivi_GetAttributeFlags(s.vi, id, &flags), VI_SUCCESS);
            EXPECT_EQ(flags, m.flags) << "session " << s.vi << ", attribute " << id;
            ViChar name[32] = {};
            EXPECT_EQ(Ivi_GetAttributeName(s.vi, id, sizeof name, name), VI_SUCCESS);
            EXPECT_EQ(name, m.name) << "session " << s.vi << ", attribute " << id;
            Held value;
            EXPECT_EQ(get(s.vi, id, m.type, &value), VI_SUCCESS);
            EXPECT_TRUE(value == m.value) << "session " << s.vi << ", attribute " << id;
        }
        ViInt32 count = 0;
        ASSERT_EQ(Ivi_GetNumAttributes(s.vi, &count), VI_SUCCESS);
        ASSERT_EQ(static_cast<size_t>(count), builtins.size() + s.order.size()) << "session " << s.vi;
        for (ViInt32 index = 1; index <= count; ++index) {
            ViAttr id = 0;
            ASSERT_EQ(Ivi_GetNthAttribute(s.vi, index, &id), VI_SUCCESS);
            const size_t at = static_cast<size_t>(index) - 1;
            EXPECT_EQ(id, at < builtins.size() ? builtins[at] : s.order[at - builtins.size()])
                << "session " << s.vi << ", index " << index;
        }
    }
}

// Shapes are found by a hash of the name and every other field: two attributes of one type and
// default whose names hash alike (the second name is made from the first so that the standard
// library's string hash of this platform gives both the same value) are still two shapes, each
// answering its own name, in one session and across two. The process shares a bounded number of
// shapes, which later tests fill (CTest runs each case in a process of its own): this case comes
// first.
TEST(StandinAttributeStore, AttributesWhoseNamesHashAlikeKeepTheirOwnNames) {
    const std::string first = "SHAPE_NAME_TWINS";
    const unsigned char twinBytes[] = {0x53, 0x48, 0x84, 0x36, 0xAA, 0x79, 0xA6, 0xB2,
                                       0x4D, 0x45, 0xA2, 0x3A, 0xBC, 0x63, 0xA6, 0xC4};
    const std::string twin(reinterpret_cast<const char*>(twinBytes), sizeof twinBytes);
    if (std::hash<std::string_view>{}(first) != std::hash<std::string_view>{}(twin)) {
        GTEST_SKIP() << "this standard library hashes the two names apart";
    }
    constexpr ViAttr kFirst = kFirstId + 30000;
    constexpr ViAttr kTwin = kFirstId + 30001;
    const auto nameOf = [](ViSession vi, ViAttr id) {
        ViChar name[64] = {};
        EXPECT_EQ(Ivi_GetAttributeName(vi, id, sizeof name, name), VI_SUCCESS);
        return std::string(name);
    };
    ViSession both = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &both), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeViInt32(both, kFirst, first.c_str(), 0, 0, nullptr, nullptr, nullptr),
              VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeViInt32(both, kTwin, twin.c_str(), 0, 0, nullptr, nullptr, nullptr),
              VI_SUCCESS);
    ViSession twinOnly = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &twinOnly), VI_SUCCESS);
    ASSERT_EQ(Ivi_AddAttributeViInt32(twinOnly, kFirst, twin.c_str(), 0, 0, nullptr, nullptr, nullptr),
              VI_SUCCESS);
    EXPECT_EQ(nameOf(both, kFirst), first);
    EXPECT_EQ(nameOf(both, kTwin), twin);
    EXPECT_EQ(nameOf(twinOnly, kFirst), twin);
    EXPECT_EQ(Ivi_Dispose(both), VI_SUCCESS);
    EXPECT_EQ(Ivi_Dispose(twinOnly), VI_SUCCESS);
}

TEST(StandinAttributeStore, ManySessionsAnswerAsTheirOwnModelAlsoInAForkedChild) {
    std::vector<ModelSession> sessions(kSessions);
    for (ModelSession& s : sessions) {
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &s.vi), VI_SUCCESS);
    }
    std::vector<ViAttr> builtins;
    ViInt32 count = 0;
    ASSERT_EQ(Ivi_GetNumAttributes(sessions[0].vi, &count), VI_SUCCESS);
    for (ViInt32 index = 1; index <= count; ++index) {
        ViAttr id = 0;
        ASSERT_EQ(Ivi_GetNthAttribute(sessions[0].vi, index, &id), VI_SUCCESS);
        builtins.push_back(id);
    }

    // Every session adds the same attributes in the same order first, as a driver does (some with
    // a default text of their own), and then goes its own way.
    for (ModelSession& s : sessions) {
        for (int k = 0; k < kIds / 3; ++k) {
            const ViAttr id = kFirstId + static_cast<ViAttr>(k * 37 % kIds);
            const ViInt32 type = kTypes[id % 7];
            const std::string name = "ATTR_" + std::to_string(id % 97);
            const Held d = heldOf(type, id);
            const IviAttrFlags flags = kFlags[id % 4];
            ASSERT_EQ(add(s.vi, id, name.c_str(), type, d, flags), VI_SUCCESS);
            s.attributes[id] = ModelAttribute{type, name, flags, d};
            s.order.push_back(id);
        }
    }
    // The same pseudo-random program every run: most sessions add most of the pool with the same
    // shapes, in orders of their own, and each sets, deletes, adds again and flags some.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (int step = 0; step < kSteps; ++step) {
        ModelSession& s = sessions[next() % kSessions];
        const ViAttr id = kFirstId + static_cast<ViAttr>(next() % kIds);
        const auto found = s.attributes.find(id);
        const bool present = found != s.attributes.end();
        const uint64_t what = next() % 10;
        if (what < 5) {
            // The type and name follow from the identifier, as a driver's do; the default mostly.
            const ViInt32 type = kTypes[id % 7];
            const std::string name = "ATTR_" + std::to_string(id % 97);
            const Held d = heldOf(type, next() % 4 == 0 ? next() : id);
            const IviAttrFlags flags = kFlags[next() % 8 < 6 ? 0 : next() % 4];
            const ViStatus added = add(s.vi, id, name.c_str(), type, d, flags);
            if (present) {
                ASSERT_EQ(added, IVI_ERROR_ATTR_ALREADY_EXISTS) << "step " << step;
            } else {
                ASSERT_EQ(added, VI_SUCCESS) << "step " << step;
                s.attributes[id] = ModelAttribute{type, name, flags, d};
                s.order.push_back(id);
            }
        } else if (what < 8) {
            const ViInt32 type = present ? found->second.type : kTypes[id % 7];
            const Held v = heldOf(type, next());
            const ViStatus written = set(s.vi, id, type, v);
            ASSERT_EQ(written, present ? VI_SUCCESS : IVI_ERROR_INVALID_ATTRIBUTE) << "step " << step;
            if (present) {
                found->second.value = v;
            }
        } else if (what < 9) {
            ASSERT_EQ(Ivi_DeleteAttribute(s.vi, id), present ? VI_SUCCESS : IVI_ERROR_INVALID_ATTRIBUTE)
                << "step " << step;
            if (present) {
                s.attributes.erase(found);
                s.order.erase(std::find(s.order.begin(), s.order.end(), id));
            }
        } else {
            const IviAttrFlags flags = kFlags[next() % 4];
            ASSERT_EQ(Ivi_SetAttributeFlags(s.vi, id, flags),
                      present ? VI_SUCCESS : IVI_ERROR_INVALID_ATTRIBUTE)
                << "step " << step;
            if (present) {
                found->second.flags = flags;
            }
        }
    }

    expectSessionsAsModelled(sessions, builtins);
    // A child made by fork finds every session as it was, and may go on changing them.
    qvtest::runIsolated([&] {
        expectSessionsAsModelled(sessions, builtins);
        for (ModelSession& s : sessions) {
            for (auto& [id, m] : s.attributes) {
                const Held v = heldOf(m.type, id + 1);
                ASSERT_EQ(set(s.vi, id, m.type, v), VI_SUCCESS);
                m.value = v;
            }
        }
        expectSessionsAsModelled(sessions, builtins);
    });
    for (const ModelSession& s : sessions) {
        EXPECT_EQ(Ivi_Dispose(s.vi), VI_SUCCESS);
    }
}

// More shapes than the process shares: names that differ only at their end behind a long common
// part, shared between two sessions, read otherwise by a third whose defaults differ, and past the
// bound each session's own. Every session answers each name, type and default as it added it.
TEST(StandinAttributeStore, SessionsBeyondTheSharedShapesAnswerWhatTheyAdded) {
    constexpr int kMany = 6000;
    const std::string common(40, 'x');
    ViSession vis[3] = {};
    for (int s = 0; s < 3; ++s) {
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &vis[s]), VI_SUCCESS);
        for (int k = 0; k < kMany; ++k) {
            const ViAttr id = kFirstId + 1000 + static_cast<ViAttr>(k);
            const std::string name = common + std::to_string(k);
            const ViInt32 value = s == 2 ? k + 1 : k;
            ASSERT_EQ(Ivi_AddAttributeViInt32(vis[s], id, name.c_str(), value, 0, nullptr, nullptr, nullptr),
                      VI_SUCCESS)
                << "session " << s << ", attribute " << k;
        }
    }
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < kMany; ++k) {
            const ViAttr id = kFirstId + 1000 + static_cast<ViAttr>(k);
            ViChar name[64] = {};
            ASSERT_EQ(Ivi_GetAttributeName(vis[s], id, sizeof name, name), VI_SUCCESS);
            EXPECT_EQ(name, common + std::to_string(k)) << "session " << s;
            ViInt32 type = 0;
            ASSERT_EQ(Ivi_GetAttributeType(vis[s], id, &type), VI_SUCCESS);
            EXPECT_EQ(type, IVI_VAL_INT32);
            ViInt32 value = -1;
            ASSERT_EQ(Ivi_GetAttributeViInt32(vis[s], nullptr, id, 0, &value), VI_SUCCESS);
            EXPECT_EQ(value, s == 2 ? k + 1 : k) << "session " << s << ", attribute " << k;
        }
        EXPECT_EQ(Ivi_Dispose(vis[s]), VI_SUCCESS);
    }
}

// An attribute deleted and added again is a new attribute: it answers its new default, on every
// channel, with no value or cached state of the one deleted, and no invalidation names it.
TEST(StandinAttributeStore, AnAttributeAddedAgainAfterItsDeletionIsNew) {
    constexpr ViAttr kA = kFirstId + 9000;
    constexpr ViAttr kB = kFirstId + 9001;
    struct Case {
        const char* name;
        void (*run)(ViSession vi);
    };
    const Case cases[] = {
        {"AStringTakesItsNewDefault",
         [](ViSession vi) {
             ASSERT_EQ(Ivi_AddAttributeViString(vi, kA, "TEXT", "a", 0, nullptr, nullptr), VI_SUCCESS);
             ASSERT_EQ(Ivi_DeleteAttribute(vi, kA), VI_SUCCESS);
             ASSERT_EQ(Ivi_AddAttributeViString(vi, kA, "TEXT", "b", 0, nullptr, nullptr), VI_SUCCESS);
             ViChar text[16] = {};
             EXPECT_EQ(Ivi_GetAttributeViString(vi, nullptr, kA, 0, sizeof text, text), VI_SUCCESS);
             EXPECT_STREQ(text, "b");
         }},
        {"AChannelSetBeforeReadsTheDefault",
         [](ViSession vi) {
             ASSERT_EQ(Ivi_BuildChannelTable(vi, "0, 1", VI_FALSE, nullptr), VI_SUCCESS);
             ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kA, "LEVEL", 3, IVI_VAL_MULTI_CHANNEL, nullptr, nullptr,
                                               nullptr),
                       VI_SUCCESS);
             ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "1", kA, 0, 7), VI_SUCCESS);
             ASSERT_EQ(Ivi_DeleteAttribute(vi, kA), VI_SUCCESS);
             ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kA, "LEVEL", 3, IVI_VAL_MULTI_CHANNEL, nullptr, nullptr,
                                               nullptr),
                       VI_SUCCESS);
             ViInt32 value = -1;
             EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "1", kA, 0, &value), VI_SUCCESS);
             EXPECT_EQ(value, 3);
             EXPECT_EQ(Ivi_AttributeWasSetByUser(vi, "1", kA), VI_FALSE);
         }},
        {"NoInvalidationNamesIt",
         [](ViSession vi) {
             ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kA, "A", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
             ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kB, "B", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
             ASSERT_EQ(Ivi_AddAttributeInvalidation(vi, kA, kB, VI_TRUE), VI_SUCCESS);
             ASSERT_EQ(Ivi_DeleteAttribute(vi, kB), VI_SUCCESS);
             ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kB, "B", 0, 0, nullptr, nullptr, nullptr), VI_SUCCESS);
             ASSERT_EQ(Ivi_SetAttributeViInt32(vi, nullptr, kB, 0, 5), VI_SUCCESS);
             ViBoolean cached = VI_FALSE;
             ASSERT_EQ(Ivi_AttributeIsCached(vi, nullptr, kB, &cached), VI_SUCCESS);
             ASSERT_EQ(cached, VI_TRUE);
             ASSERT_EQ(Ivi_SetAttributeViInt32(vi, nullptr, kA, 0, 1), VI_SUCCESS);
             EXPECT_EQ(Ivi_AttributeIsCached(vi, nullptr, kB, &cached), VI_SUCCESS);
             EXPECT_EQ(cached, VI_TRUE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViSession vi = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &vi), VI_SUCCESS);
        c.run(vi);
        EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    }
}

// An attribute that invalidates itself among others: a write keeps the value it wrote cached,
// on every channel it wrote, while the others it names lose theirs.
TEST(StandinAttributeStore, AWriteOfAnAttributeThatInvalidatesItselfStaysCached) {
    constexpr ViAttr kSelf = kFirstId + 9050;
    constexpr ViAttr kOther = kFirstId + 9051;
    const IviAttrFlags kChannelFlags[] = {0, IVI_VAL_MULTI_CHANNEL};
    for (const IviAttrFlags flags : kChannelFlags) {
        SCOPED_TRACE(flags == 0 ? "session-wide" : "per channel");
        const char* const channel = flags == 0 ? nullptr : "1";
        ViSession vi = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &vi), VI_SUCCESS);
        ASSERT_EQ(Ivi_BuildChannelTable(vi, "0, 1", VI_FALSE, nullptr), VI_SUCCESS);
        ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kSelf, "SELF", 0, flags, nullptr, nullptr, nullptr), VI_SUCCESS);
        ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kOther, "OTHER", 0, flags, nullptr, nullptr, nullptr), VI_SUCCESS);
        ASSERT_EQ(Ivi_AddAttributeInvalidation(vi, kSelf, kOther, VI_TRUE), VI_SUCCESS);
        ASSERT_EQ(Ivi_AddAttributeInvalidation(vi, kSelf, kSelf, VI_TRUE), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetAttributeViInt32(vi, channel, kOther, 0, 4), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetAttributeViInt32(vi, channel, kSelf, 0, 9), VI_SUCCESS);
        ViBoolean cached = VI_FALSE;
        EXPECT_EQ(Ivi_AttributeIsCached(vi, channel, kSelf, &cached), VI_SUCCESS);
        EXPECT_EQ(cached, VI_TRUE) << "the write undid its own caching";
        ViInt32 value = -1;
        EXPECT_EQ(Ivi_GetAttributeViInt32(vi, channel, kSelf, 0, &value), VI_SUCCESS);
        EXPECT_EQ(value, 9);
        EXPECT_EQ(Ivi_AttributeIsCached(vi, channel, kOther, &cached), VI_SUCCESS);
        EXPECT_EQ(cached, VI_FALSE);
        EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    }
}

// Two sessions that add the same attributes in the same order share their definitions only as far
// as they agree: one that flags an attribute otherwise reads its own flags, whichever adds first.
TEST(StandinAttributeStore, SessionsThatFlagAnAttributeOtherwiseEachReadTheirOwnFlags) {
    const IviAttrFlags kOther[] = {IVI_VAL_NEVER_CACHE, 0};
    ViAttr first = kFirstId + 9100;
    for (const IviAttrFlags other : kOther) {
        SCOPED_TRACE(other);
        const IviAttrFlags usual = other == 0 ? IVI_VAL_NEVER_CACHE : 0;
        ViSession vis[2] = {};
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &vis[s]), VI_SUCCESS);
            for (ViAttr k = 0; k < 3; ++k) {
                const IviAttrFlags flags = s == 1 && k == 1 ? other : usual;
                const std::string name = "FLAGGED_" + std::to_string(k);
                ASSERT_EQ(Ivi_AddAttributeViInt32(vis[s], first + k, name.c_str(), 0, flags, nullptr, nullptr,
                                                  nullptr),
                          VI_SUCCESS);
            }
        }
        for (int s = 0; s < 2; ++s) {
            for (ViAttr k = 0; k < 3; ++k) {
                IviAttrFlags flags = -1;
                EXPECT_EQ(Ivi_GetAttributeFlags(vis[s], first + k, &flags), VI_SUCCESS);
                EXPECT_EQ(flags, s == 1 && k == 1 ? other : usual) << "session " << s << ", attribute " << k;
            }
            EXPECT_EQ(Ivi_Dispose(vis[s]), VI_SUCCESS);
        }
        first += 10;
    }
}

// Every attribute a session lists, in order (Ivi_GetNthAttribute from 1 to the count), the
// engine's own included; none may be counted or listed twice.
std::vector<ViAttr> listed(ViSession vi) {
    ViInt32 count = 0;
    EXPECT_EQ(Ivi_GetNumAttributes(vi, &count), VI_SUCCESS);
    std::vector<ViAttr> ids;
    std::set<ViAttr> seen;
    for (ViInt32 index = 1; index <= count; ++index) {
        ViAttr id = 0;
        EXPECT_EQ(Ivi_GetNthAttribute(vi, index, &id), VI_SUCCESS) << "index " << index;
        EXPECT_TRUE(seen.insert(id).second) << "attribute " << id << " listed again at index " << index;
        ids.push_back(id);
    }
    return ids;
}

// A session that flags or deletes an attribute leaves the blocks it shared for one of its own:
// what it adds from then on is counted and listed once, in the order added, with the flags it
// was added with, as is all it had before (the engine's own attributes too), and a session that
// added the same before the change still lists its own.
TEST(StandinAttributeStore, ASessionWithABlockOfItsOwnListsEachAttributeOnce) {
    constexpr ViAttr kBase = kFirstId + 9200;
    constexpr IviAttrFlags kAddedFlags = IVI_VAL_NOT_USER_WRITABLE;
    const auto addOne = [](ViSession vi, ViAttr id) {
        const std::string name = "OWN_BLOCK_" + std::to_string(id - kBase);
        return Ivi_AddAttributeViInt32(vi, id, name.c_str(), 0, kAddedFlags, nullptr, nullptr, nullptr);
    };
    struct Case {
        const char* name;
        // Run on a session that added kBase, kBase + 1 and kBase + 2.
        ViStatus (*change)(ViSession vi);
        // Then added, in this order.
        std::vector<ViAttr> added;
        // What the session lists after the engine's own attributes.
        std::vector<ViAttr> listed;
    };
    const Case cases[] = {
        {"FlagsOneThenAddsOne",
         [](ViSession vi) { return Ivi_SetAttributeFlags(vi, kBase + 1, IVI_VAL_NEVER_CACHE); },
         {kBase + 3},
         {kBase, kBase + 1, kBase + 2, kBase + 3}},
        {"FlagsOneAsItWasThenAddsTwo",
         [](ViSession vi) { return Ivi_SetAttributeFlags(vi, kBase, kAddedFlags); },
         {kBase + 4, kBase + 3},
         {kBase, kBase + 1, kBase + 2, kBase + 4, kBase + 3}},
        {"DeletesOneThenAddsOne",
         [](ViSession vi) { return Ivi_DeleteAttribute(vi, kBase); },
         {kBase + 3},
         {kBase + 1, kBase + 2, kBase + 3}},
        {"DeletesOneThenAddsItAgain",
         [](ViSession vi) { return Ivi_DeleteAttribute(vi, kBase + 1); },
         {kBase + 1},
         {kBase, kBase + 2, kBase + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViSession changed = 0;
        ViSession kept = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &changed), VI_SUCCESS);
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &kept), VI_SUCCESS);
        const std::vector<ViAttr> builtins = listed(changed);
        for (ViAttr id = kBase; id < kBase + 3; ++id) {
            ASSERT_EQ(addOne(changed, id), VI_SUCCESS);
            ASSERT_EQ(addOne(kept, id), VI_SUCCESS);
        }
        ASSERT_EQ(c.change(changed), VI_SUCCESS);
        for (const ViAttr id : c.added) {
            ASSERT_EQ(addOne(changed, id), VI_SUCCESS) << "attribute " << id;
        }

        std::vector<ViAttr> want = builtins;
        want.insert(want.end(), c.listed.begin(), c.listed.end());
        EXPECT_EQ(listed(changed), want);
        for (const ViAttr id : c.added) {
            IviAttrFlags flags = -1;
            EXPECT_EQ(Ivi_GetAttributeFlags(changed, id, &flags), VI_SUCCESS);
            EXPECT_EQ(flags, kAddedFlags) << "attribute " << id;
        }
        want.resize(builtins.size());
        want.insert(want.end(), {kBase, kBase + 1, kBase + 2});
        EXPECT_EQ(listed(kept), want) << "the session that changed nothing";
        EXPECT_EQ(Ivi_Dispose(changed), VI_SUCCESS);
        EXPECT_EQ(Ivi_Dispose(kept), VI_SUCCESS);
    }
}

// One session that adds more than the process shares, both in definition blocks and in shapes,
// keeps every attribute it added, in its order, with its type, name and default.
TEST(StandinAttributeStore, ASessionBeyondEverySharedBoundKeepsWhatItAdded) {
    constexpr int kMany = 5000;
    constexpr ViAttr kBase = kFirstId + 20000;
    ViSession vi = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &vi), VI_SUCCESS);
    ViInt32 builtins = 0;
    ASSERT_EQ(Ivi_GetNumAttributes(vi, &builtins), VI_SUCCESS);
    const auto typeOf = [](int k) { return k % 2 == 0 ? IVI_VAL_INT32 : IVI_VAL_REAL64; };
    for (int k = 0; k < kMany; ++k) {
        const std::string name = "BOUND_" + std::to_string(k);
        const ViStatus added =
            typeOf(k) == IVI_VAL_INT32
                ? Ivi_AddAttributeViInt32(vi, kBase + k, name.c_str(), 7 * k, 0, nullptr, nullptr, nullptr)
                : Ivi_AddAttributeViReal64(vi, kBase + k, name.c_str(), k + 0.5, 0, nullptr, nullptr, nullptr,
                                           0);
        ASSERT_EQ(added, VI_SUCCESS) << "attribute " << k;
    }
    ViInt32 count = 0;
    ASSERT_EQ(Ivi_GetNumAttributes(vi, &count), VI_SUCCESS);
    ASSERT_EQ(count, builtins + kMany);
    for (int k = 0; k < kMany; ++k) {
        const ViAttr id = kBase + static_cast<ViAttr>(k);
        ViAttr nth = 0;
        ASSERT_EQ(Ivi_GetNthAttribute(vi, builtins + 1 + k, &nth), VI_SUCCESS);
        EXPECT_EQ(nth, id) << "attribute " << k;
        ViInt32 type = 0;
        ASSERT_EQ(Ivi_GetAttributeType(vi, id, &type), VI_SUCCESS) << "attribute " << k;
        EXPECT_EQ(type, typeOf(k)) << "attribute " << k;
        ViChar name[32] = {};
        ASSERT_EQ(Ivi_GetAttributeName(vi, id, sizeof name, name), VI_SUCCESS);
        EXPECT_EQ(name, "BOUND_" + std::to_string(k));
        if (type == IVI_VAL_INT32) {
            ViInt32 value = -1;
            ASSERT_EQ(Ivi_GetAttributeViInt32(vi, nullptr, id, 0, &value), VI_SUCCESS);
            EXPECT_EQ(value, 7 * k) << "attribute " << k;
        } else {
            ViReal64 value = -1.0;
            ASSERT_EQ(Ivi_GetAttributeViReal64(vi, nullptr, id, 0, &value), VI_SUCCESS);
            EXPECT_EQ(value, k + 0.5) << "attribute " << k;
        }
    }
    EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
}

}  // namespace
