// The attributes that configuration documents know: identifier, constant name, IVI value
// type, kind and an instrument attribute's value after a reset, in the order of export.
// Generated from tools/impexp/ivi_attributes.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zel/session/import_export_checks.h"

namespace qvamporazel {

enum AttributeKind : int32_t {
    kSessionAttribute = 0,     // at most one value, with the empty channel name
    kInstrumentAttribute = 1,  // one value per instrument, named by the instrument
    kChannelAttribute = 2,     // one value per session channel
};

struct IviAttributeRecord {
    uint32_t id;
    const char* name;
    int32_t iviType;
    int32_t kind;
    // The value an instrument attribute holds after a reset (0 for the other kinds).
    int32_t resetValue;
};

extern const IviAttributeRecord kIviAttributes[];
extern const size_t kIviAttributeCount;

// Identifiers the import and export code names itself (the checks before an import or
// export name the source mode and the active advanced sequence).
constexpr uint32_t kAttrActiveAdvancedSequenceStep = 1150075;
constexpr uint32_t kAttrMergedChannels = 1150249;
constexpr uint32_t kAttrLcrOpenShortLoadCompensationDataSource = 1150223;
constexpr uint32_t kAttrCableLength = 1150278;
constexpr uint32_t kAttrChannelCount = 1050203;
constexpr int32_t kSourceModeSinglePoint = 1020;

// The identifier of the attribute whose constant name `name` is: the header's (IVI_ATTR_,
// IVIDCPWR_ATTR_, QVAMPORA_ATTR_) or the one a document writes (QVAMPORA_ATTR_ for all). None for a
// name this release does not know.
std::optional<uint32_t> attributeNamed(const std::string& name);
// The constant name a document writes for `id`, else the header's; "" for an unknown identifier.
std::string documentNameOf(uint32_t id);

}  // namespace qvamporazel

namespace qvamporasharedsource {

class IviAttributeInfoInterface {
  public:
    virtual ~IviAttributeInfoInterface() = default;
    // "" for an identifier the table does not have.
    virtual std::string getName(uint32_t id) const = 0;
    // The IVI value type; 14 for an identifier the table does not have.
    virtual int32_t lookup(uint32_t id) const = 0;
    // Whether the table has the identifier as an attribute with one value per channel.
    virtual bool isChannelAttribute(uint32_t id) const = 0;
};

}  // namespace qvamporasharedsource

namespace qvamporazel {

// The table seen by name and type; the first row with an identifier answers.
class IviAttributeInfo : public qvamporasharedsource::IviAttributeInfoInterface {
  public:
    std::string getName(uint32_t id) const override;
    int32_t lookup(uint32_t id) const override;
    bool isChannelAttribute(uint32_t id) const override;
};

}  // namespace qvamporazel
