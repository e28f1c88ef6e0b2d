#include "impexp/session/SessionAttributes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"

namespace qvamporazel {
namespace {

using impexp::AttributeKey;

[[noreturn]] void raiseNotImplemented(int line) {
    const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/importexport/SessionAttributeAdapter", line, "qvmxl::kErrorSoftwareFault");
    impexp::ErrorReport report(qvmxl::kErrorSoftwareFault, site);
    report.items().addComment("Function member not implemented");
    report.raise();
}

// One attribute of one channel, instrument or the whole session, read and written through
// the session. Channel attributes the session supports in advanced sequences are read
// from the sequence accessor.
template <typename T>
// One base only (copying is deleted here, not inherited): every value copied in or out
// finds its typed interface by a cast, and a cast through a single chain of bases costs
// far less than one through several.
class AttributeFacade : public impexp::IviAttributeInterface<T> {
  public:
    AttributeFacade(AttributeKey key, const IviAttributeRecord& row, const AttributeFacadeFactory& via)
        : key_(std::move(key)), row_(row), via_(via) {}
    AttributeFacade(const AttributeFacade&) = delete;
    AttributeFacade& operator=(const AttributeFacade&) = delete;

    AttributeKey getKey() override { return key_; }
    std::string getName() override { return row_.name; }
    int32_t getIviType() override { return row_.iviType; }
    bool wasSetByUser() override {
        if (inSequence()) {
            return accessor().isAttributeUserAuthored(key_.channel, "", 0, key_.id);
        }
        ViBoolean set = 0;
        session().AttributeWasSetByUser(channel(), key_.id, &set);
        return set == 1;
    }
    T getValue() override;
    void setValue(const T& value) override;

  private:
    // Whether an attribute is supported in advanced sequences is fixed by the instrument, and
    // an export asks it for both the was-set answer and the value: ask the session once.
    bool inSequence() {
        if (!inSequence_.has_value()) {
            inSequence_ = row_.kind == kChannelAttribute &&
                          accessor().isAttributeSupportedInAdvancedSequence(key_.channel, key_.id);
        }
        return *inSequence_;
    }
    const char* channel() const { return key_.channel.c_str(); }
    // The session and accessor of the call that uses the facade now.
    ImportExportSessionInterface& session() const { return via_.session(); }
    qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor() const { return via_.accessor(); }

    AttributeKey key_;
    IviAttributeRecord row_;
    const AttributeFacadeFactory& via_;
    std::optional<bool> inSequence_;
};

template <>
int AttributeFacade<int>::getValue() {
    if (inSequence()) {
        return accessor().getAttributeViInt32(key_.channel, "", 0, key_.id);
    }
    ViInt32 value = 0;
    session().GetAttributeWithOptionsViInt32(channel(), key_.id, 1, &value);
    return value;
}

template <>
long AttributeFacade<long>::getValue() {
    if (inSequence()) {
        return 0;
    }
    ViInt64 value = 0;
    session().GetAttributeWithOptionsViInt64(channel(), key_.id, 1, &value);
    return value;
}

template <>
double AttributeFacade<double>::getValue() {
    if (inSequence()) {
        return accessor().getAttributeViReal64(key_.channel, "", 0, key_.id);
    }
    ViReal64 value = 0;
    session().GetAttributeWithOptionsViReal64(channel(), key_.id, 1, &value);
    return value;
}

template <>
std::string AttributeFacade<std::string>::getValue() {
    if (inSequence()) {
        return std::string();
    }
    const int32_t size = session().GetAttributeWithOptionsViString(channel(), key_.id, 1, 0, nullptr);
    if (size < 0) {
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/importexport/SessionAttributeAdapter", 50, "neededBufferSize");
        impexp::ErrorReport(size, site).raise();
    }
    if (size == 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    session().GetAttributeWithOptionsViString(channel(), key_.id, 1, size, buffer.data());
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

template <>
unsigned short AttributeFacade<unsigned short>::getValue() {
    if (inSequence()) {
        return accessor().getAttributeViBoolean(key_.channel, "", 0, key_.id);
    }
    ViBoolean value = 0;
    session().GetAttributeWithOptionsViBoolean(channel(), key_.id, 1, &value);
    return value;
}

template <>
void* AttributeFacade<void*>::getValue() {
    if (inSequence()) {
        return nullptr;
    }
    raiseNotImplemented(67);
}

template <>
unsigned int AttributeFacade<unsigned int>::getValue() {
    if (inSequence()) {
        return 0;
    }
    raiseNotImplemented(73);
}

template <>
void AttributeFacade<int>::setValue(const int& value) {
    session().SetAttributeViInt32(channel(), key_.id, value);
}
template <>
void AttributeFacade<long>::setValue(const long& value) {
    session().SetAttributeViInt64(channel(), key_.id, value);
}
template <>
void AttributeFacade<double>::setValue(const double& value) {
    session().SetAttributeViReal64(channel(), key_.id, value);
}
template <>
void AttributeFacade<std::string>::setValue(const std::string& value) {
    session().SetAttributeViString(channel(), key_.id, value.c_str());
}
template <>
void AttributeFacade<unsigned short>::setValue(const unsigned short& value) {
    session().SetAttributeViBoolean(channel(), key_.id, value);
}
template <>
void AttributeFacade<void*>::setValue(void* const&) {
    raiseNotImplemented(105);
}
template <>
void AttributeFacade<unsigned int>::setValue(const unsigned int&) {
    raiseNotImplemented(111);
}

const IviAttributeRecord* rowOf(uint32_t id) {
    for (size_t i = 0; i < kIviAttributeCount; ++i) {
        if (kIviAttributes[i].id == id) {
            return &kIviAttributes[i];
        }
    }
    return nullptr;
}

}  // namespace

impexp::AttributePtr AttributeFacadeFactory::create(const AttributeKey& key,
                                                    const IviAttributeRecord& row) const {
    switch (row.iviType) {
        case impexp::kViInt32:
            return std::make_shared<AttributeFacade<int>>(key, row, *this);
        case impexp::kViInt64:
            return std::make_shared<AttributeFacade<long>>(key, row, *this);
        case impexp::kViReal64:
            return std::make_shared<AttributeFacade<double>>(key, row, *this);
        case impexp::kViString:
            return std::make_shared<AttributeFacade<std::string>>(key, row, *this);
        case impexp::kViAddr:
            return std::make_shared<AttributeFacade<void*>>(key, row, *this);
        case impexp::kViSession:
            return std::make_shared<AttributeFacade<unsigned int>>(key, row, *this);
        case impexp::kViBoolean:
            return std::make_shared<AttributeFacade<unsigned short>>(key, row, *this);
        default:
            break;
    }
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/importexport/AttributeFacadeFactory", 62, "qvmxl::kErrorSoftwareFault");
    impexp::ErrorReport report(qvmxl::kErrorSoftwareFault, site);
    report.items().addComment("Unknown type when creating attribute!");
    report.raise();
}

namespace {

bool takesPart(const IviAttributeRecord& row) {
    return !impexp::isNonExportableInherentAttribute(row.id) &&
           (row.kind == kInstrumentAttribute || row.kind == kChannelAttribute ||
            row.kind == kSessionAttribute);
}

}  // namespace

std::vector<AttributeKey> getExportableAttributeChannels(const ChildAttributeQueryInterface& engine,
                                                         zel::ChildIterator firstChild,
                                                         zel::ChildIterator endOfChildren,
                                                         const ChannelNamesInterface& channels) {
    // The first child of each instrument answers for the instrument's attributes.
    std::map<std::string, size_t> instruments;
    for (auto child = firstChild; child != endOfChildren; ++child) {
        instruments.emplace(child->deviceName, static_cast<size_t>(std::distance(firstChild, child)));
    }
    // Each answering child's session is asked about the attributes of the table one after
    // the other, before the pairs are put together attribute by attribute: the engine finds an
    // attribute of one session next to the one it found before, where asking every session
    // in turn about one attribute reached a definition far from the last one each time.
    struct Child {
        ViSession handle = 0;
        bool instrument = false;  // the child that answers for its instrument's attributes
        size_t answering = 0;     // that child's position
        int32_t count = 0;
        std::vector<bool> available;  // by row of the table
        std::vector<std::string> names;
    };
    std::vector<Child> children;
    for (auto child = firstChild; child != endOfChildren; ++child) {
        children.push_back({child->handle, false, instruments.at(child->deviceName), 0, {}, {}});
    }
    for (const auto& instrument : instruments) {
        children[instrument.second].instrument = true;
    }
    bool anyChannelAttribute = false;
    for (size_t r = 0; r < kIviAttributeCount && !anyChannelAttribute; ++r) {
        anyChannelAttribute = takesPart(kIviAttributes[r]) && kIviAttributes[r].kind == kChannelAttribute;
    }
    if (anyChannelAttribute) {
        // A child whose channel count cannot be read counts as having no channels.
        for (Child& child : children) {
            child.count = std::max(engine.channelCount(child.handle), 0);
        }
    }
    // The attributes an instrument's sessions have are fixed by the instrument: the child that
    // answers for the instrument is asked, and the other children of the instrument take its
    // answers for the channel attributes (the engine's look-ups over every child of a large
    // session cost more than the rest of an export's preparation).
    for (size_t c = 0; c < children.size(); ++c) {
        Child& child = children[c];
        child.available.assign(kIviAttributeCount, false);
        if (!child.instrument) {
            const Child& answering = children[child.answering];
            for (size_t r = 0; r < kIviAttributeCount; ++r) {
                child.available[r] = kIviAttributes[r].kind == kChannelAttribute && answering.available[r];
            }
            continue;
        }
        for (size_t r = 0; r < kIviAttributeCount; ++r) {
            const IviAttributeRecord& row = kIviAttributes[r];
            const bool asked = takesPart(row) && (row.kind == kChannelAttribute ||
                                                  (row.kind == kInstrumentAttribute && child.instrument) ||
                                                  (row.kind == kSessionAttribute && c == 0));
            child.available[r] = asked && engine.isAttributeAvailable(child.handle, row.id);
        }
    }
    // Counted first: the pairs of a large session run to many thousands.
    size_t count = 0;
    for (size_t r = 0; r < kIviAttributeCount; ++r) {
        for (size_t c = 0; c < children.size(); ++c) {
            const Child& child = children[c];
            count += !child.available[r] ? 0 : kIviAttributes[r].kind == kChannelAttribute ? child.count : 1;
        }
    }
    std::vector<AttributeKey> pairs;
    pairs.reserve(count);
    for (size_t r = 0; r < kIviAttributeCount; ++r) {
        const IviAttributeRecord& row = kIviAttributes[r];
        if (!takesPart(row)) {
            continue;
        }
        if (row.kind == kInstrumentAttribute) {
            for (const auto& [name, answering] : instruments) {
                if (children[answering].available[r]) {
                    pairs.push_back({row.id, name});
                }
            }
        } else if (row.kind == kChannelAttribute) {
            int32_t base = 0;
            for (Child& child : children) {
                if (child.available[r]) {
                    // A child's channels do not change while the pairs are gathered: name them
                    // once, not again for each of the many channel attributes.
                    if (child.names.empty()) {
                        for (int32_t i = 1; i <= child.count; ++i) {
                            child.names.push_back(channels.getChannelName(base + i));
                        }
                    }
                    for (const std::string& name : child.names) {
                        pairs.push_back({row.id, name});
                    }
                }
                base += child.count;
            }
        } else if (!children.empty() && children.front().available[r]) {
            pairs.push_back({row.id, ""});
        }
    }
    return pairs;
}

std::vector<impexp::AttributePtr> createAttributeFacades(const AttributeFacadeFactory& factory,
                                                         const std::vector<AttributeKey>& pairs) {
    std::vector<impexp::AttributePtr> facades;
    std::vector<impexp::AttributePtr> sourceMode;
    std::vector<impexp::AttributePtr> activeSequence;
    std::vector<impexp::AttributePtr> activeStep;
    // The pairs come attribute by attribute: the row of the previous pair is most often the
    // row of this one, and the table is searched from the start.
    const IviAttributeRecord* row = nullptr;
    for (const AttributeKey& pair : pairs) {
        if (row == nullptr || row->id != pair.id) {
            row = rowOf(pair.id);
        }
        if (row == nullptr) {
            continue;
        }
        impexp::AttributePtr facade = factory.create(pair, *row);
        if (pair.id == kAttrSourceMode) {
            sourceMode.push_back(std::move(facade));
        } else if (pair.id == kAttrActiveAdvancedSequence) {
            activeSequence.push_back(std::move(facade));
        } else if (pair.id == kAttrActiveAdvancedSequenceStep) {
            activeStep.push_back(std::move(facade));
        } else {
            facades.push_back(std::move(facade));
        }
    }
    // Set last on import: the source mode and the active sequence and step depend on
    // everything else being in place.
    for (auto* group : {&sourceMode, &activeSequence, &activeStep}) {
        facades.insert(facades.end(), group->begin(), group->end());
    }
    return facades;
}

std::vector<AttributeKey> sessionWidePairs() {
    std::vector<AttributeKey> pairs;
    for (size_t r = 0; r < kIviAttributeCount; ++r) {
        const IviAttributeRecord& row = kIviAttributes[r];
        if (!impexp::isNonExportableInherentAttribute(row.id) &&
            (row.kind == kInstrumentAttribute || row.kind == kChannelAttribute)) {
            pairs.push_back({row.id, ""});
        }
    }
    return pairs;
}

}  // namespace qvamporazel

namespace impexp {
namespace {

template <typename T>
const T* valueOf(IviAttributeBaseInterface& attribute, T& value) {
    auto* typed = dynamic_cast<IviAttributeInterface<T>*>(&attribute);
    if (typed == nullptr) {
        return nullptr;
    }
    value = typed->getValue();
    return &value;
}

// The value an imported item carries, as the error that refused it names it.
std::string valueTextOf(int32_t type, IviAttributeBaseInterface& attribute) {
    int i = 0;
    long l = 0;
    double d = 0;
    std::string s;
    unsigned short b = 0;
    switch (type) {
        case kViInt32:
            return valueOf(attribute, i) != nullptr ? std::to_string(i) : std::string();
        case kViInt64:
            return valueOf(attribute, l) != nullptr ? std::to_string(l) : std::string();
        case kViReal64:
            return valueOf(attribute, d) != nullptr ? valueText(d) : std::string();
        case kViString:
            return valueOf(attribute, s) != nullptr ? s : std::string();
        case kViBoolean:
            return valueOf(attribute, b) != nullptr ? (b != 0 ? "true" : "false") : std::string();
        default:
            return std::string();
    }
}

}  // namespace

ExportableAttributeInformation::ExportableAttributeInformation(
    const std::vector<AttributePtr>& facades, const std::vector<AttributeKey>& sessionWide,
    const qvamporazel::AttributeFacadeFactory& factory) {
    // Room for every key at once: growing the key index rehashes every key it holds.
    exportable_.get<1>().reserve(facades.size());
    sessionWide_.get<1>().reserve(sessionWide.size());
    const uint32_t* lastId = nullptr;
    for (const AttributePtr& facade : facades) {
        const auto [entry, added] = exportable_.push_back(Entry{facade->getKey(), facade});
        // The facades come attribute by attribute: an identifier is mostly the one just added.
        if (added && (lastId == nullptr || *lastId != entry->key.id)) {
            exportableIds_.insert(entry->key.id);
            lastId = &entry->key.id;
        }
        if (added && !entry->key.channel.empty()) {
            channelNames_.emplace(entry->key.channel, entry->key.channel);
            if (entry->key.channel.find('/') == std::string::npos) {
                instrumentNames_.emplace(entry->key.channel, entry->key.channel);
            }
        }
    }
    for (const AttributeKey& key : sessionWide) {
        const qvamporazel::IviAttributeRecord* row = qvamporazel::rowOf(key.id);
        if (row != nullptr) {
            sessionWide_.push_back(Entry{key, factory.create(key, *row)});
        }
    }
    last_ = exportable_.end();
}

std::string ExportableAttributeInformation::sessionChannelName(const std::string& written) {
    const auto found = channelNames_.find(written);
    if (found != channelNames_.end()) {
        return found->second;
    }
    const std::string trimmed(qvascii::trim(written, qvascii::kWhiteSpace));
    const auto instrument =
        trimmed.find('/') == std::string::npos ? instrumentNames_.find(trimmed) : instrumentNames_.end();
    return instrument != instrumentNames_.end() ? instrument->second : written;
}

std::vector<std::string> ExportableAttributeInformation::sessionChannels() {
    std::vector<std::string> channels;
    std::set<std::string> seen;
    for (const Entry& entry : exportable_) {
        const std::string& channel = entry.key.channel;
        if (channel.find('/') != std::string::npos && seen.insert(channel).second) {
            channels.push_back(channel);
        }
    }
    return channels;
}

const AttributePtr& ExportableAttributeInformation::facadeOf(const AttributeKey& key) const {
    // Comparing the next entry's key touches memory next to the last one; hashing the key
    // reaches a node anywhere in the index.
    const auto next = last_ == exportable_.end() ? exportable_.begin() : std::next(last_);
    if (next != exportable_.end() && next->key == key) {
        last_ = next;
        return next->facade;
    }
    const auto& byKey = exportable_.get<1>();
    if (const auto found = byKey.find(key); found != byKey.end()) {
        last_ = exportable_.project<0>(found);
        return found->facade;
    }
    const auto& wide = sessionWide_.get<1>();
    if (const auto found = wide.find(key); found != wide.end()) {
        return found->facade;
    }
    if (exportableIds_.count(key.id) != 0) {
        static const qverr::ErrorSite site = IMPEXP_SITE("impexp/importexport/ExportableAttributeInformation",
                                                         115, kUnknownChannelNameConstant);
        ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
        report.items()
            .addUsageUInt32(kUsageAttributeId, key.id)
            .addUsage(kUsageChannelName, key.channel.c_str());
        report.raise();
    }
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/importexport/ExportableAttributeInformation", 120, kInvalidAttributeConstant);
    ErrorReport report(ivierrors::ERR_INVALID_ATTRIBUTE, site);
    report.items().addUsageUInt32(kUsageAttributeId, key.id);
    report.raise();
}

int32_t ExportableAttributeInformation::getIviType(const AttributeKey& key) {
    return facadeOf(key)->getIviType();
}

// Any name of this release counts, also of an attribute that this session does not keep in a
// document (an independent-channels document carries no IVI inherent attribute): an item so named
// contradicts its id all the same.
std::optional<uint32_t> ExportableAttributeInformation::idNamed(const std::string& name) {
    return qvamporazel::attributeNamed(name);
}

std::string ExportableAttributeInformation::nameOf(uint32_t id) {
    return qvamporazel::documentNameOf(id);
}

// The table's value, not the session's: the session is asked before it is reset.
void ExportableAttributeInformation::getDefaultValue(const AttributeKey& key, int32_t& value) {
    const AttributePtr facade = findAttribute(key);
    const qvamporazel::IviAttributeRecord* row = qvamporazel::rowOf(key.id);
    if (row == nullptr || row->iviType != kViInt32 || facade->getIviType() != kViInt32) {
        static const qverr::ErrorSite site = IMPEXP_SITE("impexp/importexport/ExportableAttributeInformation",
                                                         130, "qvmxl::kErrorSoftwareFault");
        ErrorReport report(qvmxl::kErrorSoftwareFault, site);
        report.items().addComment("Attribute value types differ").addUsageUInt32(kUsageAttributeId, key.id);
        report.raise();
    }
    value = row->resetValue;
}

void ExportableAttributeInformation::copyTo(AttributeFacadeFactoryInterface& factory,
                                            JSONAttributeContainerInterface& container) {
    for (const Entry& entry : exportable_) {
        if (!entry.facade->wasSetByUser()) {
            continue;
        }
        const int32_t type = entry.facade->getIviType();
        container.add(entry.key, type, entry.facade->getName());
        const AttributePtr target = factory.create(entry.key);
        copyAttributeValue(type, *entry.facade, *target);
    }
}

// Each entry in the container's order, with the value its key reads (that of the key's first
// entry, which the last item of the key set), straight from the entry: a facade of the entry
// would read the same value through a look-up by key for each of many values. Every entry is
// set by the document.
void ExportableAttributeInformation::copyFrom(AttributeFacadeFactoryInterface& /*factory*/,
                                              JSONAttributeContainerInterface& container) {
    const size_t count = container.size();
    for (size_t i = 0; i < count; ++i) {
        const AttributeKey& key = container.keyAt(i);
        IviAttributeBaseInterface& source = container.valueEntryAt(i);
        IviAttributeBaseInterface& target = *facadeOf(key);
        const int32_t type = target.getIviType();
        try {
            copyAttributeValue(type, source, target);
        } catch (const qverr::Exception& e) {
            nameRefusedValue(e.status(), key.id, key.channel, valueTextOf(type, source));
            throw;
        }
    }
}

}  // namespace impexp
