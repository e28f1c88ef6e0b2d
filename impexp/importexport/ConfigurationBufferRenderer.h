// Writes a whole document: the header from the session's record, then every section.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/SectionInterfaces.h"
#include "impexp/importexport/WriterHelper.h"
#include "zel/session/ConfigurationHeader.h"

namespace impexp {

// Written into "generatedBy".
constexpr const char* kGeneratorName = "libqvamporazel.so.23.0.0";

class ConfigurationBufferRendererInterface {
  public:
    virtual ~ConfigurationBufferRendererInterface() = default;
    // The document text: the header, then the sections in the order given.
    virtual std::string render(const Renderers& renderers) = 0;
};

class ConfigurationBufferRenderer : public ConfigurationBufferRendererInterface, private boost::noncopyable {
  public:
    ConfigurationBufferRenderer(const ConfigurationHeader& header, UTCTimeGetterInterface& clock)
        : header_(header), clock_(clock) {}

    std::string render(const Renderers& renderers) override;

  private:
    const ConfigurationHeader& header_;
    UTCTimeGetterInterface& clock_;
};

}  // namespace impexp
