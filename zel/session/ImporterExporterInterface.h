// One import or export of a session's attribute configuration, as the session sees it: it
// makes one for every call through its import/export factory and deletes it afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace impexp {

template <typename T>
class AttributeValueRetargeterInterface;
using StringRetargeter = AttributeValueRetargeterInterface<std::string>;

class ImporterExporterInterface {
  public:
    virtual ~ImporterExporterInterface() = default;
    virtual void importFromBuffer(int32_t size, const char* configuration) = 0;
    // Size 0: the size the document needs, NUL included, and nothing written.
    virtual int32_t exportToBuffer(int32_t size, char* configuration) = 0;
    virtual void importFromFile(const char* path) = 0;
    virtual void exportToFile(const char* path) = 0;
    virtual void addAttributeValueRetargeter(int32_t id, std::shared_ptr<StringRetargeter> retargeter) = 0;
};

}  // namespace impexp
