// How the attributes section sees the session's attributes: the type of a key, the 32-bit
// value a key holds after a reset, and copying values between the session and a document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "impexp/importexport/AttributeValues.h"

namespace impexp {

class AttributeTypeGetterInterface {
  public:
    virtual ~AttributeTypeGetterInterface() = default;
    // The IVI value type of the session's attribute of the key; refuses unknown keys.
    virtual int32_t getIviType(const AttributeKey& key) = 0;
    // The identifier of the attribute whose constant name (the header's or a document's) is
    // `name`; none for a name this release does not know.
    virtual std::optional<uint32_t> idNamed(const std::string& name) = 0;
    // The constant name a document gives the attribute `id`; "" for one this release does not know.
    virtual std::string nameOf(uint32_t id) = 0;
    // The session's own name of the channel `written` names as the session reads names (blanks
    // around the name and its parts, the instrument's case): the name a key of the session holds;
    // `written` itself where the session holds no such channel.
    virtual std::string sessionChannelName(const std::string& written) { return written; }
    // The session's channel names in its order, for a text that tells a user which channels there
    // are; none where the getter cannot tell.
    virtual std::vector<std::string> sessionChannels() { return {}; }
};

class AttributeDefaultValueGetterInterface {
  public:
    virtual ~AttributeDefaultValueGetterInterface() = default;
    // The ViInt32 value the key holds once the session is reset: an import judges the
    // document against it before it resets the session. Refuses unknown keys.
    virtual void getDefaultValue(const AttributeKey& key, int32_t& value) = 0;
};

class ExportableAttributeCopierInterface {
  public:
    virtual ~ExportableAttributeCopierInterface() = default;
    // Adds an entry per user-set session value to the container and copies the value.
    virtual void copyTo(AttributeFacadeFactoryInterface& factory,
                        JSONAttributeContainerInterface& container) = 0;
};

class ImportableAttributeCopierInterface {
  public:
    virtual ~ImportableAttributeCopierInterface() = default;
    // Writes every container value into the session, in container order.
    virtual void copyFrom(AttributeFacadeFactoryInterface& factory,
                          JSONAttributeContainerInterface& container) = 0;
};

// All four views of one session's attributes.
class AttributeInformationInterface : public AttributeTypeGetterInterface,
                                      public AttributeDefaultValueGetterInterface,
                                      public ExportableAttributeCopierInterface,
                                      public ImportableAttributeCopierInterface {};

}  // namespace impexp
