/*
 * Answers which product a model and bus name, and the reverse, from tables built out of the
 * product list and the feature toggles. A constructor asks the toggles twice, turns the answers
 * into bits, and fetches the matching tables from a process-wide cache guarded by a mutex. Lookups
 * then read only those unchanging tables, so they need no lock and ask no toggle again. A failed
 * lookup raises the code given at construction together with the values that would have been
 * accepted.
 */
#include "devices/ProductIDMap.h"

#include <array>
#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>

#include "devices/raise.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "support/process_lifetime.h"
#include "support/sync/fork_handled.h"
#include "support/sync/plainmutex.h"

namespace qvamporasharedsource {

namespace {

constexpr const char* kSource = "ProductIDMap";
// Error sites carry this text as the constant's name, whatever code the table was constructed
// with.
constexpr const char* kConstant = "errorCodeToThrow";
constexpr const char* kPossibleValues = "kUsageTypePossibleValues";

// One product. The container keeps both the pair (model, bus) and the identifier unique, and its
// insert leaves out a row that repeats either.
struct Row {
    std::string model;
    std::string bus;
    uint32_t productId;
};

// Tags that select an index of the container by name, as in rows.get<ById>().
struct ByModelAndBus {};
struct ById {};

using RowContainer = boost::multi_index_container<
    Row,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<ByModelAndBus>,
            boost::multi_index::composite_key<Row, boost::multi_index::member<Row, std::string, &Row::model>,
                                              boost::multi_index::member<Row, std::string, &Row::bus>>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<ById>,
                                           boost::multi_index::member<Row, uint32_t, &Row::productId>>>>;

// Joins in the set's own order, so a sorted set gives sorted text: {"PXI", "PXIe"} becomes "PXI,
// PXIe". An empty set gives an empty text.
template <typename Set>
std::string joined(const Set& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) {
            text += ", ";
        }
        text += value;
    }
    return text;
}

// Callers pass distinct constants as `line`, so the reported site tells the failing lookups apart
// and does not move when this code is edited.
[[noreturn]] void raise(int32_t code, int32_t line, const std::string& possibleValues) {
    const qverr::ErrorSite site{kSource, line, qverr::kComponent, kConstant};
    raiseAt(code, site, kPossibleValues, possibleValues);
}

const char* toggleName(qvproduct::Gate gate) noexcept {
    switch (gate) {
        case qvproduct::Gate::None:
            return "";
        case qvproduct::Gate::Sunspire:
            return "Sunspire";
        case qvproduct::Gate::Brindle:
            return "Brindle";
        case qvproduct::Gate::Duskfin:
            return "Duskfin";
    }
    return "";
}

// A model of the product list that its toggle keeps out of the table is no typing mistake: the
// refusal says so before it lists the models that open, which leave it out.
[[noreturn]] void raiseUnknownModel(int32_t code, int32_t line, const std::string& model,
                                    const std::string& possibleValues) {
    // Callers come here only after the model was missing from the defaults, so a gated product
    // matching the text is one whose gate was closed when the defaults were chosen. A text that
    // matches none falls through to the plain error.
    for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
        if (qvproduct::kProducts[i].gate != qvproduct::Gate::None && kProductTexts.models[i] == model) {
            const qverr::ErrorSite site{kSource, line, qverr::kComponent, kConstant};
            const std::string sentence = "The model " + model +
                                         " is turned off on this system: it opens only while the runtime "
                                         "feature toggle " +
                                         toggleName(qvproduct::kProducts[i].gate) + " is on.";
            qverr::Status status;
            // The explanation is attached only if setCode returns true; the status is thrown in
            // either case.
            if (status.setCode(code, site)) {
                qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                    .addElaboration(sentence.c_str())
                    .addUsage(kPossibleValues, possibleValues.c_str());
            }
            qverr::throwStatus(status);
        }
    }
    raise(code, line, possibleValues);
}

}  // namespace

// `rows` serves exact lookups and the listing of buses and identifiers. `defaults` serves lookups
// where the model, the bus or both are absent, and also decides which models count as known.
struct ProductIDMap::Tables {
    RowContainer rows;
    // An absent text sorts before every present one (std::optional's order).
    std::map<DefaultKey, uint32_t> defaults;
};

// Entry i of both arrays belongs to kProducts[i]; the loops that build the tables and explain a
// closed gate rely on this shared index.
ProductTexts::ProductTexts() : busPXI(qvproduct::kBusPXI), busPXIe(qvproduct::kBusPXIe) {
    for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
        models[i] = qvproduct::kProducts[i].model;
        buses[i] = qvproduct::kProducts[i].bus;
    }
}

namespace {

// Has to match the number of bits gateBit gives out, since it sets both the shift and the size of
// the table cache.
constexpr unsigned kGateCount = 3;

// Each gate has its own bit below kGateCount; None has no bit, because its rows are in every
// table.
unsigned gateBit(qvproduct::Gate gate) noexcept {
    switch (gate) {
        case qvproduct::Gate::None:
            return 0;
        case qvproduct::Gate::Sunspire:
            return 1u << 0;
        case qvproduct::Gate::Brindle:
            return 1u << 1;
        case qvproduct::Gate::Duskfin:
            return 1u << 2;
    }
    return 0;
}

// Whether a row with this gate belongs to a table whose gates answered `open`.
bool inTable(qvproduct::Gate gate, unsigned open) noexcept {
    return gate == qvproduct::Gate::None || (open & gateBit(gate)) != 0;
}

bool answer(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles,
            qvproduct::Gate gate) noexcept {
    switch (gate) {
        case qvproduct::Gate::None:
            return true;
        case qvproduct::Gate::Sunspire:
            return toggles.Sunspire();
        case qvproduct::Gate::Brindle:
            return toggles.Brindle();
        case qvproduct::Gate::Duskfin:
            return toggles.Duskfin();
    }
    // A value outside the enumeration counts as closed, in line with gateBit, which gives it no
    // bit.
    return false;
}

// Asks each gate once, in row order (as one pass over the rows would), and gives one bit
// per gate that answered true.
unsigned askGates(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles) noexcept {
    // `asked` remembers gates already put to the toggles, whatever they answered; `open` collects
    // the true ones. With rows gated Sunspire, Sunspire, Duskfin and only Duskfin on, two
    // questions are asked and the result is 4.
    unsigned asked = 0;
    unsigned open = 0;
    for (const qvproduct::Product& product : qvproduct::kProducts) {
        const unsigned bit = gateBit(product.gate);
        if (bit != 0 && (asked & bit) == 0) {
            asked |= bit;
            open |= answer(toggles, product.gate) ? bit : 0;
        }
    }
    return open;
}

}  // namespace

std::shared_ptr<const ProductIDMap::Tables> ProductIDMap::sharedTables(unsigned rowGates,
                                                                       unsigned defaultGates) {
    // Every session opening builds a table; what it holds depends on nothing but the
    // answers of the gates, so each set of answers is made once.
    static qvapal::NeverDestroyed<qvapal::PlainMutex> mutex;
    // Each set of answers is made once: afterwards the mutex only guards reads.
    static qvapal::NeverDestroyed<qvapal::RemadeInChild<qvapal::PlainMutex>> remadeInChild(*mutex);
    // One slot for each pair of answers: 8 row sets times 8 default sets make 64, all null at
    // first. A slot once filled keeps its tables for the life of the process.
    static qvapal::NeverDestroyed<
        std::array<std::shared_ptr<const Tables>, (1u << kGateCount) * (1u << kGateCount)>>
        made;
    const qvapal::PlainLock lock(*mutex);
    // The row bits go above the default bits, so no two pairs share a slot: 5 for both gives 5 * 8
    // + 5 = 45.
    std::shared_ptr<const Tables>& slot = (*made)[(rowGates << kGateCount) | defaultGates];
    if (slot == nullptr) {
        auto tables = std::make_shared<Tables>();
        for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
            if (inTable(qvproduct::kProducts[i].gate, rowGates)) {
                tables->rows.insert(
                    Row{kProductTexts.models[i], kProductTexts.buses[i], qvproduct::kProducts[i].id});
            }
        }
        for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
            if (inTable(qvproduct::kProducts[i].gate, defaultGates)) {
                // emplace keeps an existing entry, so a model listed on several buses defaults to
                // its first row in list order that is in the table.
                tables->defaults.emplace(DefaultKey{kProductTexts.models[i], std::nullopt},
                                         qvproduct::kProducts[i].id);
            }
        }
        // The first product answers when no model is given. These three entries are added without
        // looking at the gates, so they exist in every table.
        const uint32_t firstRow = qvproduct::kProducts[0].id;
        tables->defaults.emplace(DefaultKey{std::nullopt, kProductTexts.busPXI}, firstRow);
        tables->defaults.emplace(DefaultKey{std::nullopt, kProductTexts.busPXIe}, firstRow);
        tables->defaults.emplace(DefaultKey{std::nullopt, std::nullopt}, firstRow);
        // Stored only when complete: if building throws, the slot stays null and the next call
        // builds it again.
        slot = std::move(tables);
    }
    return slot;
}

ProductIDMap::ProductIDMap(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles,
                           int32_t errorCodeToThrow)
    : errorCodeToThrow_(errorCodeToThrow), toggles_(toggles) {
    // The gates are asked as a pass over the rows and then one over the defaults would ask
    // them; a toggle that changes between the two passes gives rows and defaults that differ.
    const unsigned rowGates = askGates(toggles_);
    const unsigned defaultGates = askGates(toggles_);
    tables_ = sharedTables(rowGates, defaultGates);
}

ProductIDMap::~ProductIDMap() = default;

// Lists the models that may be given without a bus, sorted. The entries without a model are
// skipped.
std::string ProductIDMap::allModels() const {
    std::set<std::string> models;
    for (const auto& entry : tables_->defaults) {
        if (entry.first.first) {
            models.insert(*entry.first.first);
        }
    }
    return joined(models);
}

// Lists the buses that may be given without a model; these are the two bus entries every table
// has.
std::string ProductIDMap::defaultBuses() const {
    std::set<std::string> buses;
    for (const auto& entry : tables_->defaults) {
        if (entry.first.second) {
            buses.insert(*entry.first.second);
        }
    }
    return joined(buses);
}

// Tries the exact row first. On failure the error depends on the model: an unknown one lists the
// known models, a known one lists the buses it has.
uint32_t ProductIDMap::getProductID(const std::string& model, const std::string& bus) const {
    const auto& index = tables_->rows.get<ByModelAndBus>();
    const auto found = index.find(std::make_tuple(model, bus));
    if (found != index.end()) {
        return found->productId;
    }
    if (tables_->defaults.find(DefaultKey{model, std::nullopt}) == tables_->defaults.end()) {
        raiseUnknownModel(errorCodeToThrow_, 229, model, allModels());
    }
    std::set<std::string> buses;
    // The index sorts by model and then bus, so a key of the model alone finds its first row, and
    // its other rows follow directly. If a gate opened between the two passes, the model can have
    // a default but no row, and the list is empty.
    for (auto it = index.lower_bound(std::make_tuple(model)); it != index.end() && it->model == model; ++it) {
        buses.insert(it->bus);
    }
    raise(errorCodeToThrow_, 234, joined(buses));
}

uint32_t ProductIDMap::findProductID(const std::optional<std::string>& model,
                                     const std::optional<std::string>& bus) const {
    if (model && bus) {
        return getProductID(*model, *bus);
    }
    // At least one text is absent here, so the key has the form of a default entry: {model, none},
    // {none, bus} or {none, none}.
    const auto found = tables_->defaults.find(DefaultKey{model, bus});
    if (found != tables_->defaults.end()) {
        return found->second;
    }
    if (model) {
        raiseUnknownModel(errorCodeToThrow_, 268, *model, allModels());
    }
    // Reached only for a bus without a model, because the entry with neither text is in every
    // table.
    raise(errorCodeToThrow_, 279, defaultBuses());
}

// Returns copies of the texts, so the result does not depend on the table's lifetime. An unknown
// identifier raises an error listing those in this table, which leaves out products behind closed
// gates.
std::pair<std::string, std::string> ProductIDMap::getModelAndBus(uint32_t productId) const {
    const auto& index = tables_->rows.get<ById>();
    const auto found = index.find(productId);
    if (found != index.end()) {
        return {found->model, found->bus};
    }
    std::string ids;
    for (const Row& row : index) {  // ascending numeric order
        if (!ids.empty()) {
            ids += ", ";
        }
        // Not std::to_string: its digit table is a unique symbol that keeps the library
        // from ever being unloaded.
        char number[16];
        // Printed as signed, so an identifier above 0x7FFFFFFF appears negative though the index
        // orders it as unsigned. The longest text, "-2147483648", takes 12 bytes with its
        // terminator and fits the 16.
        std::snprintf(number, sizeof number, "%" PRId32, static_cast<int32_t>(row.productId));
        ids += number;
    }
    raise(errorCodeToThrow_, 299, ids);
}

}  // namespace qvamporasharedsource
