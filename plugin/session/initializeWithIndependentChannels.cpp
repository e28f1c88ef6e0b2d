#include "plugin/session/initializeWithIndependentChannels.h"

#include <memory>

#include "koivi/languageaccessor.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvamporazel {
namespace {

constexpr const char* kDriverPrefix = "qvAmpora";
constexpr ViAttr kDriverSetupAttribute = 1050007;
constexpr ViAttr kResourceDescriptorAttribute = 1050304;
constexpr ViAttr kOpenedWithIndependentChannelsAttribute = 1150111;
constexpr const char* kOpenedWithIndependentChannelsName =
    "QVAMPORA_ATTR_WAS_SESSION_OPENED_BY_INITIALIZE_WITH_INDEPENDENT_CHANNELS";
constexpr ViInt32 kNotUserWritable = 4;
constexpr IviAttrFlags kPrivateAttributeFlags = 0x18;

[[noreturn]] void raiseNullSessionPointer() {
    static const qverr::ErrorSite site =
        QVERR_ERROR_SITE_AT_("qvsst/includes/qvsst/parameterValidation", 38, "ivierrors::ERR_NULL_POINTER");
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_NULL_POINTER, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeParameterName", "newVi");
    }
    qverr::throwStatus(status);
}

std::string toLocale(const std::string& utf8) {
    qvsstutf8::TextHolder holder;
    holder.source = utf8.c_str();
    return qvsstutf8::utf8ToMbsOrThrow(holder);
}

}  // namespace

int32_t openingFallbackLanguage(bool graphicalHost) {
    // Asked at each opening, as the driver asks it for the host's other openings: a host may change
    // its language while it runs, and every twin speaks the one it has when it opens.
    return graphicalHost ? qvmxl::detectHostLanguage() : qvmxl::kLanguageEnglish;
}

void resolveSessionLanguage(qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
                            const char* optionString, int32_t& language) {
    koivi::LanguageAccessor<Session>& accessor = koivi::LanguageAccessor<Session>::instance();
    // A session without a tag, or a refusal, must not speak what a session before it named.
    accessor.setDefaultLanguage(language);
    int32_t tagged = language;
    std::string unchanged;
    try {
        if (!driverSetup.getLanguage(optionString, tagged, unchanged)) {
            return;
        }
    } catch (...) {
        // A text whose tags cannot be read is refused in the language it names, if any.
        language = tagged;
        accessor.setDefaultLanguage(tagged);
        throw;
    }
    accessor.setDefaultLanguage(tagged);
    language = tagged;
}

void initializeWithIndependentChannelsCore(
    const char* resourceName, ViBoolean reset, const char* optionString, bool graphicalHost,
    const Library& library, const Engine& engine, const koivi::IviWrapperFactoryInterface& wrapperFactory,
    qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
    SessionFactoryInterface& sessionFactory, ViSession* vi, int32_t& language) {
    // Before the first refusal, so that none of this opening's speaks what an earlier one named.
    koivi::LanguageAccessor<Session>& accessor = koivi::LanguageAccessor<Session>::instance();
    accessor.setDefaultLanguage(language);
    if (vi == nullptr) {
        raiseNullSessionPointer();
    }
    *vi = 0;
    const std::string resource = resourceName != nullptr ? resourceName : "";
    const std::string options = optionString != nullptr ? optionString : "";
    resolveSessionLanguage(driverSetup, options.c_str(), language);
    const std::string localeOptions = toLocale(options);

    koivi::ScopedIviSession parent(kDriverPrefix, localeOptions.c_str(), wrapperFactory);
    std::unique_ptr<koivi::IviWrapperInterface> wrapper(wrapperFactory.create(parent.get()));
    wrapper->SetAttributeViString("", kDriverSetupAttribute, kNotUserWritable,
                                  toLocale(hedron::getDriverSetupValue(options)).c_str(), 0);
    wrapper->SetAttributeViString("", kResourceDescriptorAttribute, kNotUserWritable,
                                  toLocale(resource).c_str(), 0);
    wrapper->AddAttributeViBoolean(kOpenedWithIndependentChannelsAttribute,
                                   kOpenedWithIndependentChannelsName, VI_TRUE, kPrivateAttributeFlags,
                                   nullptr, nullptr, 0);
    sessionFactory.create(library, engine, wrapper, resource, options, reset, language, graphicalHost);
    *vi = parent.release();
}

}  // namespace qvamporazel
