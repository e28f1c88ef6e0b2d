// The general DriverSetup parser: a table of tags its user declares, filled from a
// DriverSetup text, with typed getters; and the reading of the DriverSetup entry and of
// its Language item out of a whole option string.
//
// Every operation takes a status last, does nothing when it already holds an error,
// records its own failure in it and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "support/qvhtl/basic_string.h"
#include "support/qvhtl/vector.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "support/status.h"

namespace qvslid {

class DriverSetupParserInterface {
  public:
    virtual ~DriverSetupParserInterface() = default;
    virtual void declareTag(const char* tag, qverr::Status& status) noexcept = 0;
    virtual void parse(const char* driverSetup, qverr::Status& status) noexcept = 0;
    virtual void parseDriverSetup(const char* driverSetup, bool restrictToDeclaredTags,
                                  qverr::Status& status) noexcept = 0;
    virtual int32_t getString(const char* tag, char* buffer, int32_t bufferSize, bool* found,
                              qverr::Status& status) noexcept = 0;
    virtual void getInt64(const char* tag, int64_t* value, bool* found, qverr::Status& status) noexcept = 0;
    virtual void getUInt64(const char* tag, uint64_t* value, bool* found, qverr::Status& status) noexcept = 0;
    virtual void getInt32(const char* tag, int32_t* value, bool* found, qverr::Status& status) noexcept = 0;
    virtual void getUInt32(const char* tag, uint32_t* value, bool* found, qverr::Status& status) noexcept = 0;
    virtual void getBoolean(const char* tag, bool* value, bool* found, qverr::Status& status) noexcept = 0;
    virtual void getAutoCloseBehavior(const char* tag, int32_t* value, bool* found,
                                      qverr::Status& status) noexcept = 0;
    virtual void getCoexistenceBehavior(const char* tag, int32_t* value, bool* found,
                                        qverr::Status& status) noexcept = 0;
    virtual void extractLanguageToBuffers(const char* optionString, char* language, char* remaining,
                                          qverr::Status& status) noexcept = 0;
    virtual void extractLanguage(const char* optionString, qvhtl::BasicString& language,
                                 qvhtl::BasicString* remaining, qverr::Status& status) noexcept = 0;
    virtual void getDriverSetup(const char* optionString, qvhtl::BasicString& driverSetup,
                                qverr::Status& status) noexcept = 0;
};

class DriverSetupParser : public DriverSetupParserInterface {
  public:
    // Sizes of the buffers of extractLanguageToBuffers, terminator included.
    static constexpr size_t kLanguageBufferSize = 16;
    static constexpr size_t kRemainingBufferSize = 512;

    struct TagEntry {
        qvhtl::BasicString tag;
        qvhtl::BasicString value;  // empty until the DriverSetup names the tag
    };

    DriverSetupParser() noexcept = default;
    ~DriverSetupParser() override = default;
    DriverSetupParser(const DriverSetupParser&) = delete;
    DriverSetupParser& operator=(const DriverSetupParser&) = delete;

    void declareTag(const char* tag, qverr::Status& status) noexcept override;
    void parse(const char* driverSetup, qverr::Status& status) noexcept override;
    void parseDriverSetup(const char* driverSetup, bool restrictToDeclaredTags,
                          qverr::Status& status) noexcept override;
    // The value's length when it fits with its terminator (then it is copied), else the
    // size the caller must provide; 0 when the tag has no value or on error.
    int32_t getString(const char* tag, char* buffer, int32_t bufferSize, bool* found,
                      qverr::Status& status) noexcept override;
    void getInt64(const char* tag, int64_t* value, bool* found, qverr::Status& status) noexcept override;
    void getUInt64(const char* tag, uint64_t* value, bool* found, qverr::Status& status) noexcept override;
    void getInt32(const char* tag, int32_t* value, bool* found, qverr::Status& status) noexcept override;
    void getUInt32(const char* tag, uint32_t* value, bool* found, qverr::Status& status) noexcept override;
    void getBoolean(const char* tag, bool* value, bool* found, qverr::Status& status) noexcept override;
    // 0 "Never", 1 "SameProcess" (also when absent), 2 "AnyProcess".
    void getAutoCloseBehavior(const char* tag, int32_t* value, bool* found,
                              qverr::Status& status) noexcept override;
    // 0 "RespectAutoCloseBehavior" (also when absent), 1 "AllowSessionOverlapSameProcess".
    void getCoexistenceBehavior(const char* tag, int32_t* value, bool* found,
                                qverr::Status& status) noexcept override;
    // `language` holds kLanguageBufferSize bytes, `remaining` (may be null)
    // kRemainingBufferSize; longer texts are cut.
    void extractLanguageToBuffers(const char* optionString, char* language, char* remaining,
                                  qverr::Status& status) noexcept override;
    void extractLanguage(const char* optionString, qvhtl::BasicString& language,
                         qvhtl::BasicString* remaining, qverr::Status& status) noexcept override;
    void getDriverSetup(const char* optionString, qvhtl::BasicString& driverSetup,
                        qverr::Status& status) noexcept override;

    const qvhtl::Vector<TagEntry>& tags() const noexcept { return tags_; }
    bool isParsed() const noexcept { return parsed_; }

  private:
    TagEntry* findEntry(const char* tag, size_t length) noexcept;
    // Appends the entry and indexes its tag; false with the status set when memory runs
    // out, and then neither is changed.
    bool addEntry(TagEntry&& entry, qverr::Status& status) noexcept;
    bool findValue(const char* tag, qvhtl::BasicString& value, qverr::Status& status) noexcept;
    // Replaces a failed conversion's error by the getter's own.
    static void reportBadValue(const char* usageKey, const qvhtl::BasicString& value,
                               qverr::Status& status) noexcept;
    void getWordValue(const char* tag, int32_t* value, bool* found, int32_t defaultValue,
                      const char* const* words, int32_t wordCount, const char* usageKey,
                      qverr::Status& status) noexcept;

    qvhtl::Vector<TagEntry> tags_;
    // Position in tags_ of each tag, matched as compareNoCase matches.
    std::map<std::string, size_t, qvsstutf8::LessNoCase> positions_;
    bool parsed_ = false;
};

}  // namespace qvslid
