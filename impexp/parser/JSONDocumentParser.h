// Reads a document's header, decides whether the document may be loaded into the session
// at all, builds the name maps and hands the document to every section.
#pragma once

#include <functional>
#include <string>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/Retargeting.h"
#include "impexp/importexport/SectionInterfaces.h"
#include "impexp/parser/JSONStringParser.h"
#include "support/status.h"
#include "zel/session/ConfigurationHeader.h"

namespace impexp {

class JSONDocumentParserInterface {
  public:
    virtual ~JSONDocumentParserInterface() = default;
    // Checks the header (versions, channel lists, model numbers, version text), then has
    // every section parser read and check its part, then applies them in order. Nothing
    // reaches the session before every check passed; a section that fails to apply leaves
    // the session reset, and raises its refusal. Should that reset fail as well, nothing is
    // rolled back: the session keeps what the sections applied before the refusal, and the
    // refusal's report says that the session could not be reset (with the reset's code when
    // the reset raised a report of its own).
    virtual void parse(const JsonDocumentPtr& document, const Parsers& parsers) = 0;
    virtual void addAttributeValueRetargeter(int32_t id, std::shared_ptr<StringRetargeter> retargeter) = 0;
};

class JSONDocumentParser : public JSONDocumentParserInterface, private boost::noncopyable {
  public:
    explicit JSONDocumentParser(const ConfigurationHeader& header) : header_(header) {}

    void parse(const JsonDocumentPtr& document, const Parsers& parsers) override;
    // The session's reset: run once the header and every section passed their checks, before
    // the first section is applied, and again when applying fails.
    void setReset(std::function<void()> reset) { reset_ = std::move(reset); }
    void addAttributeValueRetargeter(int32_t id, std::shared_ptr<StringRetargeter> retargeter) override;

    // The checks before any section runs; returns the maps and the paired instrument names.
    struct Checked {
        ChannelMap channelMap;
        std::vector<std::string> documentNames;
        std::vector<std::string> sessionNames;
    };
    Checked checkHeader(const rapidjson::Value& root) const;

  private:
    // The reset after a section's refusal; a failure of it is noted in `refusal`'s report
    // (none when the refusal carries none) and does not replace the refusal.
    void resetAfterRefusal(qverr::Status* refusal);

    const ConfigurationHeader& header_;
    AttributeValueRetargeterMap retargeters_;
    std::function<void()> reset_;
};

// Refuses with errors::invalidVersionFormat a version text not of the form
// major.minor.update, a phase letter (a, b, d, f) and a build number.
void checkVersionText(const std::string& version);

}  // namespace impexp
