// Describes two devices to the stand-in configuration service, then asks for each name what
// a session opening asks: which product, simulated or not, how many channels.
#include <cstdio>

#include "devices/ChannelCountMap.h"
#include "devices/DeviceLookup.h"
#include "devices/ObjectFactory.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "qvsysapi/standin_hooks.h"
#include "support/exception.h"

// Loads a two-item inventory, then looks up three names through one retriever and prints the
// product, the simulated state and the channel count of those found. The inventory is loaded
// before the framework is fetched and queried. A name that is not found is reported and skipped,
// leaving the exit status at 0; a failed load or a caught exception gives 1.
int main() {
    char error[128] = "";
    if (qvsysStandin_LoadInventoryText("[item]\nname = PXI1Slot2\nproduct = K411\n"
                                       "[item]\nname = Bench\nproduct = K442\nsimulated = 1\n",
                                       error, sizeof error) != 0) {
        std::fprintf(stderr, "inventory: %s\n", error);
        return 1;
    }
    try {
        sysapicpp::FrameworkHandle& framework = kosysapiaccessor::processFrameworkLoader().getFramework();
        // The hexadecimal code lies above the int32_t maximum, so the cast turns it into a
        // negative value.
        kosysapiaccessor::SysAPIPropertyBagRetriever retriever(framework, kosysapiaccessor::kExpertScope,
                                                               static_cast<int32_t>(0xBFFA0060u));
        const qvamporasharedsource::ChannelCountMap counts(static_cast<int32_t>(0xBFFA4000u));
        for (const char* name : {"PXI1Slot2", "Bench", "Elsewhere"}) {
            // Created anew for each name, so no pass starts with the previous device's bag.
            sysapicpp::PropertyBagAccessor device = sysapicpp::newEmptyBagAccessor();
            if (!retriever.findPropertyBag(name, device)) {
                std::printf("%-10s not in the configuration\n", name);
                continue;
            }
            const uint32_t product = device.getUInt32(qvsysapi::tag::kProductId);
            // The tag is optional: without it && skips getBool and the device counts as real.
            // Bench sets it to 1, while PXI1Slot2 has no such line.
            const bool simulated =
                device.hasTag(qvsysapi::tag::kSimulated) && device.getBool(qvsysapi::tag::kSimulated);
            std::printf("%-10s product 0x%08X, %s, %llu channels\n", name, product,
                        simulated ? "simulated" : "real",
                        static_cast<unsigned long long>(counts.getChannelCount(product)));
        }
    } catch (const qverr::Exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    } catch (const sysapicpp::HResultException& e) {
        std::fprintf(stderr, "service failed: %s\n", e.getStatusReport());
        return 1;
    }
    return 0;
}
