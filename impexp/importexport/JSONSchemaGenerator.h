// Assembles the schema of one document: the header schema plus one property per
// section that takes part.
#pragma once

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "impexp/json/rapidjson.h"

namespace impexp {

class SchemaGeneratorInterface {
  public:
    virtual ~SchemaGeneratorInterface() = default;
    // Appends the section's schema as a property of the root; a required section is also
    // appended to the root's "required" list. Called once per section name.
    virtual void addSchema(const std::string& name, const std::string& schema, bool required) = 0;
    // The assembled schema as compact text.
    virtual std::string generate() = 0;
};

class JSONSchemaGenerator : public SchemaGeneratorInterface, private boost::noncopyable {
  public:
    explicit JSONSchemaGenerator(const std::string& baseSchema);

    void addSchema(const std::string& name, const std::string& schema, bool required) override;
    std::string generate() override;

  private:
    std::shared_ptr<rapidjson::Document> document_;
};

}  // namespace impexp
