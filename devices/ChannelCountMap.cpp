/*
 * Looks a product ID up in the product table for its channel count or its capability flag; an ID
 * without an entry makes getChannelCount raise the code given at construction, whereas
 * hasCapability reports an assertion and answers false.
 */
#include "devices/ChannelCountMap.h"

#include "abi/productIds.h"
#include "devices/raise.h"
#include "support/qvsdbg/debug.h"

namespace qvamporasharedsource {

uint64_t ChannelCountMap::getChannelCount(uint32_t productId) const {
    if (const qvproduct::Product* product = qvproduct::findProduct(productId)) {
        return product->channels;
    }
    const qverr::ErrorSite site{"ChannelCountMap", 24, qverr::kComponent, "errorCodeToThrow"};
    // Control must not come back from this call, since no value is returned after it.
    raiseAt(errorCodeToThrow_, site);
}

bool DeviceCaps::hasCapability() const {
    if (const qvproduct::Product* product = qvproduct::findProduct(productId_)) {
        return product->capability;
    }
    constexpr const char* kSource = "DeviceCaps";
    constexpr int32_t kLine = 60;
    constexpr const char* kAssertion = "ASSERT(false)";
    qvsdbg_printf("[%s|%s|%d] !!ASSERT!!\n", qverr::kComponent, kSource, kLine);
    const qvsdbg_VarLine line(kSource, kLine, "\n");
    line.printf("%s%s", kAssertion, " Unrecognized product ID!");
    qvsdbg::kSettings.assertionHook(line, kAssertion);
    return false;
}

}  // namespace qvamporasharedsource
