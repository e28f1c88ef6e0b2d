// The rows of the instrument's attribute table (simplugin/attribute_table.h), found by identifier.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "instrument.h"
#include "simplugin/attribute_table.h"

namespace simplugin {

// Every read of a value the program left at its default finds the attribute's row and its default,
// which a call beside a run does many times over: by a multiplicative hash into a table with room
// to spare (identifiers with their positions in the table of rows and the defaults a channel's and
// an instrument's read find, probed on), not by a search, and without touching the rows of the
// attributes passed over. Never destroyed, as the defaults.
namespace {

constexpr size_t kRowSlots = 1024;
static_assert(kAttributeRowCount < kRowSlots / 2, "the row slots keep room to spare");

struct RowSlot {
    ViAttr id = 0;
    size_t row = kNoAttributeRow;
    const Value* channelDefault = nullptr;
    const Value* instrumentDefault = nullptr;
};

size_t rowSlot(ViAttr attribute) {
    return static_cast<size_t>((static_cast<uint32_t>(attribute) * 2654435761u) >> 22) & (kRowSlots - 1);
}

const RowSlot& slotOf(ViAttr attribute) {
    static const std::vector<RowSlot>& slots = *new std::vector<RowSlot>([] {
        std::vector<RowSlot> out(kRowSlots);
        for (size_t k = 0; k < kAttributeRowCount; ++k) {
            const AttributeRow& row = kAttributeRows[k];
            size_t slot = rowSlot(row.id);
            while (out[slot].row != kNoAttributeRow) {
                slot = (slot + 1) & (kRowSlots - 1);
            }
            const Value* value = rowDefault(row);
            out[slot] = RowSlot{row.id, k, row.scope == AttributeScope::kChannel ? value : nullptr,
                                row.scope == AttributeScope::kInstrument ? value : nullptr};
        }
        return out;
    }());
    for (size_t slot = rowSlot(attribute);; slot = (slot + 1) & (kRowSlots - 1)) {
        const RowSlot& here = slots[slot];
        if (here.row == kNoAttributeRow || here.id == attribute) {
            return here;
        }
    }
}

}  // namespace

size_t attributeRowIndex(ViAttr attribute) {
    return slotOf(attribute).row;
}

const Value* scopedDefault(ViAttr attribute, bool channel) {
    const RowSlot& slot = slotOf(attribute);
    return channel ? slot.channelDefault : slot.instrumentDefault;
}

const AttributeRow* findAttribute(ViAttr attribute) {
    const size_t row = attributeRowIndex(attribute);
    return row != kNoAttributeRow ? &kAttributeRows[row] : nullptr;
}

}  // namespace simplugin
