// The rows of the instrument's attribute table (simplugin/attribute_table.h), found by identifier.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "instrument.h"
#include "simplugin/attribute_table.h"

namespace simplugin {

// Every read of a value the program left at its default finds the attribute's row, which a call
// beside a run does many times over: by a multiplicative hash into a table with room to spare
// (positions in the table of rows, probed on), not by a search. Never destroyed, as the defaults.
namespace {

constexpr size_t kRowSlots = 1024;
constexpr uint16_t kNoRow = 0xFFFF;
static_assert(kAttributeRowCount < kRowSlots / 2, "the row slots keep room to spare");

size_t rowSlot(ViAttr attribute) {
    return static_cast<size_t>((static_cast<uint32_t>(attribute) * 2654435761u) >> 22) & (kRowSlots - 1);
}

}  // namespace

const AttributeRow* findAttribute(ViAttr attribute) {
    static const std::vector<uint16_t>& slots = *new std::vector<uint16_t>([] {
        std::vector<uint16_t> out(kRowSlots, kNoRow);
        for (size_t k = 0; k < kAttributeRowCount; ++k) {
            size_t slot = rowSlot(kAttributeRows[k].id);
            while (out[slot] != kNoRow) {
                slot = (slot + 1) & (kRowSlots - 1);
            }
            out[slot] = static_cast<uint16_t>(k);
        }
        return out;
    }());
    for (size_t slot = rowSlot(attribute);; slot = (slot + 1) & (kRowSlots - 1)) {
        const uint16_t row = slots[slot];
        if (row == kNoRow) {
            return nullptr;
        }
        if (kAttributeRows[row].id == attribute) {
            return &kAttributeRows[row];
        }
    }
}

}  // namespace simplugin
