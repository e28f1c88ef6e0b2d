// The public library's session records and their registry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "driver/dvl/session.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "tests/support/isolated.h"

namespace {

// Follows session records through their life: created around a wrapper, found by handle, taken out
// of the registry and destroyed with the last reference. The registry is shared by the whole
// process, so the fixture notes the handles it uses and removes them after each test. Plug-in
// pointers are made from plain numbers, as the tests only compare them. Refusals are checked by
// the status code of the exception. The test of a library that cannot be found has to come first,
// before the fixture loads the library.
qvampora::Plugin* fakePlugin(uintptr_t n) {
    return reinterpret_cast<qvampora::Plugin*>(n);
}

// A wrapper that tells when it is destroyed, to show who owns it.
class CountedWrapper : public koivi::IviWrapper {
  public:
    // Only a reference to the counter is kept, so the counter has to outlive the wrapper and any
    // record that owns it.
    CountedWrapper(ViSession vi, std::atomic<int>& destroyed) : koivi::IviWrapper(vi), destroyed_(destroyed) {}
    ~CountedWrapper() override { ++destroyed_; }

  private:
    std::atomic<int>& destroyed_;
};

// Returns the code carried by the exception, or 0 when the call throws nothing. Exceptions of
// other types pass through and fail the test.
ViStatus codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const qverr::ExceptionBase& e) {
        return e.status().code;
    }
    return 0;
}

// Without the library findable by name, no record can be made: the failure carries the
// loader's code, nothing is registered and the wrapper is not leaked. Once it can be
// found, the next record pins it.
TEST(PublicSessionSelfLoad, ALibraryThatCannotPinItselfRegistersNothing) {
    // Runs before any test of this program loads the library (tests run in file order).
    ASSERT_EQ(dlopen("libqvampora.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is already loaded";
    qvtest::runIsolated([] {
        std::atomic<int> destroyed{0};
        ViStatus code = 0;
        try {
            dvl::createSession(std::make_unique<CountedWrapper>(2001, destroyed), 0, false, nullptr, "Dev");
        } catch (const qverr::ExceptionBase& e) {
            code = e.status().code;
            // Building a std::string from a null report would be undefined, so the test stops here
            // if there is none.
            ASSERT_NE(e.status().report, nullptr);
            EXPECT_NE(std::string(e.status().report).find("libqvampora.so"), std::string::npos);
        }
        EXPECT_EQ(code, -52005);
        // The wrapper was moved into the failed call, and a count of exactly one shows that the
        // call destroyed it.
        EXPECT_EQ(destroyed, 1);
        EXPECT_FALSE(dvl::processSelfLoader().loaded());
        EXPECT_EQ(codeOf([] { dvl::lookUpSession(2001); }), ivierrors::ERR_INVALID_SESSION_HANDLE);

        ASSERT_NE(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr);
        // The handle of the failed attempt is used again: finding it afterwards shows that the
        // failure left nothing behind that blocks it.
        dvl::createSession(std::make_unique<koivi::IviWrapper>(2001), 0, false, nullptr, "Dev");
        EXPECT_TRUE(dvl::processSelfLoader().loaded());
        EXPECT_STREQ(dvl::lookUpSession(2001)->getResourceName(), "Dev");
    });
}

class PublicSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The records pin the library by its name; this process finds it by its soname.
        ASSERT_NE(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    }
    // Runs also for handles that a test has already taken, such as 1003, that never got a
    // registration, such as 0, or that are listed twice, such as 1004. Removal has to accept them
    // all.
    void TearDown() override {
        for (ViSession vi : created_) {
            dvl::SessionRegistry::instance().remove(vi);
        }
    }
    // The handle is noted before the record is made, so that the clean-up covers it even if the
    // creation throws.
    dvl::SessionPtr create(ViSession vi, const char* name, uintptr_t plugin = 1, int32_t language = 0) {
        created_.push_back(vi);
        return dvl::createSession(std::make_unique<koivi::IviWrapper>(vi), language, false, fakePlugin(plugin), name);
    }
    std::vector<ViSession> created_;
};

TEST_F(PublicSessionTest, ARecordIsFoundByItsHandleWithItsPluginNameAndLanguage) {
    create(1001, "PXI1Slot2", 7, 2);
    const dvl::SessionPtr found = dvl::lookUpSession(1001);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getPlugin(), fakePlugin(7));
    EXPECT_STREQ(found->getResourceName(), "PXI1Slot2");
    EXPECT_EQ(found->getLanguage(), 2);
    EXPECT_EQ(found->getIviWrapper()->getSession(), 1001);
    EXPECT_TRUE(dvl::processSelfLoader().loaded());
}

TEST_F(PublicSessionTest, UnknownHandlesAndHandleZeroRaiseInvalidSession) {
    create(1002, "Dev1");
    for (ViSession vi : {ViSession(0), ViSession(999999)}) {
        EXPECT_EQ(codeOf([&] { dvl::lookUpSession(vi); }), ivierrors::ERR_INVALID_SESSION_HANDLE) << vi;
        EXPECT_EQ(codeOf([&] { dvl::takeSession(vi); }), ivierrors::ERR_INVALID_SESSION_HANDLE) << vi;
    }
    // A plug-in that answers handle 0 gets no registration under the session-less handle.
    create(0, "Dev0");
    EXPECT_EQ(codeOf([] { dvl::lookUpSession(0); }), ivierrors::ERR_INVALID_SESSION_HANDLE);
}

TEST_F(PublicSessionTest, ATakenRecordIsGoneButLivesWhileReferenced) {
    create(1003, "Dev3", 3);
    const dvl::SessionPtr earlier = dvl::lookUpSession(1003);
    const dvl::SessionPtr taken = dvl::takeSession(1003);
    // The same address shows that taking hands out the registered record itself and not a copy.
    EXPECT_EQ(taken.get(), earlier.get());
    EXPECT_EQ(codeOf([] { dvl::lookUpSession(1003); }), ivierrors::ERR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(codeOf([] { dvl::takeSession(1003); }), ivierrors::ERR_INVALID_SESSION_HANDLE);
    // The registry no longer knows the handle, but the two shared pointers keep the record and its
    // name readable.
    EXPECT_EQ(earlier->getPlugin(), fakePlugin(3));
    EXPECT_STREQ(earlier->getResourceName(), "Dev3");
}

TEST_F(PublicSessionTest, ASecondRecordUnderARegisteredHandleLeavesTheFirst) {
    create(1004, "First", 1);
    // Creation under a used handle does not fail: the caller gets a working record that the
    // registry does not list.
    const dvl::SessionPtr second = create(1004, "Second", 2);
    EXPECT_STREQ(second->getResourceName(), "Second");
    EXPECT_STREQ(dvl::lookUpSession(1004)->getResourceName(), "First");
}

TEST_F(PublicSessionTest, ResourceNamesAreStoredWholeAndNullAsEmpty) {
    // Far longer than a usual fixed buffer, so a name cut short would show in the comparison.
    const std::string longName(5000, 'r');
    create(1005, longName.c_str());
    create(1006, nullptr);
    EXPECT_EQ(dvl::lookUpSession(1005)->getResourceName(), longName);
    EXPECT_STREQ(dvl::lookUpSession(1006)->getResourceName(), "");
}

TEST_F(PublicSessionTest, TheRecordOwnsItsWrapper) {
    std::atomic<int> destroyed{0};
    // create() cannot be used with a counting wrapper, so the handle is noted by hand for the
    // clean-up.
    created_.push_back(1007);
    dvl::createSession(std::make_unique<CountedWrapper>(1007, destroyed), 0, true, nullptr, "Dev7");
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(dvl::lookUpSession(1007)->isGraphicalHostSession());
    // The returned pointer is dropped at once. With the registry entry gone too, it was the last
    // reference, so the record and its wrapper are destroyed by the end of this statement.
    dvl::takeSession(1007);
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
