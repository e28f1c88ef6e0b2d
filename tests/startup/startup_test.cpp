// Loads a library built from the foundation code and watches, through the POSIX mutex calls it
// makes, which of its load-time mutexes are made in which order, and what happens when making
// one fails. The destructors the library registers while it loads show the order in which its
// load-time objects were built; running them as the end of the process does shows that they
// destroy nothing, and giving the library back shows that it stays loaded.
#include <dlfcn.h>
#include <pthread.h>
#include <relocations/relocations.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxEvents = 64;

// The interposed calls record without allocating.
std::atomic<bool> gRecording{false};
std::atomic<int> gSkipRecursive{0};
std::atomic<int> gFailRecursive{0};
const void* gMade[kMaxEvents];
std::atomic<int> gMadeCount{0};
const void* gDestroyed[kMaxEvents];
std::atomic<int> gDestroyedCount{0};

constexpr int kMaxExits = 4096;

struct ExitRecord {
    void (*destructor)(void*);
    void* object;
};
// Never reused: a library the runtime keeps loaded still runs its records at exit.
ExitRecord gExits[kMaxExits];
std::atomic<int> gExitCount{0};
const void* gRanDown[kMaxExits];  // objects in the order they were destroyed
std::atomic<int> gRanDownCount{0};

void runExit(void* record) {
    const ExitRecord& exit = *static_cast<const ExitRecord*>(record);
    const int at = gRanDownCount++;
    if (at < kMaxExits) {
        gRanDown[at] = exit.object;
    }
    exit.destructor(exit.object);
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int pthread_mutexattr_settype(pthread_mutexattr_t* attributes, int type) {
    static const auto next = real<int (*)(pthread_mutexattr_t*, int)>("pthread_mutexattr_settype");
    if (type == PTHREAD_MUTEX_RECURSIVE && gRecording && gFailRecursive.load() > 0) {
        if (gSkipRecursive.load() > 0) {
            --gSkipRecursive;
        } else {
            --gFailRecursive;
            return EINVAL;
        }
    }
    return next(attributes, type);
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    static const auto next =
        real<int (*)(pthread_mutex_t*, const pthread_mutexattr_t*)>("pthread_mutex_init");
    const int result = next(mutex, attributes);
    int type = 0;
    if (result == 0 && gRecording && attributes != nullptr &&
        pthread_mutexattr_gettype(attributes, &type) == 0 && type == PTHREAD_MUTEX_RECURSIVE) {
        const int at = gMadeCount++;
        if (at < kMaxEvents) {
            gMade[at] = mutex;
        }
    }
    return result;
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) {
    static const auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_destroy");
    if (gRecording) {
        const int at = gDestroyedCount++;
        if (at < kMaxEvents) {
            gDestroyed[at] = mutex;
        }
    }
    return next(mutex);
}

// A static object's destructor is registered when its construction completes, so the
// registrations made during the load are the construction order. Each is routed through
// a record of the test, so that the test can run it as the end of the process would.
int __cxa_atexit(void (*destructor)(void*), void* object, void* dso) {
    static const auto next = real<int (*)(void (*)(void*), void*, void*)>("__cxa_atexit");
    if (gRecording) {
        const int at = gExitCount++;
        if (at < kMaxExits) {
            gExits[at] = ExitRecord{destructor, object};
            return next(&runExit, &gExits[at], dso);
        }
    }
    return next(destructor, object, dso);
}

}  // extern "C"

namespace {

using MutexesFn = void (*)(const void**, size_t*, const void**, size_t*);
using UseFn = int (*)(char*, size_t);
using ObjectsFn = size_t (*)(const void**, size_t);
using ReadyFn = void (*)(const void**, char*, size_t, const void**, size_t*, int*, char*, size_t);

struct Region {
    const char* begin = nullptr;
    size_t size = 0;
    bool holds(const void* p) const {
        const char* c = static_cast<const char*>(p);
        return c >= begin && c < begin + size;
    }
};

// Position of the first event inside the region, or -1.
int positionIn(const void* const* events, int count, const Region& region) {
    for (int i = 0; i < count && i < kMaxEvents; ++i) {
        if (region.holds(events[i])) {
            return i;
        }
    }
    return -1;
}

class StartupTest : public ::testing::Test {
  protected:
    // Each test loads a copy of its own: like the product libraries, a copy is never unloaded.
    // The recursive mutex made after `skipped` others fails when `fail` is set.
    void load(const char* path, bool fail = false, int skipped = 0) {
        path_ = path;
        ASSERT_EQ(dlopen(path_, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
        gMadeCount = 0;
        gDestroyedCount = 0;
        gSkipRecursive = skipped;
        gFailRecursive = fail ? 1 : 0;
        gRecording = true;
        exitsFrom_ = gExitCount.load();
        handle_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
        exitsTo_ = std::min(gExitCount.load(), kMaxExits);
        gFailRecursive = 0;
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto mutexes = reinterpret_cast<MutexesFn>(dlsym(handle_, "startupfixture_singletonMutexes"));
        useRegistry_ = reinterpret_cast<UseFn>(dlsym(handle_, "startupfixture_useRegistry"));
        useLanguage_ = reinterpret_cast<UseFn>(dlsym(handle_, "startupfixture_useLanguage"));
        ASSERT_NE(mutexes, nullptr);
        ASSERT_NE(useRegistry_, nullptr);
        ASSERT_NE(useLanguage_, nullptr);
        const void* registry = nullptr;
        const void* language = nullptr;
        mutexes(&registry, &registry_.size, &language, &language_.size);
        registry_.begin = static_cast<const char*>(registry);
        language_.begin = static_cast<const char*>(language);
    }
    // Runs the destructors that the load registered for these objects, last built first, as the
    // end of the process runs them, then gives the library back; true when it stayed loaded.
    bool endAndGiveBack(const void* const* objects, size_t count) {
        gDestroyedCount = 0;
        gRanDownCount = 0;
        for (int i = exitsTo_ - 1; i >= exitsFrom_; --i) {
            if (std::find(objects, objects + count, gExits[i].object) != objects + count) {
                runExit(&gExits[i]);
            }
        }
        EXPECT_EQ(dlclose(handle_), 0);
        handle_ = nullptr;
        gRecording = false;
        void* still = dlopen(path_, RTLD_NOW | RTLD_NOLOAD);
        if (still == nullptr) {
            return false;
        }
        dlclose(still);
        return true;
    }
    void TearDown() override {
        gRecording = false;
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }

    // Position among the destructors the load registered, or -1.
    int builtAt(const void* object) const {
        for (int i = exitsFrom_; i < exitsTo_; ++i) {
            if (gExits[i].object == object) {
                return i - exitsFrom_;
            }
        }
        return -1;
    }
    // Position among the objects whose registered destructor ran, or -1.
    static int ranDownAt(const void* object) {
        for (int i = 0; i < gRanDownCount && i < kMaxExits; ++i) {
            if (gRanDown[i] == object) {
                return i;
            }
        }
        return -1;
    }

    const char* path_ = nullptr;
    void* handle_ = nullptr;
    UseFn useRegistry_ = nullptr;
    UseFn useLanguage_ = nullptr;
    Region registry_;
    Region language_;
    int exitsFrom_ = 0;
    int exitsTo_ = 0;
};

// Nothing a call can reach is destroyed: neither when the process ends (which runs the
// destructors registered at load) nor when the library is given back, which leaves it loaded.
TEST_F(StartupTest, SingletonMutexesAreMadeInOrderAtLoadAndNeverDestroyed) {
    load(QV_STARTUP_FIXTURE);
    const int registryMade = positionIn(gMade, gMadeCount, registry_);
    const int languageMade = positionIn(gMade, gMadeCount, language_);
    ASSERT_GE(registryMade, 0);
    ASSERT_GE(languageMade, 0);
    EXPECT_LT(registryMade, languageMade);
    EXPECT_EQ(useRegistry_(nullptr, 0), 0);
    const UseFn useRegistry = useRegistry_;

    const void* const mutexes[] = {registry_.begin, language_.begin};
    EXPECT_TRUE(endAndGiveBack(mutexes, 2)) << "dlclose unloaded the library";
    EXPECT_GE(ranDownAt(registry_.begin), 0) << "no destructor was registered for the registry mutex";
    EXPECT_GE(ranDownAt(language_.begin), 0) << "no destructor was registered for the language mutex";
    EXPECT_EQ(positionIn(gDestroyed, gDestroyedCount, registry_), -1);
    EXPECT_EQ(positionIn(gDestroyed, gDestroyedCount, language_), -1);
    EXPECT_EQ(useRegistry(nullptr, 0), 0) << "the registry is still usable";
}

// The report of a failed singleton mutex names the place where making it failed.
void expectCreationFailure(UseFn use) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        char report[512];
        EXPECT_EQ(use(report, sizeof report), -52003) << "attempt " << attempt;
        const std::string text = report;
        EXPECT_NE(text.find("\"file\":\"quarks/synchronization\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"line\":588"), std::string::npos) << text;
        EXPECT_NE(text.find("\"component\":\"qvamporaz\""), std::string::npos) << text;
    }
}

TEST_F(StartupTest, FailedRegistryMutexStillLoadsAndIsReportedAtEveryUse) {
    load(QV_STARTUP_FIXTURE_NO_REGISTRY, true, 0);
    EXPECT_EQ(positionIn(gMade, gMadeCount, registry_), -1);
    EXPECT_GE(positionIn(gMade, gMadeCount, language_), 0);
    expectCreationFailure(useRegistry_);
    expectCreationFailure(useLanguage_);  // the accessor needs the registry
}

TEST_F(StartupTest, FailedLanguageMutexLeavesTheRegistryUsable) {
    load(QV_STARTUP_FIXTURE_NO_LANGUAGE, true, 1);
    EXPECT_GE(positionIn(gMade, gMadeCount, registry_), 0);
    EXPECT_EQ(positionIn(gMade, gMadeCount, language_), -1);
    EXPECT_EQ(useRegistry_(nullptr, 0), 0);
    expectCreationFailure(useLanguage_);
}

// The names of the objects that the fixture lists, in load order.
constexpr const char* kLoadTimeObjects[] = {
    "registry mutex",
    "language mutex",
    "error accessor",
    "framework loader",
    "document schema text",
    "attributes schema text",
    "ResourceName string",
    "framework start guard",
    "framework result guard",
    "model name texts",
    "default translator registration",
    "directory table",
    "console trace destination",
    "trace object",
    "COM reference-count mutex",
};
constexpr size_t kLoadTimeObjectCount = sizeof kLoadTimeObjects / sizeof kLoadTimeObjects[0];

size_t loadTimeIndex(const char* name) {
    for (size_t i = 0; i < kLoadTimeObjectCount; ++i) {
        if (std::strcmp(kLoadTimeObjects[i], name) == 0) {
            return i;
        }
    }
    ADD_FAILURE() << name << " is no load-time object";
    return 0;
}

TEST_F(StartupTest, LoadTimeObjectsAreBuiltInOrderAndNeverDestroyed) {
    qvrelocations_standin_Reset();
    load(QV_STARTUP_FIXTURE_ORDER);
    auto objectsOf = reinterpret_cast<ObjectsFn>(dlsym(handle_, "startupfixture_loadTimeObjects"));
    ASSERT_NE(objectsOf, nullptr);
    const void* objects[kLoadTimeObjectCount] = {};
    ASSERT_EQ(objectsOf(objects, kLoadTimeObjectCount), kLoadTimeObjectCount);

    int built[kLoadTimeObjectCount];
    for (size_t i = 0; i < kLoadTimeObjectCount; ++i) {
        built[i] = builtAt(objects[i]);
        EXPECT_GE(built[i], 0) << kLoadTimeObjects[i] << " was not built at load";
        if (i > 0) {
            EXPECT_LT(built[i - 1], built[i])
                << kLoadTimeObjects[i - 1] << " must be built before " << kLoadTimeObjects[i];
        }
    }

    // The end of the process runs their registered destructors; each does nothing, and no mutex
    // of theirs is destroyed.
    EXPECT_TRUE(endAndGiveBack(objects, kLoadTimeObjectCount)) << "dlclose unloaded the library";
    for (size_t i = 0; i < kLoadTimeObjectCount; ++i) {
        if (built[i] >= 0) {
            EXPECT_GE(ranDownAt(objects[i]), 0) << kLoadTimeObjects[i];
        }
    }
    EXPECT_EQ(gDestroyedCount.load(), 0) << "a load-time mutex was destroyed";
}

TEST_F(StartupTest, ReadyBeforeAnyCallAndAFailedDirectoryTableDoesNotStopTheLoad) {
    qvrelocations_standin_Reset();
    ASSERT_EQ(qvrelocations_standin_Set("bindir", -3, "/opt/never"), 0);
    load(QV_STARTUP_FIXTURE_REFUSED_RELOCATION);
    // The table asked the relocation helper while the library loaded, and stopped at the refusal.
    const int callsAtLoad = qvrelocations_standin_CallCount();
    ASSERT_GT(callsAtLoad, 0) << "the directory table was not built at load";
    EXPECT_STREQ(qvrelocations_standin_CalledName(callsAtLoad - 1), "bindir");

    auto ready = reinterpret_cast<ReadyFn>(dlsym(handle_, "startupfixture_readyAtLoad"));
    auto objectsOf = reinterpret_cast<ObjectsFn>(dlsym(handle_, "startupfixture_loadTimeObjects"));
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(objectsOf, nullptr);
    const void* objects[kLoadTimeObjectCount] = {};
    objectsOf(objects, kLoadTimeObjectCount);
    const void* defaultTranslator = nullptr;
    char information[16];
    const void* table = nullptr;
    size_t tableSize = 0;
    int tableCode = 0;
    char texts[128];
    ready(&defaultTranslator, information, sizeof information, &table, &tableSize, &tableCode, texts,
          sizeof texts);

    EXPECT_EQ(defaultTranslator, objects[loadTimeIndex("default translator registration")]);
    EXPECT_STREQ(information, "{}");
    EXPECT_EQ(table, objects[loadTimeIndex("directory table")]);
    EXPECT_GE(builtAt(table), 0) << "the table was not built at load";
    EXPECT_EQ(tableSize, 19u);
    EXPECT_EQ(tableCode, -52006) << "the refusal the load dropped reaches the table's users";
    EXPECT_EQ(qvrelocations_standin_CallCount(), callsAtLoad) << "the table is built once";
    EXPECT_STREQ(texts, "ResourceName|23.0.0f526|-9223372036854775808|0|qvsdbg_printf");
    qvrelocations_standin_Reset();
}

}  // namespace
