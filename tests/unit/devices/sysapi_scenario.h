// Scenarios of the stand-in configuration service for tests: an inventory written into a
// file of a temporary folder and loaded from there, and a check that an operation leaves
// the service's objects with the reference counts they had before.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "abi/qvsysapi_abi.h"
#include "qvsysapi/standin_hooks.h"

namespace qvtest {

// Replaces the stand-in's inventory and clears its injected failures for one test.
class SysapiScenario {
  public:
    explicit SysapiScenario(const std::string& inventory = std::string()) {
        qvsysStandin_Reset();
        char folder[] = "/tmp/qvsysapi_scenario_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        folder_ = folder;
        path_ = folder_ + "/inventory.txt";
        std::ofstream(path_) << inventory;
        char error[256] = "";
        EXPECT_EQ(qvsysStandin_LoadInventory(path_.c_str(), error, sizeof error), 0) << error;
    }
    ~SysapiScenario() {
        qvsysStandin_Reset();
        if (!path_.empty()) {
            std::remove(path_.c_str());
            rmdir(folder_.c_str());
        }
    }
    SysapiScenario(const SysapiScenario&) = delete;
    SysapiScenario& operator=(const SysapiScenario&) = delete;

  private:
    std::string folder_;
    std::string path_;
};

// Remembers the service's live objects and their reference total; `check` expects both
// unchanged.
class ReferenceBalance {
  public:
    ReferenceBalance() : objects_(qvsysStandin_LiveObjects()), references_(qvsysStandin_ReferenceTotal()) {}
    void check(const std::string& where) const {
        EXPECT_EQ(qvsysStandin_LiveObjects(), objects_) << where;
        EXPECT_EQ(qvsysStandin_ReferenceTotal(), references_) << where;
    }

  private:
    uint32_t objects_;
    uint64_t references_;
};

// One inventory item under `name` with the given extra lines.
inline std::string item(const std::string& name, const std::string& lines = std::string()) {
    return "[item]\nname = " + name + "\n" + lines;
}

}  // namespace qvtest
