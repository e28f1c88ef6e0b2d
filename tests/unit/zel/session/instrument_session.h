// An independent-channels session whose children the real child session manager opens
// through the generated fake table over InstrumentChildren (instrument_children.h).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "koivi/iviwrapper.h"
#include "session/test_fake_library.h"
#include "session/test_idle_engine.h"
#include "tests/unit/zel/session/instrument_children.h"
#include "zel/session/session.h"

namespace sessiontest {

// A session whose children the real child session manager opens through the fake table.
struct InstrumentSession {
    using Devices = std::vector<std::pair<std::string, std::string>>;
    using Library = FakeLibrary<InstrumentChildren>;
    static constexpr ViSession kParent = 900;

    // devices: name and channel list; flags: the instruments whose flag is set; parent: the
    // engine session of the parent.
    InstrumentSession(const Devices& devices, const std::vector<std::string>& flagged,
                      ViSession parent = kParent)
        : instruments(ivi), library(instruments) {
        std::vector<std::string> names;
        std::vector<const qvslid::iRepCapInfo*> lists;
        std::vector<std::string> fullNames;
        qvamporazel::Session::Capabilities caps;
        zel::ChildSessions specs;
        std::map<std::string, bool> flags;
        for (const auto& [device, channels] : devices) {
            names.push_back(device);
            // The capability objects are owned here and only borrowed by the list of raw pointers.
            // Each sits behind its own unique_ptr, so growing the vector or moving it into the
            // parts leaves the borrowed addresses valid.
            caps.push_back(std::make_unique<qvslid::RepCapInfo>(channels.c_str(), built));
            lists.push_back(caps.back().get());
            flags[device] = false;
            size_t start = 0;
            // Splits the channel list into one child specification per channel. For "0,1" the
            // first pass takes "0" and sets start to 2; the second finds no comma, takes "1" up to
            // the end and sets start to 4, which ends the loop.
            while (start <= channels.size()) {
                const size_t comma = std::min(channels.find(',', start), channels.size());
                const std::string channel = channels.substr(start, comma - start);
                specs.push_back({0, device, channel, "opts-" + device});
                fullNames.push_back(device + "/" + channel);
                start = comma + 1;
            }
        }
        for (const std::string& f : flagged) {
            // A name that is not among the devices would add an entry of its own to the map.
            flags[f] = true;
        }
        // Two equal resolvers are made because each is moved into a different part of the session.
        auto resolver = zel::makeFullyQualifiedChannelResolver(names, lists);
        auto allResolver = zel::makeFullyQualifiedChannelResolver(names, lists);
        // This has to come before the resolver is moved into the parts below: afterwards the local
        // pointer is empty and must not be dereferenced.
        qvamporazel::DispatchTargetSelectors selectors(*resolver, devices.size() != 1);
        auto manager = std::make_unique<
            zel::ChildSessionManager<qvampora_wrapper::QVAmporaLibraryInterface, zeltest::FakeIvi>>(
            library, ivi, specs);
        // The children are opened before the session exists, so a test that wants an open to fail
        // here cannot script it through this constructor.
        manager->open(false);
        // Borrowed: the manager moves into the parts, but the object stays at this address for as
        // long as its new owner keeps it.
        children = manager.get();
        qvamporazel::Session::Parts parts(std::move(selectors));
        parts.parentWrapper = new koivi::IviWrapper(parent);
        parts.children = std::move(manager);
        parts.statusesHandler =
            std::make_unique<zel::DispatchStatusesHandler<zeltest::FakeIvi, Library>>(ivi, library, kParent);
        parts.remoteSessionManager = std::make_unique<NoRemote>();
        parts.allChannelsResolver = std::move(allResolver);
        parts.deviceFlags = flags;
        parts.sessionChannelResolver = std::move(resolver);
        parts.channelNameGetter = std::make_unique<zel::ChannelNameGetter>(fullNames);
        parts.sessionChannelCapabilities = std::move(caps);
        session = std::make_unique<qvamporazel::Session>(library, engine, std::move(parts));
        // Drops the opens made during construction, so a test sees only the calls it causes
        // itself. The open sessions and their handles remain.
        instruments.clearCalls();
    }

    struct NoRemote : nQVKORemote100::RemoteSessionManagerInterface {
        void allocate(bool, bool) override {}
        void applyRevocation() override {}
        void free() override {}
    };

    std::vector<ViSession> handles() const {
        std::vector<ViSession> out;
        for (auto c = children->begin(); c != children->end(); ++c) {
            out.push_back(c->handle);
        }
        return out;
    }
    // The function names called, in order, with the device and channels of their session.
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const InstrumentChildren::Call& c : instruments.calls()) {
            out.push_back(c.function + " " + c.device + "/" + c.channels);
        }
        return out;
    }

    qverr::Status built;
    // The order of these members matters: the instruments refer to ivi and the library refers to
    // the instruments, so each must be built before its user.
    zeltest::FakeIvi ivi;
    InstrumentChildren instruments;
    Library library;
    IdleEngine engine;
    zel::ChildSessionManagerInterface* children = nullptr;
    // Declared last and therefore destroyed first, while the engine, the library and the
    // instruments it was given still exist.
    std::unique_ptr<qvamporazel::Session> session;
};

}  // namespace sessiontest
