// The DriverSetup tags of this driver: checks a DriverSetup text against them, keeps its
// groups and reads each tag with its own type and value rule. Failures are raised as
// qverr::Exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvslid/driverSetup/utilities.h"

namespace qvamporasharedsource {

class AmporaDriverSetupParserInterface {
  public:
    virtual ~AmporaDriverSetupParserInterface() = default;
    virtual bool getLanguage(const char* optionString, int32_t& language, std::string& optionStringOut) = 0;
    virtual void parse(const std::string& driverSetup) = 0;
    virtual bool isParsed() const = 0;
    virtual std::optional<uint32_t> getToken(uint64_t index) const = 0;
    virtual uint64_t getTokenCount() const = 0;
    virtual std::optional<std::string> getModel() const = 0;
    virtual std::optional<std::string> getBoardType() const = 0;
    virtual std::optional<bool> getDebugSession() const = 0;
    virtual std::optional<bool> getSlaveServer() const = 0;
    virtual std::optional<int32_t> getAutoCloseBehavior() const = 0;
    virtual std::optional<int32_t> getPriority() const = 0;
    virtual std::optional<uint32_t> getToken0() const = 0;
    virtual std::optional<uint32_t> getToken1() const = 0;
    virtual std::optional<uint32_t> getToken2() const = 0;
    virtual std::optional<uint32_t> getToken3() const = 0;
    virtual std::optional<uint32_t> getParentSession() const = 0;
    virtual std::optional<std::string> getParentResource() const = 0;
    virtual std::optional<std::string> getResourceName() const = 0;
    virtual std::optional<std::string> getLanguageCode() const = 0;
    virtual std::optional<bool> getExtendedMaximumCurrentRange() const = 0;
    virtual std::optional<int32_t> getCoolingMode() const = 0;
    virtual std::optional<bool> getSenseLeadErrorDetectionEnabled() const = 0;
    virtual std::optional<bool> getSenseLeadAbsMaxProtectionEnabled() const = 0;
};

class AmporaDriverSetupParser : public AmporaDriverSetupParserInterface {
  public:
    // The 18 tags this driver accepts, in their documented order. Made at load, never
    // destroyed (support/process_lifetime.h).
    static const std::vector<std::string>& acceptedTags;

    AmporaDriverSetupParser() = default;

    // The session language named by the option string's DriverSetup ("Language", a
    // two-letter code; an unknown code gives qvmxl::kLanguageNone). False, and
    // `language` untouched, when the DriverSetup names none. Independent of parse(). When the
    // DriverSetup's tags cannot be read, `language` is set as far as they can be read (see
    // hedron::findTagValueLeniently) before the failure is raised.
    bool getLanguage(const char* optionString, int32_t& language, std::string& optionStringOut) override;
    // Replaces the groups on success; on failure the old groups stay, not parsed.
    void parse(const std::string& driverSetup) override;
    bool isParsed() const override { return parsed_; }
    // "Token<index>" for index 0 to 3; absent for any other index.
    std::optional<uint32_t> getToken(uint64_t index) const override;
    uint64_t getTokenCount() const override { return 4; }

    std::optional<std::string> getModel() const override { return getTextTag("Model"); }
    std::optional<std::string> getBoardType() const override { return getTextTag("BoardType"); }
    std::optional<bool> getDebugSession() const override { return getBooleanTag("DebugSession"); }
    std::optional<bool> getSlaveServer() const override { return getBooleanTag("SlaveServer"); }
    // "Never" 0, "SameProcess" 1, "AnyProcess" 2.
    std::optional<int32_t> getAutoCloseBehavior() const override;
    std::optional<int32_t> getPriority() const override { return getInt32Tag("Priority"); }
    std::optional<uint32_t> getToken0() const override { return getUInt32Tag("Token0"); }
    std::optional<uint32_t> getToken1() const override { return getUInt32Tag("Token1"); }
    std::optional<uint32_t> getToken2() const override { return getUInt32Tag("Token2"); }
    std::optional<uint32_t> getToken3() const override { return getUInt32Tag("Token3"); }
    std::optional<uint32_t> getParentSession() const override { return getUInt32Tag("ParentSession"); }
    std::optional<std::string> getParentResource() const override { return getTextTag("ParentResource"); }
    std::optional<std::string> getResourceName() const override { return getTextTag("ResourceName"); }
    std::optional<std::string> getLanguageCode() const override { return getTextTag("Language"); }
    std::optional<bool> getExtendedMaximumCurrentRange() const override {
        return getBooleanTag("ExtendedMaximumCurrentRange");
    }
    // 38 gives 16, 58 gives 32, 82 gives 48.
    std::optional<int32_t> getCoolingMode() const override;
    std::optional<bool> getSenseLeadErrorDetectionEnabled() const override {
        return getBooleanTag("SenseLeadErrorDetectionEnabled");
    }
    std::optional<bool> getSenseLeadAbsMaxProtectionEnabled() const override {
        return getBooleanTag("SenseLeadAbsMaxProtectionEnabled");
    }

  private:
    std::optional<std::string> getTextTag(const std::string& tag) const;
    std::optional<bool> getBooleanTag(const std::string& tag) const;
    std::optional<int32_t> getInt32Tag(const std::string& tag) const;
    std::optional<uint32_t> getUInt32Tag(const std::string& tag) const;

    hedron::TagGroups groups_;
    bool parsed_ = false;
    // The DriverSetup text getLanguage split last, without a tag check, and its groups
    // until parse takes them: an opening reads the language and then parses the same text,
    // which is then only checked against the accepted tags instead of split again.
    std::string languageText_;
    hedron::TagGroups languageGroups_;
    bool languageGroupsKept_ = false;
};

}  // namespace qvamporasharedsource
