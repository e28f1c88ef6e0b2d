// The product's DriverSetup tags come from callers' option strings: any text must be
// accepted or refused with our own exception, accepted tags must be the driver's, and
// every getter must answer from the text or raise, also for the language of a whole
// option string.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "qvslid/AmporaDriverSetupParser.h"
#include "support/exception.h"

namespace {

template <typename Getter>
void read(Getter getter) {
    try {
        getter();
    } catch (const qverr::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qvamporasharedsource::AmporaDriverSetupParser parser;
    bool accepted = true;
    try {
        parser.parse(text);
    } catch (const qverr::Exception&) {
        accepted = false;
    }
    if (parser.isParsed() != accepted) {
        std::abort();
    }
    // Text values are written in the input as they are handed out.
    using TextGetter = std::optional<std::string> (qvamporasharedsource::AmporaDriverSetupParser::*)() const;
    for (TextGetter getter :
         {&qvamporasharedsource::AmporaDriverSetupParser::getModel,
          &qvamporasharedsource::AmporaDriverSetupParser::getBoardType,
          &qvamporasharedsource::AmporaDriverSetupParser::getParentResource,
          &qvamporasharedsource::AmporaDriverSetupParser::getResourceName,
          &qvamporasharedsource::AmporaDriverSetupParser::getLanguageCode}) {
        read([&] {
            const std::optional<std::string> value = (parser.*getter)();
            if (value && (value->empty() || text.find(*value) == std::string::npos)) {
                std::abort();
            }
        });
    }
    read([&] { parser.getDebugSession(); });
    read([&] { parser.getSlaveServer(); });
    read([&] { parser.getAutoCloseBehavior(); });
    read([&] { parser.getPriority(); });
    read([&] { parser.getExtendedMaximumCurrentRange(); });
    read([&] { parser.getSenseLeadErrorDetectionEnabled(); });
    read([&] { parser.getSenseLeadAbsMaxProtectionEnabled(); });
    read([&] {
        const std::optional<int32_t> mode = parser.getCoolingMode();
        if (mode && *mode != 16 && *mode != 32 && *mode != 48) {
            std::abort();
        }
    });
    // The numbered token getters and the indexed one agree.
    using TokenGetter = std::optional<uint32_t> (qvamporasharedsource::AmporaDriverSetupParser::*)() const;
    const TokenGetter tokens[] = {&qvamporasharedsource::AmporaDriverSetupParser::getToken0,
                                  &qvamporasharedsource::AmporaDriverSetupParser::getToken1,
                                  &qvamporasharedsource::AmporaDriverSetupParser::getToken2,
                                  &qvamporasharedsource::AmporaDriverSetupParser::getToken3};
    for (uint64_t i = 0; i < 4; ++i) {
        read([&] {
            if ((parser.*tokens[i])() != parser.getToken(i)) {
                std::abort();
            }
        });
    }
    if (parser.getToken(4) || parser.getTokenCount() != 4) {
        std::abort();
    }

    // The same bytes as a whole option string.
    read([&] {
        int32_t language = -1;
        std::string rest;
        if (parser.getLanguage(text.c_str(), language, rest) && (language < 0 || language > 6)) {
            std::abort();
        }
    });
    return 0;
}
