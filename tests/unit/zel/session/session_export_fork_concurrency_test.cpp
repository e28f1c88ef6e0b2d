// An independent-channels session used in a child made by fork while another thread of the parent
// was inside an export of it: the child has no such export, and its own exports keep their
// channels' children as every export does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/isolated.h"
#include "tests/unit/zel/session/session_fixture.h"
#include "zel/session/ImporterExporterInterface.h"

namespace {

using sessiontest::SessionUnderTest;

constexpr ViAttr kOutputFunction = 1150008;  // to the named channels

// An exporter that runs `duringExport` while it holds the export, as the real one asks the
// session about each channel then.
class AskingExporter : public impexp::ImporterExporterInterface {
  public:
    explicit AskingExporter(std::function<void()>& duringExport) : duringExport_(duringExport) {}
    void importFromBuffer(int32_t, const char*) override {}
    int32_t exportToBuffer(int32_t, char*) override {
        if (duringExport_) {
            duringExport_();
        }
        return 1;
    }
    void importFromFile(const char*) override {}
    void exportToFile(const char*) override {}
    void addAttributeValueRetargeter(int32_t, std::shared_ptr<impexp::StringRetargeter>) override {}

  private:
    std::function<void()>& duringExport_;
};

class AskingFactory : public zel::ImporterExporterFactoryInterface<qvamporazel::Session> {
  public:
    explicit AskingFactory(std::function<void()>& duringExport) : duringExport_(duringExport) {}
    impexp::ImporterExporterInterface* create(qvamporazel::Session&) const override {
        return new AskingExporter(duringExport_);
    }

  private:
    std::function<void()>& duringExport_;
};

// The texts the session's channel resolver resolved while an export read the same channel, named
// otherwise than by its full name (which the selector knows without resolving), three times.
int resolvesOfAnExport(SessionUnderTest& t, std::function<void()>& duringExport) {
    int resolves = -1;
    duringExport = [&t, &resolves] {
        const int before = t.sessionResolver->resolves;
        for (int k = 0; k < 3; ++k) {
            ViInt32 value = -1;
            t.session->GetAttributeViInt32(" B/1", kOutputFunction, &value);
        }
        resolves = t.sessionResolver->resolves - before;
    };
    EXPECT_EQ(t.session->ExportAttributeConfigurationBuffer(0, nullptr), 1);
    duringExport = nullptr;
    return resolves;
}

// Whatever the parent's export had kept, and however deep it was, the child's first use of the
// session drops it once: its own exports then keep the child each text selects, so that a text
// read again within one export is not selected again.
TEST(SessionExportFork, AChildForkedAmidAnExportKeepsTheChannelsOfItsOwnExports) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fork beside another thread is checked without the sanitizers";
#endif
    qvtest::runBounded(std::chrono::seconds(60), [] {
        std::function<void()> duringExport;
        SessionUnderTest t({{"A", "0,1"}, {"B", "0,1"}}, std::make_unique<AskingFactory>(duringExport));
        ASSERT_EQ(resolvesOfAnExport(t, duringExport), 1);

        // Another thread's export, held inside while it has read a channel.
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool release = false;
        duringExport = [&] {
            ViInt32 value = -1;
            t.session->GetAttributeViInt32(" B/1", kOutputFunction, &value);
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        };
        std::thread exporter(
            [&] { EXPECT_EQ(t.session->ExportAttributeConfigurationBuffer(0, nullptr), 1); });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return inside; });
        }
        qvtest::runIsolated([&] {
            EXPECT_EQ(resolvesOfAnExport(t, duringExport), 1) << "the first export of the child";
            EXPECT_EQ(resolvesOfAnExport(t, duringExport), 1) << "a later export of the child";
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        exporter.join();
    });
}

}  // namespace
