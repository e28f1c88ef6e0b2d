// The registry and the language accessor are made on first use. When the registry's lock
// cannot be made, every use of either raises that failure until a later use makes it.
// The test program stands in for the call that makes a readers-writer lock prefer readers,
// so that it can refuse it on demand.
#include <pthread.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <atomic>
#include <cerrno>
#include <functional>

#include "koivi/languageaccessor.h"
#include "koivi/sessionregistry.h"
#include "test_session.h"

namespace {

std::atomic<int> gRefuseLock{0};

}  // namespace

extern "C" int pthread_rwlockattr_setkind_np(pthread_rwlockattr_t* attributes, int kind) {
    static const auto next = reinterpret_cast<int (*)(pthread_rwlockattr_t*, int)>(
        dlsym(RTLD_NEXT, "pthread_rwlockattr_setkind_np"));
    if (gRefuseLock.load() > 0) {
        --gRefuseLock;
        return EINVAL;
    }
    return next(attributes, kind);
}

namespace {

// Session types of this test alone, so that their registry and accessor are made here.
class RegistryOnly : public koivitest::TestSession {
    using TestSession::TestSession;
};
class WithLanguage : public koivitest::TestSession {
    using TestSession::TestSession;
};

ViStatus raisedCode(const std::function<void()>& op) {
    try {
        op();
    } catch (const qverr::Exception& e) {
        return e.status().code;
    }
    return 0;
}

TEST(SingletonCreation, RegistryLockFailureIsRaisedOnEveryUseUntilItCanBeMade) {
    using Registry = koivi::SessionRegistry<RegistryOnly>;
    for (int attempt = 0; attempt < 2; ++attempt) {
        gRefuseLock = 1;
        EXPECT_EQ(raisedCode([] { Registry::instance(); }), -52003) << attempt;
        EXPECT_EQ(gRefuseLock.load(), 0) << "each use tries to make the lock again";
    }
    gRefuseLock = 0;
    Registry* made = nullptr;
    ASSERT_EQ(raisedCode([&] { made = &Registry::instance(); }), 0);
    EXPECT_EQ(made, &Registry::instance());

    qverr::Status status;
    made->add(5, qvhtl::makeShared<RegistryOnly>(status, 5, 2));
    EXPECT_EQ(made->getOrThrow(5)->getLanguage(), 2);
    made->remove(5);
}

TEST(SingletonCreation, AccessorRaisesTheRegistrysLockFailureUntilItCanBeMadeAndTheRegistryStays) {
    using Registry = koivi::SessionRegistry<WithLanguage>;
    using Languages = koivi::LanguageAccessor<WithLanguage>;
    // The refusal hits the registry made on the accessor's behalf. The accessor makes no lock of
    // its own (what it keeps besides the registry is per thread): once the registry stands, a
    // refused lock does not keep it from being made, and the registry stays the one made before.
    gRefuseLock = 1;
    EXPECT_EQ(raisedCode([] { Languages::instance(); }), -52003);
    Registry& registry = Registry::instance();
    gRefuseLock = 1;
    Languages* made = nullptr;
    ASSERT_EQ(raisedCode([&] { made = &Languages::instance(); }), 0);
    EXPECT_EQ(&registry, &Registry::instance()) << "the accessor replaced the registry made before";
    EXPECT_EQ(gRefuseLock.load(), 1) << "the accessor made a lock";
    gRefuseLock = 0;
    qverr::Status status;
    registry.add(6, qvhtl::makeShared<WithLanguage>(status, 6, 4));
    EXPECT_EQ(made->getLanguage(koivi::IviWrapper(6)), 4);
    EXPECT_EQ(made->getLanguage(koivi::IviWrapper(0)), 0) << "the host program's language: English";
    registry.remove(6);
}

}  // namespace
