// Opening and closing sessions of the simulated instrument, its error functions and the two
// functions of the plug-in contract with a special role.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "abi/productIds.h"
#include "abi/refusal_echo.h"
#include "abi/text_cut.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"
#include "state.h"

namespace simplugin {
namespace {

constexpr ViAttr kDriverSetupAttribute = 1050007;
constexpr ViAttr kPrimaryErrorAttribute = 1050101;
constexpr ViAttr kElaborationAttribute = 1050103;
// The engine keeps the prefix the session was made with; the simulated instrument uses the
// driver's own.
constexpr const char* kDriverPrefix = "qvAmpora";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A piece of an option string or DriverSetup text is trimmed of the white space the driver
// trims from a tag and its value (blank, tab, line feed, vertical tab, form feed, carriage
// return): a value read from a file with its line end opens the model the driver chose.
std::string_view trimmedView(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Tags are compared as the driver compares them: "MODEL" and "model" are the tag Model.
bool sameTag(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) {
            return false;
        }
    }
    return true;
}

// The tags and values of the first group of a DriverSetup text ("Model:K442;BoardType:PXIe"),
// as views into that text. A child session's text carries its parent's resource name: the
// pieces are looked at in place, never copied. A tag given twice answers its last value.
class DriverSetupTags {
  public:
    explicit DriverSetupTags(std::string_view driverSetup) {
        const std::string_view group = driverSetup.substr(0, driverSetup.find('&'));
        pairs_.reserve(static_cast<size_t>(std::count(group.begin(), group.end(), ';')) + 1);
        size_t start = 0;
        while (start <= group.size()) {
            const size_t end = std::min(group.find(';', start), group.size());
            const std::string_view item = group.substr(start, end - start);
            const size_t colon = item.find(':');
            if (colon != std::string_view::npos) {
                pairs_.emplace_back(trimmedView(item.substr(0, colon)), trimmedView(item.substr(colon + 1)));
            }
            start = end + 1;
        }
    }

    // The value of `tag`, or null when the text has no such tag.
    const std::string_view* find(std::string_view tag) const noexcept {
        for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
            if (sameTag(it->first, tag)) {
                return &it->second;
            }
        }
        return nullptr;
    }

    std::string valueOf(std::string_view tag) const {
        const std::string_view* value = find(tag);
        return value != nullptr ? std::string(*value) : std::string();
    }

  private:
    std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

// The language a DriverSetup's Language tag names; `fallback` where it names none.
TextLanguage namedLanguage(const DriverSetupTags& tags, TextLanguage fallback) {
    const std::string_view* code = tags.find("Language");
    return code != nullptr && !code->empty() ? textLanguageOf(*code) : fallback;
}

// The models that open whatever the runtime feature toggles say, in the order of the driver's
// own list ("Possible Values"), which with the toggles off, as they are by default, is this one:
// a model a toggle gates is no model a caller can open there, so the list never offers it.
std::string knownModels() {
    std::vector<std::string_view> models;
    for (const qvproduct::Product& product : qvproduct::kProducts) {
        if (product.gate == qvproduct::Gate::None) {
            models.emplace_back(product.model);
        }
    }
    std::sort(models.begin(), models.end());
    std::string out;
    for (const std::string_view model : models) {
        out.append(out.empty() ? "" : ", ").append(model);
    }
    return out;
}

// The product the session simulates: the Model tag; without one the first row of the
// product table, whatever the board type (as the driver's product table answers).
const qvproduct::Product* chooseProduct(const DriverSetupTags& tags, std::string& error) {
    const std::string_view* model = tags.find("Model");
    const std::string_view* board = tags.find("BoardType");
    if (board != nullptr && !board->empty() && *board != qvproduct::kBusPXI &&
        *board != qvproduct::kBusPXIe) {
        error = "The simulated instrument knows no board type '" + qvtextcut::echoed(*board) +
                "'. Board types: PXI, PXIe.";
        return nullptr;
    }
    if (model != nullptr && !model->empty()) {
        for (const qvproduct::Product& product : qvproduct::kProducts) {
            if (*model == product.model) {
                return &product;
            }
        }
        error = "The simulated instrument knows no model '" + qvtextcut::echoed(*model) +
                "'. Models: " + knownModels() + ".";
        return nullptr;
    }
    return &qvproduct::kProducts[0];
}

// The channel names a session opens: every channel of the model for an empty list, else
// the listed names and ranges ("0,2", "0-3", "1:2"). A failure answers its code and leaves
// the reason in `error`.
ViStatus selectChannels(const char* list, size_t modelChannels, std::vector<std::string>& out,
                        std::string& error) {
    const std::string text = list != nullptr ? trim(list) : std::string();
    if (text.empty()) {
        for (size_t k = 0; k < modelChannels; ++k) {
            out.push_back(std::to_string(k));
        }
        return 0;
    }
    auto index = [&](const std::string& name, size_t& value) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 6) {
            return false;
        }
        value = std::stoul(name);
        return value < modelChannels;
    };
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string item = trim(text.substr(start, end - start));
        const size_t dash = item.find_first_of("-:");
        size_t first = 0;
        size_t last = 0;
        const bool ok = dash == std::string::npos ? index(item, first) && index(item, last)
                                                  : index(trim(item.substr(0, dash)), first) &&
                                                        index(trim(item.substr(dash + 1)), last);
        if (!ok || last < first) {
            error = "Channel '" + item + "' does not exist: the instrument has channels 0 to " +
                    std::to_string(modelChannels - 1) + ".";
            return QVAMPORA_ERROR_UNKNOWN_CHANNEL_NAME;
        }
        for (size_t k = first; k <= last; ++k) {
            const std::string name = std::to_string(k);
            if (std::find(out.begin(), out.end(), name) != out.end()) {
                error = "Channel '" + name + "' is listed twice.";
                return QVAMPORA_ERROR_DUPLICATE_CHANNEL_STRING;
            }
            out.push_back(name);
        }
        start = end + 1;
    }
    return 0;
}

// The value of the DriverSetup entry of an option string as the engine reads it (the text
// after "=" up to the next ","; a text without "=" is a bare value), or an empty view when it
// has none.
std::string_view driverSetupEntry(std::string_view options) noexcept {
    if (options.find('=') == std::string_view::npos) {
        return trimmedView(options);
    }
    size_t start = 0;
    while (start < options.size()) {
        const size_t end = std::min(options.find(',', start), options.size());
        const std::string_view entry = options.substr(start, end - start);
        const size_t equal = entry.find('=');
        if (equal != std::string_view::npos && sameTag(trimmedView(entry.substr(0, equal)), "DriverSetup")) {
            return entry.substr(equal + 1);
        }
        start = end + 1;
    }
    return {};
}

// The DriverSetup text of an engine session. Most texts fit the first buffer: the engine is
// asked once and nothing is copied. The engine keeps no more than the first
// IVI_MAX_DRIVER_SETUP_LENGTH bytes of a value, cut at a whole character (up to 3 bytes fewer):
// a text that long is the option string's own value when that one goes on from it, so that a tag
// past the cut is not lost.
class DriverSetupText {
  public:
    DriverSetupText(ViSession vi, std::string_view options) {
        const ViStatus needed = Ivi_GetAttributeViString(vi, "", kDriverSetupAttribute, 0,
                                                         static_cast<ViInt32>(sizeof first_), first_);
        if (needed == 0) {
            text_ = first_;
        } else if (needed > 0) {
            more_.assign(static_cast<size_t>(needed), '\0');
            Ivi_GetAttributeViString(vi, "", kDriverSetupAttribute, 0, needed, more_.data());
            more_.back() = '\0';
            text_ = more_.data();
        }
        if (text_.size() + 3 >= IVI_MAX_DRIVER_SETUP_LENGTH) {
            const std::string_view whole = driverSetupEntry(options);
            if (whole.size() > text_.size() && whole.substr(0, text_.size()) == text_) {
                text_ = whole;
            }
        }
    }

    // The view points into this object or into the option string.
    DriverSetupText(const DriverSetupText&) = delete;
    DriverSetupText& operator=(const DriverSetupText&) = delete;

    std::string_view view() const noexcept { return text_; }

  private:
    ViChar first_[512] = {};
    std::vector<char> more_;
    std::string_view text_;
};

ViStatus openSession(const char* resourceName, const char* channels, const char* optionString,
                     bool externalCal, TextLanguage fallback, ViSession* newVi) {
    if (newVi == nullptr) {
        return fail(0, QVAMPORA_ERROR_NULL_POINTER, "The address for the new session handle is null.");
    }
    *newVi = 0;
    const std::string device = resourceName != nullptr ? resourceName : "";
    const ViStatus injected = takeOpenFault(device);
    if (injected < 0) {
        return fail(0, injected, "Opening of '" + device + "' failed as the test asked.");
    }
    // A logical name brings its own option string.
    ViChar resolvedName[256] = {};
    ViChar resolvedOptions[256] = {};
    ViBoolean logical = VI_FALSE;
    const ViStatus resolved = Ivi_GetInfoFromResourceName(resourceName != nullptr ? resourceName : "",
                                                          optionString != nullptr ? optionString : "",
                                                          resolvedName, resolvedOptions, &logical);
    if (resolved < 0) {
        return fail(0, resolved, "The resource name could not be resolved.");
    }
    const char* options =
        logical != VI_FALSE ? resolvedOptions : (optionString != nullptr ? optionString : "");
    ViSession vi = 0;
    const ViStatus made = Ivi_SpecificDriverNew(kDriverPrefix, options, &vi);
    if (made < 0) {
        return fail(0, made, "The option string was refused: \"" + qvtextcut::echoed(options) + "\".");
    }
    if (Ivi_Simulating(vi) != VI_TRUE) {
        Ivi_Dispose(vi);
        return fail(0, static_cast<ViStatus>(0xBFFA4000u),
                    std::string("No instrument is attached under '") +
                        (resourceName != nullptr ? resourceName : "") +
                        "'. The simulated instrument serves sessions opened with the option Simulate=1.");
    }
    const DriverSetupText driverSetup(vi, options);
    const DriverSetupTags tags(driverSetup.view());
    std::string error;
    const qvproduct::Product* product = chooseProduct(tags, error);
    std::vector<std::string> names;
    const ViStatus selected =
        product == nullptr ? QVAMPORA_ERROR_BAD_OPTION_VALUE
                           : selectChannels(channels, static_cast<size_t>(product->channels), names, error);
    if (selected < 0) {
        Ivi_Dispose(vi);
        return fail(0, selected, error);
    }
    std::string table;
    for (const std::string& name : names) {
        table += (table.empty() ? "" : ",") + name;
    }
    const ViStatus built = Ivi_BuildChannelTable(vi, table.c_str(), VI_FALSE, VI_NULL);
    if (built < 0) {
        Ivi_Dispose(vi);
        return fail(0, built, "The channel table could not be built.");
    }
    const ViStatus registered = registerAttributes(vi);
    if (registered < 0) {
        Ivi_Dispose(vi);
        return fail(0, registered, "The attributes could not be made known to the engine.");
    }
    auto session = std::make_shared<SimSession>();
    session->vi = vi;
    session->resourceName = resourceName != nullptr ? resourceName : "";
    session->logicalName = logical != VI_FALSE ? session->resourceName : std::string();
    session->ioResource = logical != VI_FALSE ? std::string(resolvedName) : session->resourceName;
    session->model = product->model;
    session->productId = product->id;
    session->externalCalibration = externalCal;
    session->language = namedLanguage(tags, fallback);
    session->parentSession = tags.valueOf("ParentSession");
    session->parentResource = tags.valueOf("ParentResource");
    session->channels.reserve(names.size());
    for (const std::string& name : names) {
        ChannelState channel;
        channel.name = name;
        session->channels.push_back(std::move(channel));
    }
    addSession(session);
    *newVi = vi;
    return injected;
}

// Ends the instrument's session whatever the close asks, since the driver forgets the handle
// whatever the close answers: a session kept here could never be closed again, and its
// calibration never committed nor cancelled. The calibration of a session opened for it is
// stored only by CloseExtCal with action 0 (commit); every other close cancels it. A close
// that does not fit the session or an unknown action still closes, and then reports why; so
// does one a test refused (refuseAtClose), whose refusal comes first.
ViStatus closeSession(ViSession vi, bool closeExtCal, ViInt32 action) {
    const SessionRef session = takeSession(vi);
    if (!session) {
        return fail(0, QVAMPORA_ERROR_INVALID_SESSION_HANDLE,
                    "The simulated instrument has no such session.");
    }
    const bool knownAction = !closeExtCal || action == 0 || action == 1;
    ViStatus refused = 0;
    std::string refusal;
    {
        std::lock_guard<SessionMutex> hold(session->mutex);
        refused = session->closeRefusal;
        refusal.swap(session->closeRefusalText);
        if (session->externalCalibration) {
            // Adjustments that found the session before it was taken are counted first; a
            // refused close stores nothing.
            applyExternalCalibration(*session, closeExtCal && action == 0 && refused >= 0);
        }
    }
    {
        std::lock_guard<SessionMutex> hold(session->mutex);
        session->closed = true;
        session->changed.notify_all();
    }
    Ivi_Dispose(vi);
    // The session is gone: the refusal is kept for the calls without a session.
    if (refused < 0) {
        return fail(0, refused, refusal);
    }
    if (!knownAction) {
        return fail(0, QVAMPORA_ERROR_INVALID_VALUE,
                    "The close action must be 0 (commit) or 1 (cancel), not " + std::to_string(action) +
                        ". The session is closed and its calibration cancelled.");
    }
    if (session->externalCalibration != closeExtCal) {
        return fail(0, QVAMPORA_ERROR_INVALID_VALUE,
                    closeExtCal ? "The session was not opened for external calibration, so CloseExtCal has "
                                  "nothing to store; the session is closed. Close such a session with close."
                                : "The session was open for external calibration: its calibration is "
                                  "cancelled and the session closed. Close it with CloseExtCal to store the "
                                  "calibration.");
    }
    return 0;
}

// The language the texts of `vi` are given in: the session's, English without a session.
TextLanguage languageOf(ViSession vi) {
    const SessionRef session = findSession(vi);
    return session ? session->language : kEnglish;
}

// The text of a session's error information: the code's description, then the elaboration.
std::string composeError(ViStatus primary, const char* elaboration, TextLanguage language = kEnglish) {
    std::string text = describe(primary, language);
    if (elaboration != nullptr && elaboration[0] != '\0') {
        text += (text.empty() ? "" : "\n\n") + std::string(elaboration);
    }
    return text;
}

// The elaboration of the session's error information at its whole length; empty when the
// engine cannot give it.
std::string wholeElaboration(ViSession vi) {
    const ViStatus needed = Ivi_GetAttributeViString(vi, "", kElaborationAttribute, 0, 0, VI_NULL);
    if (needed <= 1) {
        return std::string();
    }
    std::string text(static_cast<size_t>(needed), '\0');
    if (Ivi_GetAttributeViString(vi, "", kElaborationAttribute, 0, needed, text.data()) != VI_SUCCESS) {
        return std::string();
    }
    text.resize(std::strlen(text.c_str()));
    return text;
}

void copyCut(const std::string& text, ViInt32 size, ViChar* buffer) {
    if (buffer == nullptr || size <= 0) {
        return;
    }
    qvtextcut::copyWholeCharacters(buffer, static_cast<size_t>(size), text.data(), text.size());
}

}  // namespace

ViStatus gxClose(ViSession vi, bool closeExtCal, ViInt32 action, ViInt32 errorBufferSize,
                 ViChar* errorMessage) {
    // Asked before the close, which takes the session away.
    const TextLanguage language = languageOf(vi);
    const ViStatus status = closeSession(vi, closeExtCal, action);
    copyCut(status < 0 ? takeSessionlessRefusal(status, language) : composeError(status, nullptr, language),
            errorBufferSize, errorMessage);
    return status;
}

ViStatus openDevice(const char* resourceName, const char* channels, const char* optionString,
                    TextLanguage fallback, ViSession* newVi) {
    return openSession(resourceName, channels, optionString, false, fallback, newVi);
}

ViStatus openForExternalCalibration(const char* resourceName, const char* password, TextLanguage fallback,
                                    ViSession* newVi) {
    if (password == nullptr) {
        return fail(0, QVAMPORA_ERROR_NULL_POINTER, "The calibration password is null.");
    }
    if (!passwordAccepted(resourceName != nullptr ? resourceName : "", password)) {
        if (newVi != nullptr) {
            *newVi = 0;
        }
        return fail(0, QVAMPORA_ERROR_INVALID_VALUE, "The calibration password is not correct.");
    }
    return openSession(resourceName, nullptr, "", true, fallback, newVi);
}

std::string takeOpeningRefusal(ViStatus status, const char* optionString, TextLanguage fallback) {
    return takeSessionlessRefusal(
        status, namedLanguage(DriverSetupTags(driverSetupEntry(optionString != nullptr ? optionString : "")),
                              fallback));
}

std::string takeSessionlessRefusal(ViStatus status, TextLanguage language) {
    ViInt32 recorded = 0;
    if (Ivi_GetAttributeViInt32(0, "", kPrimaryErrorAttribute, 0, &recorded) < 0 || recorded >= 0) {
        return composeError(status, nullptr, language);
    }
    const std::string elaboration = wholeElaboration(0);
    ViStatus primary = 0;
    ViStatus secondary = 0;
    if (Ivi_GetErrorInfo(0, &primary, &secondary, VI_NULL) < 0) {
        return composeError(status, nullptr, language);
    }
    return composeError(primary, elaboration.c_str(), language);
}

namespace entries {

ViStatus internal_SetCloseFunctionPointer(QVCloseFunction closeFunction) {
    setCloseHook(closeFunction);
    return 0;
}

void rtindex_SetGxRTTLSIndex(ViInt32) {}

ViStatus obsolete_init(ViConstString resourceName, ViBoolean, ViBoolean, ViSession* newVi) {
    return openDevice(resourceName, nullptr, "", kEnglish, newVi);
}

ViStatus obsolete_InitWithOptions(ViConstString resourceName, ViBoolean, ViBoolean,
                                  ViConstString optionString, ViSession* newVi) {
    return openDevice(resourceName, nullptr, optionString, kEnglish, newVi);
}

ViStatus public_InitializeWithChannels(ViConstString resourceName, ViConstString channels, ViBoolean,
                                       ViConstString optionString, ViSession* newVi) {
    return openDevice(resourceName, channels, optionString, kEnglish, newVi);
}

ViStatus public_InitExtCal(ViConstString resourceName, ViConstString password, ViSession* newVi) {
    return openForExternalCalibration(resourceName, password, kEnglish, newVi);
}

ViStatus public_close(ViSession vi) {
    return closeSession(vi, false, 0);
}

ViStatus public_CloseExtCal(ViSession vi, ViInt32 action) {
    return closeSession(vi, true, action);
}

ViStatus gx_close(ViSession vi, ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return gxClose(vi, false, 0, errorBufferSize, errorMessage);
}

ViStatus gx_CloseExtCal(ViSession vi, ViInt32 action, ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return gxClose(vi, true, action, errorBufferSize, errorMessage);
}

ViStatus public_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar description[]) {
    if (bufferSize < 0) {
        return QVAMPORA_ERROR_INVALID_VALUE;
    }
    if (bufferSize > 0 && (errorCode == nullptr || description == nullptr)) {
        return QVAMPORA_ERROR_NULL_POINTER;
    }
    // The size query and the read compose the same text: the whole elaboration, read as an
    // attribute before the record is taken (the engine's GetErrorInfo hands over only its
    // fixed message buffer).
    const std::string elaboration = wholeElaboration(vi);
    if (bufferSize == 0) {
        // A size query leaves the record in place.
        ViInt32 primary = 0;
        Ivi_GetAttributeViInt32(vi, "", kPrimaryErrorAttribute, 0, &primary);
        if (errorCode != nullptr) {
            *errorCode = primary;
        }
        const std::string text = composeError(primary, elaboration.c_str(), languageOf(vi));
        return text.empty() ? 0 : static_cast<ViStatus>(text.size() + 1);
    }
    ViStatus primary = 0;
    ViStatus secondary = 0;
    const ViStatus read = Ivi_GetErrorInfo(vi, &primary, &secondary, VI_NULL);
    if (read < 0) {
        return read;
    }
    copyCut(composeError(primary, elaboration.c_str(), languageOf(vi)), bufferSize, description);
    *errorCode = primary;
    return 0;
}

ViStatus private_DisableParentSessionAutoClose(ViSession vi) {
    const SessionRef session = findSession(vi);
    if (!session) {
        return fail(0, QVAMPORA_ERROR_INVALID_SESSION_HANDLE,
                    "The simulated instrument has no such session.");
    }
    std::lock_guard<SessionMutex> hold(session->mutex);
    session->parentAutoClose = false;
    return 0;
}

ViStatus public_ClearError(ViSession vi) {
    return Ivi_ClearErrorInfo(vi);
}

ViStatus public_error_message(ViSession vi, ViStatus errorCode, ViChar errorMessage[256]) {
    if (errorMessage == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The buffer for the message is null.");
    }
    std::string text = describe(errorCode, languageOf(vi));
    if (text.empty()) {
        text = "Success.";
    }
    copyCut(text, 256, errorMessage);
    return 0;
}

}  // namespace entries
}  // namespace simplugin
