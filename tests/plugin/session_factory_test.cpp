// The parts of the session factory that shape what a session knows of itself: the
// all-channels form of its instruments and the header its configuration documents carry.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plugin/session/SessionFactory.h"
#include "support/exception.h"
#include "tests/files/fixture_files.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

using qvamporazel::ParsedResourceName;
using qvamporazel::SessionFactory;

class Counts : public qvamporasharedsource::ChannelCountMapInterface {
  public:
    explicit Counts(std::map<uint32_t, uint64_t> counts) : counts_(std::move(counts)) {}
    uint64_t getChannelCount(uint32_t productId) const override {
        const auto found = counts_.find(productId);
        if (found == counts_.end()) {
            qverr::Status status;
            QVERR_SET_CODE(status, static_cast<int32_t>(0xBFFA4000u));
            qverr::throwStatus(status);
        }
        return found->second;
    }

  private:
    std::map<uint32_t, uint64_t> counts_;
};

TEST(SessionFactory, TheAllChannelsFormNamesEveryChannelOfEachInstrument) {
    ParsedResourceName parsed;
    parsed.deviceNames = {"A", "B", "C"};
    parsed.channelLists = {"1", "0,2", "0"};
    parsed.capabilityFlags = {true, false, true};
    parsed.productIds = {11, 12, 13};
    const Counts counts({{11, 4}, {12, 1}, {13, 0}});
    const ParsedResourceName all = SessionFactory::expandToAllChannels(parsed, counts);
    EXPECT_EQ(all.channelLists, (std::vector<std::string>{"0,1,2,3", "0", "0"}));
    EXPECT_EQ(all.deviceNames, parsed.deviceNames);
    EXPECT_EQ(all.capabilityFlags, parsed.capabilityFlags);
    EXPECT_EQ(all.productIds, parsed.productIds);

    // A product without a channel count refuses the whole session.
    parsed.productIds[1] = 99;
    try {
        SessionFactory::expandToAllChannels(parsed, counts);
        ADD_FAILURE() << "expanded";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.status().code), 0xBFFA4000u);
    }
}

TEST(SessionFactory, TheDocumentHeaderNamesEveryChannelAndItsFormat) {
    struct Case {
        std::vector<std::string> names;
        bool lcr;
        std::string channels;
        int32_t format;
    };
    const std::vector<Case> cases = {
        {{"A/0"}, false, "A/0", 3},
        {{"A/0", "A/1", "B/0", "B/3", "C/2"}, true, "A/0,A/1,B/0,B/3,C/2", 4},
        {{}, false, "", 3},  // children that report no channel: no channel in the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const zel::ChannelNameGetter names(c.names);
        const auto header = SessionFactory::makeConfigurationHeader(
            names, "A/0,B/0", "Simulate=1", {{"A", 0x4421}, {"B", 7}}, c.lcr);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->formatVersion, c.format);
        EXPECT_EQ(header->oldestCompatibleFormatVersion, 3);
        EXPECT_EQ(header->resourceName, "A/0,B/0");
        EXPECT_EQ(header->optionString, "Simulate=1");
        ASSERT_EQ(header->devices.size(), 2u);
        EXPECT_EQ(header->devices[0].alias, "A");
        EXPECT_EQ(header->devices[0].modelNumber, 0x4421);
    }
}

TEST(SessionFactory, DocumentsCarryLcrCompensationOnlyWithItsThreeTogglesOn) {
    const auto section = [](const std::string& toggle, const std::string& value) {
        return "[qvampora" + toggle + "]\nValue=" + value + "\n";
    };
    struct Case {
        const char* what;
        std::string settings;  // null-like "-" for no file at all
        bool lcr;
    };
    const std::vector<Case> cases = {
        {"no settings file: the defaults", "-", true},
        {"a file without these toggles: the defaults", section("ChannelGanging", "True"), true},
        {"all three on",
         section("ConfigureLCRCompensation_K501", "True") + section("GetLCRCompensationData_K501", "True") +
             section("ImportExportLCRCompensationData_K501", "True"),
         true},
        {"one off", section("GetLCRCompensationData_K501", "False"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::FixtureDir dir;
        if (c.settings != "-") {
            dir.write("velmora/systemsettings/qvampora_features.ini", c.settings);
        }
        const SessionFactory factory(nullptr, dir.path().c_str());
        EXPECT_EQ(factory.lcrCompensationInDocuments(), c.lcr);
    }

    // A settings file that cannot be parsed fails the opening instead of reading as defaults.
    qvtest::FixtureDir dir;
    dir.write("velmora/systemsettings/qvampora_features.ini", std::string("\xFF\xFE[\0q\0", 6));
    const SessionFactory factory(nullptr, dir.path().c_str());
    EXPECT_THROW(factory.lcrCompensationInDocuments(), qverr::Exception);
}

// Fills most of the calling thread's stack, as any new thread's frames do.
__attribute__((noinline)) void overwriteOwnStack() {
    char frames[1 << 20];
    std::memset(frames, 0, sizeof frames);
    asm volatile("" : : "r"(frames) : "memory");
}

// A child forked while another thread looks the toggles up keeps nothing of that lookup: the
// lookup's state lives on that thread's stack, which the child hands to its next new thread. The
// child then starts threads and forks again, as a program that goes on does. The lookup is held
// inside by a settings file that is a pipe, which the test closes only after the child is done.
TEST(SessionFactory, AChildForkedDuringTheTogglesLookupForksAgainAfterNewThreads) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer starts no thread in a child of a threaded parent";
#endif
    qvtest::runBounded(std::chrono::seconds(30), [] {
        qvtest::FixtureDir dir;
        dir.makeDir("velmora/systemsettings");
        const std::string settings = dir.at("velmora/systemsettings/qvampora_features.ini");
        ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        const SessionFactory factory(nullptr, dir.path().c_str());
        // What the lookup makes of a pipe is no matter here, only that it waits inside.
        std::thread lookup([&] {
            try {
                (void)factory.lcrCompensationInDocuments();
            } catch (const qverr::Exception&) {
            }
        });
        // The pipe takes a writer only once the lookup has it open for reading; the lookup then
        // waits for its text.
        int writer = -1;
        while ((writer = open(settings.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            ASSERT_EQ(errno, ENXIO);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string failed = qvtest::childSucceeds([&] {
            close(writer);
            // Several at once, so that whichever cached stack was the lookup's is taken.
            std::thread threads[4];
            for (std::thread& t : threads) {
                t = std::thread(overwriteOwnStack);
            }
            for (std::thread& t : threads) {
                t.join();
            }
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                _exit(0);
            }
            int status = 0;
            return grandchild > 0 && waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
        });
        EXPECT_EQ(failed, "");
        close(writer);
        lookup.join();
    });
}

}  // namespace
