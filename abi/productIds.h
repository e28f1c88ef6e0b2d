// The products this driver serves, one row each: the product identifier the system
// configuration reports for a device, its model and bus texts, the runtime feature toggle
// without which the product table leaves it out, its channel count and whether it takes
// part in self-calibration.
//
// The identifiers name devices in configuration data: they are fixed for good in
// tools/products/products.txt, and every user (product table, channel counts, plug-in
// choice, stand-ins, tests) takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvproduct {

enum class Gate : uint8_t { None, Sunspire, Brindle, Duskfin };

struct Product {
    uint32_t id;
    const char* model;
    const char* bus;
    Gate gate;
    uint64_t channels;
    bool capability;
};

// One constant per product, for example qvproduct::K401_40W.
#define QV_PRODUCT(name, id, model, bus, gate, channels, capability) constexpr uint32_t name = id;
#include "products/products.inc"
#undef QV_PRODUCT

// In the order in which the product table adds them.
inline constexpr Product kProducts[] = {
#define QV_PRODUCT(name, id, model, bus, gate, channels, capability) \
    {id, model, bus, Gate::gate, channels, capability},
#include "products/products.inc"
#undef QV_PRODUCT
};

constexpr size_t kProductCount = sizeof kProducts / sizeof kProducts[0];

constexpr const char* kBusPXI = "PXI";
constexpr const char* kBusPXIe = "PXIe";

// The row of an identifier; null when no product has it.
constexpr const Product* findProduct(uint32_t id) noexcept {
    for (const Product& product : kProducts) {
        if (product.id == id) {
            return &product;
        }
    }
    return nullptr;
}

}  // namespace qvproduct
