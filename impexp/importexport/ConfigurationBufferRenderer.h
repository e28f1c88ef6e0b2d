// Writes a whole document: the header from the session's record, then every section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
    // The document text: the header, then the sections in the order given. It stays valid
    // until the next render or the renderer's end.
    virtual std::string_view render(const Renderers& renderers) = 0;
};

// A document kept for the next export of its session until it grows past this size: large
// documents give their memory back once rendered and used.
constexpr size_t kLargestKeptDocument = size_t{4} << 20;

class ConfigurationBufferRenderer : public ConfigurationBufferRendererInterface, private boost::noncopyable {
  public:
    // Renders into a buffer of its own.
    ConfigurationBufferRenderer(const ConfigurationHeader& header, UTCTimeGetterInterface& clock)
        : header_(header), clock_(clock), buffer_(own_) {}
    // Renders into a buffer kept across renderers, as a session keeps one for its exports: a
    // fresh buffer of a few hundred KB for every export costs as much as a third of the export
    // in faulting its pages in.
    ConfigurationBufferRenderer(const ConfigurationHeader& header, UTCTimeGetterInterface& clock,
                                rapidjson::StringBuffer& kept)
        : header_(header), clock_(clock), buffer_(kept) {}
    ~ConfigurationBufferRenderer() override;

    std::string_view render(const Renderers& renderers) override;

  private:
    const ConfigurationHeader& header_;
    UTCTimeGetterInterface& clock_;
    rapidjson::StringBuffer own_;
    rapidjson::StringBuffer& buffer_;
};

}  // namespace impexp
