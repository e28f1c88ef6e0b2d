// The process-wide directory table when the relocation helper refuses a name: the
// failure of the one construction reaches every caller. A program of its own, since the
// table is built once per process.
#include <relocations/relocations.h>

#include <gtest/gtest.h>

#include "support/qvapal_codes.h"
#include "support/qvsysq.h"

namespace {

// The helper's answers are in place before anything could build the table, which may
// happen while the program starts.
__attribute__((constructor(101))) void refuseOneName() {
    qvrelocations_standin_Set("bindir", -3, "/opt/never");
    qvrelocations_standin_Set("prefixdir", 1, "/opt/first");
}

TEST(StdPathsInstance, FailedRelocationReachesEveryCaller) {
    qverr::Status first;
    const qvsysq::StdPaths& table = qvsysq::StdPaths::instance(first);
    EXPECT_EQ(first.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(table.size(), 19u);
    EXPECT_STREQ(table.find("prefixdir")->currentPath.c_str(), "/opt/first");
    EXPECT_STREQ(table.find("bindir")->currentPath.c_str(), "/usr/bin");
    const int calls = qvrelocations_standin_CallCount();

    // Every later caller learns it too, a warning giving way to the error.
    qverr::Status warned;
    warned.code = 5;
    EXPECT_EQ(&qvsysq::StdPaths::instance(warned), &table);
    EXPECT_EQ(warned.code, qvapalerr_resourceNotFound);

    // A caller's own earlier error stays first.
    qverr::Status held;
    held.code = -7;
    qvsysq::StdPaths::instance(held);
    EXPECT_EQ(held.code, -7);

    qvsysq::StdPaths::preload();
    qverr::Status later;
    qvsysq::StdPaths::instance(later);
    EXPECT_EQ(later.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(qvrelocations_standin_CallCount(), calls);  // built once
}

}  // namespace
