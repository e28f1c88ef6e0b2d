// A parent session for pipeline tests: the three children of SessionChannels (A/0, A/1,
// B/0) scripted on the fake driver, the six selectors, the statuses handler of parent 1
// and a child manager that hands out the children as they are.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/zel/fake_library.h"
#include "tests/unit/zel/session_channels.h"
#include "zel/childSessionManager.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"

namespace zeltest {

constexpr ViSession kParent = 1;

// Children that are open already; opening and closing are not this fixture's business.
class FixedChildren : public zel::ChildSessionManagerInterface {
  public:
    zel::ChildIterator begin() const override { return children.begin(); }
    zel::ChildIterator end() const override { return children.end(); }
    void open(bool) override {}
    void closeAll() override {}
    zel::ChildSessions children;
};

struct PipelineSession {
    PipelineSession() {
        for (auto& c : channels.children) {
            ChildScript s;
            s.device = c.deviceName;
            s.channel = c.channelName;
            c.handle = driver.addChild(s);
        }
        manager.children = channels.children;
    }
    ChildScript& child(size_t i) { return driver.child(manager.children[i].handle); }
    ViSession handle(size_t i) const { return manager.children[i].handle; }
    zel::ChildIterator first() const { return manager.begin(); }
    zel::ChildIterator last() const { return manager.end(); }

    SessionChannels channels;
    FakeIvi ivi;
    FakeDriver driver{ivi};
    FixedChildren manager;
    qvamporazel::DispatchTargetSelectors selectors{*channels.resolver, true};
    zel::DispatchStatusesHandler<FakeIvi, FakeDriver> handler{ivi, driver, kParent};
};

}  // namespace zeltest
