// An independent-channels session over scripted children: devices and channels as given, one
// child per channel (handles 101, 102, ... in resource-name order), the generated fake driver
// table, the fake engine's error information and the real statuses handler, selectors and
// resolvers (the session channels' one counting what it resolves).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "koivi/iviwrapper.h"
#include "qvslid/ChannelParser.h"
#include "session/test_fake_library.h"
#include "session/test_idle_engine.h"
#include "tests/unit/zel/session/session_children.h"
#include "zel/session/session.h"

namespace sessiontest {

// Children get handles counting up from 101, so in the small sessions built here a recorded 900 is
// the parent and cannot be a child.
constexpr ViSession kParent = 900;

// The list is fixed at construction: open does nothing because the children exist already, and
// closeAll leaves them in the list and just adds to closes. Iterators handed out by begin and end
// therefore stay valid while the manager lives.
class ListedChildren : public zel::ChildSessionManagerInterface {
  public:
    explicit ListedChildren(zel::ChildSessions children) : children_(std::move(children)) {}
    zel::ChildIterator begin() const override { return children_.begin(); }
    zel::ChildIterator end() const override { return children_.end(); }
    void open(bool) override {}
    void closeAll() override { ++closes; }
    int closes = 0;

  private:
    zel::ChildSessions children_;
};

// Writes each call as text into a log that it borrows. The log belongs to the SessionUnderTest, so
// the order of calls can still be read once the session and this object are destroyed.
class CountingRemote : public nQVKORemote100::RemoteSessionManagerInterface {
  public:
    explicit CountingRemote(std::vector<std::string>& log) : log_(log) {}
    void allocate(bool a, bool b) override {
        // The two flags become adjacent digits in argument order: allocate(true, false) is logged
        // as "allocate 10".
        log_.push_back(std::string("allocate ") + (a ? "1" : "0") + (b ? "1" : "0"));
    }
    void applyRevocation() override { log_.push_back("applyRevocation"); }
    void free() override { log_.push_back("free"); }

  private:
    std::vector<std::string>& log_;
};

// The session's channel resolver, counting the texts it is asked to resolve.
class CountingResolver : public zel::RepCapResolverInterface {
  public:
    explicit CountingResolver(std::unique_ptr<zel::RepCapResolverInterface> inner)
        : inner_(std::move(inner)) {}
    void resolve(const char* channelText) override {
        // Counted before forwarding, so a text that makes the inner resolver raise counts as well.
        ++resolves;
        inner_->resolve(channelText);
    }
    std::vector<std::string> getSelectedDevices() const override { return inner_->getSelectedDevices(); }
    std::string getDeviceChannelNamesString(const char* deviceName) const override {
        return inner_->getDeviceChannelNamesString(deviceName);
    }
    std::vector<std::string> getDeviceChannelNames(const char* deviceName) const override {
        return inner_->getDeviceChannelNames(deviceName);
    }
    std::vector<std::string> getFullyQualifiedNames() const override {
        return inner_->getFullyQualifiedNames();
    }
    std::string getFullyQualifiedNamesString() const override {
        return inner_->getFullyQualifiedNamesString();
    }
    bool isDeviceSelected(const char* deviceName) const override {
        return inner_->isDeviceSelected(deviceName);
    }

    // Runs up over the resolver's whole life; to count for one operation, take the difference
    // between its values before and after.
    int resolves = 0;

  private:
    std::unique_ptr<zel::RepCapResolverInterface> inner_;
};

// The order of the members matters: ivi is built before children, which refers to it, and children
// before library. The session is declared last, so it is destroyed first, while the library,
// engine and remoteLog it was given still exist.
struct SessionUnderTest {
    using Library = FakeLibrary<SessionChildren>;

    // devices: name and channel list ("0,1"); the import/export factory is optional; parent:
    // the engine session of the parent; graphicalHost: opened through the graphical host.
    explicit SessionUnderTest(
        const std::vector<std::pair<std::string, std::string>>& devices,
        std::unique_ptr<qvamporazel::Session::ImporterExporterFactory> factory = nullptr,
        ViSession parent = kParent, bool graphicalHost = false)
        : children(ivi), library(children) {
        zel::ChildSessions records;
        std::vector<std::string> names;
        std::vector<const qvslid::iRepCapInfo*> lists;
        std::vector<std::string> fullNames;
        qvamporazel::Session::Capabilities caps;
        for (const auto& [device, channels] : devices) {
            deviceNames.push_back(device);
            caps.push_back(std::make_unique<qvslid::RepCapInfo>(channels.c_str(), built));
            // The raw pointer stays good when caps grows and when caps is moved into the parts,
            // since each RepCapInfo sits in its own heap allocation.
            lists.push_back(caps.back().get());
            size_t start = 0;
            // Splits at commas: for "0,1" the pieces start at 0 and 2, then start becomes 4, past
            // the size of 3, and the loop ends. Because of the <=, an empty list still gives one
            // channel, with an empty name.
            while (start <= channels.size()) {
                const size_t comma = std::min(channels.find(',', start), channels.size());
                const std::string channel = channels.substr(start, comma - start);
                records.push_back({children.add(device, channel), device, channel, ""});
                fullNames.push_back(device + "/" + channel);
                start = comma + 1;
            }
        }
        auto resolver =
            std::make_unique<CountingResolver>(zel::makeFullyQualifiedChannelResolver(deviceNames, lists));
        // Taken before the unique_ptr is moved into the parts; the move hands over ownership but
        // leaves the object at the same address.
        sessionResolver = resolver.get();
        // A second resolver, not wrapped in the counter: resolving through it leaves
        // sessionResolver->resolves as it is.
        auto allResolver = zel::makeFullyQualifiedChannelResolver(deviceNames, lists);
        // Must come before resolver is moved away, as *resolver would then dereference null. The
        // flag is false for exactly one device and true otherwise.
        qvamporazel::DispatchTargetSelectors selectors(*resolver, devices.size() != 1);
        auto manager = std::make_unique<ListedChildren>(records);
        childManager = manager.get();
        std::map<std::string, bool> flags;
        for (const auto& d : devices) {
            flags[d.first] = true;
        }
        qvamporazel::Session::Parts parts(std::move(selectors));
        parts.parentWrapper = new koivi::IviWrapper(parent);
        parts.children = std::move(manager);
        parts.statusesHandler =
            std::make_unique<zel::DispatchStatusesHandler<zeltest::FakeIvi, Library>>(ivi, library, kParent);
        parts.remoteSessionManager = std::make_unique<CountingRemote>(remoteLog);
        parts.importerExporterFactory = std::move(factory);
        parts.allChannelsResolver = std::move(allResolver);
        parts.deviceFlags = flags;
        parts.sessionChannelResolver = std::move(resolver);
        parts.channelNameGetter = std::make_unique<zel::ChannelNameGetter>(fullNames);
        parts.sessionChannelCapabilities = std::move(caps);
        parts.graphicalHostSession = graphicalHost;
        session = std::make_unique<qvamporazel::Session>(library, engine, std::move(parts));
    }

    qverr::Status built;
    std::vector<std::string> deviceNames;
    zeltest::FakeIvi ivi;
    SessionChildren children;
    Library library;
    IdleEngine engine;
    std::vector<std::string> remoteLog;
    ListedChildren* childManager = nullptr;
    CountingResolver* sessionResolver = nullptr;
    std::unique_ptr<qvamporazel::Session> session;
};

}  // namespace sessiontest
