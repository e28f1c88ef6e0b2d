/*
 * Resolves a resource name and option string through the engine, then opens a temporary session
 * with the resolved options to read back whether it simulates and its DriverSetup text. Resolution
 * comes first because the session is opened with the option string it yields. A DriverSetup long
 * enough to have been cut is compared with the one parsed from the caller's own option string, and
 * replaced only if that one extends it.
 */
#include "koivi/optionstringinformation.h"

#include <cstring>
#include <memory>
#include <vector>

#include "qvslid/DriverSetupParser.h"
#include "support/exception.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace koivi {
namespace {

constexpr ViInt32 kResourceBufferSize = 256;
constexpr ViAttr kDriverSetupAttribute = 1050007;
// The engine may keep no more of a DriverSetup text than this, cut by bytes or before a
// character the cut would split (up to 3 bytes fewer).
constexpr size_t kEngineDriverSetupLimit = 511;
constexpr size_t kLongestSplitCharacterHead = 3;

}  // namespace

void getInfoFromResourceName(const char* resourceName, const char* optionString, IviWrapperInterface& wrapper,
                             std::string& outResourceName, std::string& outOptionString,
                             bool& isLogicalName) {
    // Zeroed so that both read as empty strings if the engine writes nothing into them.
    ViChar resolvedName[kResourceBufferSize];
    ViChar resolvedOptions[kResourceBufferSize];
    std::memset(resolvedName, 0, sizeof resolvedName);
    std::memset(resolvedOptions, 0, sizeof resolvedOptions);
    ViBoolean logical = 0;
    wrapper.GetInfoFromResourceName(resourceName, optionString, resolvedName, resolvedOptions, &logical, 0);
    if (logical != 0) {
        qvsstutf8::mbsToUtf8OrThrowAtHeader(resolvedName, outResourceName);
        outOptionString = resolvedOptions;
    } else {
        qvsstutf8::mbsToUtf8OrThrowAtHeader(resourceName, outResourceName);
        outOptionString = optionString != nullptr ? optionString : "";
    }
    isLogicalName = logical == 1;
}

OptionStringInformation::OptionStringInformation(const char* resourceName, const char* optionString,
                                                 const IviWrapperFactoryInterface& wrapperFactory,
                                                 const char* driverPrefix) {
    {
        // Resolution needs no open session, so this wrapper is bound to handle 0 and released at
        // the end of the block, before the temporary session opens.
        const std::unique_ptr<IviWrapperInterface> unbound(wrapperFactory.create(0));
        getInfoFromResourceName(resourceName, optionString, *unbound, resourceName_, optionString_,
                                logicalName_);
    }
    // Disposed of however the constructor is left.
    ScopedIviSession temporary(driverPrefix, optionString_.c_str(), wrapperFactory);
    // Declared after the temporary session, so it is destroyed before the session it refers to.
    const std::unique_ptr<IviWrapperInterface> session(wrapperFactory.create(temporary.get()));

    simulated_ = session->Simulating() == 1;

    // With a null buffer of size 0 this call only asks for the size; the second call fetches the
    // text. A result of 0 or less still gives a one-byte buffer, so text.back() below is valid.
    ViStatus needed = session->GetAttributeViString("", kDriverSetupAttribute, 0, 0, nullptr, 0);
    std::vector<ViChar> text(needed > 0 ? static_cast<size_t>(needed) : 1, '\0');
    session->GetAttributeViString("", kDriverSetupAttribute, 0, static_cast<ViInt32>(text.size()),
                                  text.data(), 0);
    text.back() = '\0';
    driverSetup_ = text.data();

    // Lengths from 508 bytes up count as possibly cut: 508 + 3 reaches 511, while 507 + 3 does
    // not.
    if (driverSetup_.size() + kLongestSplitCharacterHead >= kEngineDriverSetupLimit &&
        optionString != nullptr) {
        // The engine may have cut it: the caller's own DriverSetup completes it when it
        // continues the same text.
        qvslid::DriverSetupParser parser;
        qverr::Status status;
        qvhtl::BasicString full;
        parser.getDriverSetup(optionString, full, status);
        if (status.isError()) {
            qverr::throwStatus(status);
        }
        // Only a longer text with the same leading bytes is taken: 600 bytes that begin with the
        // engine's 511 replace them, but any difference within those 511 keeps the engine's text.
        if (full.length() > driverSetup_.size() &&
            std::memcmp(full.c_str(), driverSetup_.data(), driverSetup_.size()) == 0) {
            driverSetup_.assign(full.c_str(), full.length());
        }
    }
}

OptionStringInformationInterface* OptionStringInformationFactory::create(
    const char* resourceName, const char* optionString, const IviWrapperFactoryInterface& wrapperFactory,
    const char* driverPrefix) const {
    return new OptionStringInformation(resourceName, optionString, wrapperFactory, driverPrefix);
}

}  // namespace koivi
