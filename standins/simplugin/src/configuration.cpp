// The attribute configuration of a simulated session as a block of bytes: what the application
// set on each channel, for the same model and channels. Opaque to the application; the
// simulated instrument writes it as text lines with a checksum, so a changed byte is noticed.
// The file forms write and read the same block.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "dispatch.h"
#include "instrument.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

constexpr const char* kMagic = "QVSIM-CONFIGURATION 1";

uint32_t checksum(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

std::string hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool unhex(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t k = 0; k < text.size(); k += 2) {
        const int high = digit(text[k]);
        const int low = digit(text[k + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

void writeValues(std::ostringstream& body, const std::map<ViAttr, Value>& values) {
    for (const auto& item : values) {
        const Value& v = item.second;
        char real[40];
        std::snprintf(real, sizeof real, "%.17g", v.real);
        body << item.first << " " << static_cast<int>(v.kind) << " " << v.integer << " " << real << " "
             << (v.text.empty() ? "-" : hex(v.text)) << "\n";
    }
}

// Requires: the session's mutex held.
std::string exportBlock(const SimSession& session) {
    std::ostringstream body;
    body << kMagic << "\n" << session.model << "\n" << session.channels.size() << "\n";
    for (const ChannelState& channel : session.channels) {
        body << "channel " << hex(channel.name) << " " << channel.values.size() << "\n";
        writeValues(body, channel.values);
    }
    // The instrument's own attributes follow the channels; an import of a block written without
    // them leaves the instrument at its defaults.
    body << "instrument " << session.instrumentValues.size() << "\n";
    writeValues(body, session.instrumentValues);
    const std::string text = body.str();
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum %08x\n", checksum(text));
    return text + sum;
}

struct Parsed {
    std::string model;
    std::vector<std::pair<std::string, std::map<ViAttr, Value>>> channels;
    std::map<ViAttr, Value> instrument;
};

void readValues(std::istream& in, size_t count, std::map<ViAttr, Value>& values) {
    for (size_t k = 0; k < count && in; ++k) {
        ViAttr attribute = 0;
        int kind = 0;
        Value v;
        std::string real, text;
        in >> attribute >> kind >> v.integer >> real >> text;
        v.kind = static_cast<Value::Kind>(kind);
        v.real = std::strtod(real.c_str(), nullptr);
        if (kind < Value::kInt32 || kind > Value::kSession || (text != "-" && !unhex(text, v.text))) {
            in.setstate(std::ios::failbit);
        }
        values[attribute] = v;
    }
}

// Reads a block; the code and why when it is not one the simulated instrument wrote.
ViStatus parseBlock(const std::string& block, Parsed& out, std::string& why) {
    const size_t sumAt = block.rfind("sum ");
    if (block.compare(0, std::strlen(kMagic), kMagic) != 0) {
        why = "The block is no attribute configuration of the simulated instrument.";
        return QVAMPORA_ERROR_INVALID_CONFIGURATION_VERSION_FORMAT;
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "sum %08x\n",
                  sumAt == std::string::npos ? 0u : checksum(block.substr(0, sumAt)));
    if (sumAt == std::string::npos || block.substr(sumAt) != expected) {
        why = "The configuration block was changed or cut: its checksum does not match.";
        return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
    }
    std::istringstream in(block.substr(0, sumAt));
    std::string magic;
    size_t channels = 0;
    std::getline(in, magic);
    std::getline(in, out.model);
    in >> channels;
    for (size_t c = 0; c < channels && in; ++c) {
        std::string word, name, hexName;
        size_t count = 0;
        in >> word >> hexName >> count;
        if (word != "channel" || !unhex(hexName, name)) {
            break;
        }
        std::map<ViAttr, Value> values;
        readValues(in, count, values);
        out.channels.emplace_back(name, std::move(values));
    }
    if (!in || out.channels.size() != channels) {
        why = "The configuration block cannot be read.";
        return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
    }
    // Blocks written before the instrument kept attributes of its own end here.
    std::string word;
    size_t count = 0;
    if (in >> word) {
        in >> count;
        if (word != "instrument" || !in) {
            why = "The configuration block cannot be read.";
            return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
        }
        readValues(in, count, out.instrument);
        if (!in || out.instrument.size() != count) {
            why = "The configuration block cannot be read.";
            return QVAMPORA_ERROR_CORRUPTED_CONFIGURATION_FORMAT;
        }
    }
    return 0;
}

ViStatus importBlock(ViSession vi, const std::string& block) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    Parsed parsed;
    std::string why;
    const ViStatus read = parseBlock(block, parsed, why);
    if (read < 0) {
        return call.fail(read, why);
    }
    SimSession& session = call.session();
    if (parsed.model != session.model) {
        return call.fail(
            QVAMPORA_ERROR_INCOMPATIBLE_MODEL_NUMBER,
            "The configuration is of a " + parsed.model + "; this session is of a " + session.model + ".");
    }
    if (parsed.channels.size() != session.channels.size()) {
        return call.fail(QVAMPORA_ERROR_INCOMPATIBLE_SESSION_CHANNELS,
                         "The configuration has " + std::to_string(parsed.channels.size()) +
                             " channels; this session has " + std::to_string(session.channels.size()) + ".");
    }
    for (size_t k = 0; k < parsed.channels.size(); ++k) {
        if (parsed.channels[k].first != session.channels[k].name) {
            return call.fail(QVAMPORA_ERROR_INCOMPATIBLE_SESSION_CHANNELS,
                             "The configuration has channel " + parsed.channels[k].first +
                                 " where this session has " + session.channels[k].name + ".");
        }
        if (session.channels[k].run.running) {
            return call.fail(
                QVAMPORA_ERROR_SESSION_IS_RUNNING,
                "Channel " + session.channels[k].name + " is running: abort it before importing.");
        }
        const std::map<ViAttr, Value>& values = parsed.channels[k].second;
        for (const auto& item : values) {
            const std::string refused = admitStored(item.first, item.second, true);
            if (!refused.empty()) {
                return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA,
                                 "Channel " + session.channels[k].name + ": " + refused);
            }
        }
        // The active sequence and step are those of a sequence the channel has.
        const auto name = values.find(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE);
        const auto step = values.find(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP);
        const std::string refused =
            checkActiveSequence(session.channels[k], name != values.end() ? name->second.text : std::string(),
                                step != values.end() ? step->second.integer : -1);
        if (!refused.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA, refused);
        }
    }
    for (const auto& item : parsed.instrument) {
        const std::string refused = admitStored(item.first, item.second, false);
        if (!refused.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA, refused);
        }
    }
    for (size_t k = 0; k < parsed.channels.size(); ++k) {
        session.channels[k].values = parsed.channels[k].second;
    }
    session.instrumentValues = parsed.instrument;
    return 0;
}

}  // namespace

namespace entries {

ViStatus public_ExportAttributeConfigurationBuffer(ViSession vi, ViInt32 size, ViInt8 configuration[]) {
    if (size < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    const std::string block = exportBlock(call.session());
    const ViStatus needed = static_cast<ViStatus>(block.size());
    if (size == 0) {
        return needed;
    }
    if (configuration == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the configuration is null.");
    }
    if (static_cast<size_t>(size) < block.size()) {
        return call.fail(QVAMPORA_ERROR_CONFIGURATION_BUFFER_TOO_SMALL,
                         "The configuration needs " + std::to_string(block.size()) +
                             " bytes; the buffer has " + std::to_string(size) + ".");
    }
    std::memcpy(configuration, block.data(), block.size());
    return 0;
}

ViStatus public_ImportAttributeConfigurationBuffer(ViSession vi, ViInt32 size, const ViInt8 configuration[]) {
    if (size < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    if (configuration == nullptr && size > 0) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The configuration is null.");
    }
    const char* bytes = reinterpret_cast<const char*>(configuration);
    return importBlock(vi, size > 0 ? std::string(bytes, static_cast<size_t>(size)) : std::string());
}

ViStatus public_ExportAttributeConfigurationFile(ViSession vi, ViConstString filePath) {
    if (filePath == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The file path is null.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    const std::string block = exportBlock(call.session());
    std::ofstream file(filePath, std::ios::binary | std::ios::trunc);
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    file.close();
    if (!file) {
        return call.fail(QVAMPORA_ERROR_WRITING_FILE,
                         std::string("The configuration could not be written to '") + filePath + "'.");
    }
    return 0;
}

ViStatus public_ImportAttributeConfigurationFile(ViSession vi, ViConstString filePath) {
    if (filePath == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The file path is null.");
    }
    std::ifstream file(filePath, std::ios::binary);
    const std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        return fail(vi, QVAMPORA_ERROR_READING_FILE,
                    std::string("The configuration could not be read from '") + filePath + "'.");
    }
    if (!file.is_open()) {
        return fail(vi, QVAMPORA_ERROR_READING_FILE, std::string("There is no file '") + filePath + "'.");
    }
    return importBlock(vi, block);
}

}  // namespace entries
}  // namespace simplugin
