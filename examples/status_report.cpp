// Shows how an operation reports an error: a raise site records the code with its
// location, explains it with report items, and the caller reads the JSON report.
#include <cstdio>

#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"

namespace {

void selectChannel(const char* name, qverr::Status& status) {
    if (status.isError()) {
        return;
    }
    if (QVERR_SET_CODE(status, ivierrors::ERR_BAD_CHANNEL_NAME)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeChannelName", name)
            .addUsageDouble("kUsageTypeMaxValue", 0.5);
    }
}

}  // namespace

int main() {
    qverr::Status status;
    selectChannel("devA/7", status);
    try {
        qverr::throwStatus(status);
    } catch (const qverr::Exception& e) {
        std::printf("status %d (0x%08X)\n%s\n", status.code, static_cast<unsigned>(status.code), e.what());
    }
    return 0;
}
