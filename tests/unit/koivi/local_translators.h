// In-process translators for the translation tests, registered by the test files under
// names of their own. What they answer and how they fail is set through config().
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "koivi/xlator.h"
#include "support/json_report.h"

namespace localxlator {

// Settings that the fake translators read at each call, together with what they record. A change
// therefore takes effect at once, even for a translator that a session has already created.
struct Config {
    std::map<int32_t, std::string> staticTexts;  // others: "Static <code>"
    std::string dynamicText = "{}";
    // In the three failure fields 0 means success; any other value becomes the code of the
    // reported error.
    int32_t staticFailure = 0;
    int32_t dynamicFailure = 0;
    int32_t createFailure = 0;
    // Makes create() return null without setting an error, unlike createFailure.
    bool createReturnsNothing = false;
    // Counts only translators that were really created, not failed attempts.
    int creates = 0;
    int staticCalls = 0;
    uint32_t lastLanguageWord = 0;
    std::string lastFormat;
    std::string lastRegistrationInfo;
    std::vector<std::string> events;
};

// A static local of an inline function is one object for the whole program, so the test files and
// the fakes see the same settings.
inline Config& config() {
    static Config c;
    return c;
}

inline void reset() {
    config() = Config();
}

const qverr::ErrorSite kFakeSite{"fake.cpp", 1, "test", "failure"};

// base has to stay the first member, because destroy() casts the Xlator pointer back to the Record
// around it.
struct Record {
    qvxlator::Xlator base;
    std::string name;
};

// Copies the text into memory from the caller's allocator, with one byte more for the terminating
// null: "ab" asks for 3 bytes. Returns null if the allocator does.
inline char* handOut(const std::string& text, qvxlator::Allocator allocator, void* data,
                     qverr::Status& status) {
    auto* buffer = static_cast<char*>(allocator(nullptr, text.size() + 1, data, &status));
    if (buffer != nullptr) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    return buffer;
}

inline void destroy(qvxlator::Xlator* xlator) {
    auto* record = reinterpret_cast<Record*>(xlator);
    // Recorded before the delete, as the name belongs to the record.
    config().events.push_back("destroy " + record->name);
    delete record;
}

inline char* staticDesc(qvxlator::Xlator*, int32_t code, uint32_t word, qvxlator::Allocator allocator,
                        void* data, qverr::Status& status) {
    config().lastLanguageWord = word;
    // Counted before the failure check, so failed calls count too; the retry tests rely on this.
    ++config().staticCalls;
    if (config().staticFailure != 0) {
        status.setCode(config().staticFailure, kFakeSite);
        return nullptr;
    }
    auto found = config().staticTexts.find(code);
    return handOut(found != config().staticTexts.end() ? found->second : "Static " + std::to_string(code),
                   allocator, data, status);
}

inline char* dynamicDesc(qvxlator::Xlator*, const char*, uint32_t word, const char* format,
                         qvxlator::Allocator allocator, void* data, qverr::Status& status) {
    config().lastLanguageWord = word;
    config().lastFormat = format;
    if (config().dynamicFailure != 0) {
        status.setCode(config().dynamicFailure, kFakeSite);
        return nullptr;
    }
    return handOut(config().dynamicText, allocator, data, status);
}

// "..._static_only" names get no dynamic description, "..._dynamic_only" no static one.
inline qvxlator::Xlator* create(const char* name, const char* registrationInfo, qverr::Status& status) {
    Config& c = config();
    c.lastRegistrationInfo = registrationInfo;
    if (c.createFailure != 0) {
        status.setCode(c.createFailure, kFakeSite);
        return nullptr;
    }
    if (c.createReturnsNothing) {
        return nullptr;
    }
    ++c.creates;
    const std::string n = name;
    const bool staticOnly = n.find("static_only") != std::string::npos;
    const bool dynamicOnly = n.find("dynamic_only") != std::string::npos;
    c.events.push_back("create " + n);
    // The caller receives a pointer into a heap record and gives it up through destroy(). A
    // description that the name rules out is a null function pointer.
    return &(new Record{{qvxlator::kXlatorInterfaceSize, &destroy, dynamicOnly ? nullptr : &staticDesc,
                         staticOnly ? nullptr : &dynamicDesc},
                        n})
                ->base;
}

// A second create function, to tell which of two registrations of one name was used.
inline qvxlator::Xlator* createSecond(const char* name, const char* registrationInfo, qverr::Status& status) {
    // Recorded first, so this event stands before the "create" event of the same call.
    config().events.push_back("second registration");
    return create(name, registrationInfo, status);
}

}  // namespace localxlator
