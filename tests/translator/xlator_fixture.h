// A translator record of the Lua translator and plain calls of its operations, plus
// temporary folders for explanation files and script modules.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "koivi/xlator.h"
#include "support/status.h"
#include "translator/registration.h"
#include "translator/xlatorlua.h"

namespace xlatortest {

// The outcome of one description call: the text, or the failure's code and report.
struct Outcome {
    // Keeps an empty description apart from none: a returned "" gives true with empty text, a null
    // pointer leaves it false.
    bool hasText = false;
    std::string text;
    int32_t code = 0;
    std::string report;
};

// Owns the record from creation to destruction. Copying is deleted because two owners would both
// call destroy on it.
class Translator {
  public:
    explicit Translator(const char* registrationInfo = qvxlatorlua::registrationInfo(),
                        const char* name = qvxlatorlua::kTranslatorName) {
        // A failure leaves the pointer null and the reason in creation_, so the constructor itself
        // never fails a test.
        xlator_ = qvxlatorlua::createLocalXlator(name, registrationInfo, creation_);
    }
    ~Translator() {
        if (xlator_ != nullptr) {
            xlator_->destroy(xlator_);
        }
    }
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Null after a failed creation. Callers check it before staticDesc, dynamicDesc or state,
    // which use the record unchecked.
    qvxlator::Xlator* get() const { return xlator_; }
    const qverr::Status& creation() const { return creation_; }
    // The cast holds because createLocalXlator made the record, so a LocalXlator lies at this
    // address.
    lua_State* state() const { return reinterpret_cast<qvxlatorlua::LocalXlator*>(xlator_)->luaState; }

    // Each call starts with a fresh status. The operations give no text when the status is already
    // negative, so a reused one would carry one failure into the next call.
    Outcome staticDesc(int32_t code, uint32_t languageWord) const {
        qverr::Status status;
        char* text =
            xlator_->getStaticDesc(xlator_, code, languageWord, &qvxlator::reallocAllocator, nullptr, status);
        return finish(text, status);
    }

    Outcome dynamicDesc(const std::string& report, uint32_t languageWord,
                        const char* format = "json1") const {
        qverr::Status status;
        char* text = xlator_->getDynamicDesc(xlator_, report.c_str(), languageWord, format,
                                             &qvxlator::reallocAllocator, nullptr, status);
        return finish(text, status);
    }

  private:
    static Outcome finish(char* text, const qverr::Status& status) {
        // Copies the report before the caller's status goes out of scope, and frees the text,
        // which came from reallocAllocator. A null report becomes an empty string.
        Outcome outcome;
        outcome.code = status.code;
        outcome.report = status.report != nullptr ? status.report : "";
        if (text != nullptr) {
            outcome.hasText = true;
            outcome.text = text;
            std::free(text);
        }
        return outcome;
    }

    qverr::Status creation_;
    qvxlator::Xlator* xlator_ = nullptr;
};

// A folder under the temporary directory, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, so the pattern must be writable and
        // holds the real name afterwards. If it fails, path_ stays empty and the destructor runs
        // no command.
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qvxlatorXXXXXX";
        path_ = mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            (void)std::system(command.c_str());
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // Writes a file below the folder, making the folders on the way.
    void write(const std::string& relative, const std::string& content) const {
        // For "modules/echo.lua" this makes "modules" first, since an ofstream creates no folders.
        makeFolders(relative.substr(0, relative.rfind('/')));
        std::ofstream(path_ + "/" + relative, std::ios::binary) << content;
    }

    void makeFolders(const std::string& relative) const {
        std::string at = path_;
        size_t start = 0;
        // Adds one part per round: "a/b" makes "a", then "a/b". The result of mkdir is ignored, so
        // existing folders do no harm. After the last part start is size + 1, which ends the loop.
        while (start <= relative.size()) {
            const size_t slash = relative.find('/', start);
            const size_t end = slash == std::string::npos ? relative.size() : slash;
            at += "/" + relative.substr(start, end - start);
            mkdir(at.c_str(), 0755);
            start = end + 1;
        }
    }

  private:
    std::string path_;
};

// An explanation file defining codes, each with its text.
inline std::string explanationFile(std::initializer_list<std::pair<const char*, const char*>> definitions) {
    std::string file = "<?xml version=\"1.0\">\n<qvdocument>\n";
    for (const auto& definition : definitions) {
        // Code and text go in unescaped, so a text may carry markup of its own.
        file += std::string("<qverror code=\"") + definition.first + "\">\n" + definition.second +
                "\n</qverror>\n";
    }
    return file + "</qvdocument>\n";
}

// Registration information with absolute explanation folders.
inline std::string registrationWithFolders(const std::string& share) {
    // The folder is pasted into JSON as it is, so it must hold no quote or backslash.
    return "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"qvAmpora\","
           "\"qvSharedErrorsDir\":\"" +
           share + "/errors\",\"KOErrorsDir\":\"" + share + "/koerrors\"}}";
}

}  // namespace xlatortest
