#include "devices/ProductIDMap.h"

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "devices/raise.h"

namespace qvamporasharedsource {

namespace {

constexpr const char* kSource = "ProductIDMap";
constexpr const char* kConstant = "errorCodeToThrow";
constexpr const char* kPossibleValues = "kUsageTypePossibleValues";

struct Row {
    std::string model;
    std::string bus;
    uint32_t productId;
};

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

[[noreturn]] void raise(int32_t code, int32_t line, const std::string& possibleValues) {
    const qverr::ErrorSite site{kSource, line, qverr::kComponent, kConstant};
    raiseAt(code, site, kPossibleValues, possibleValues);
}

}  // namespace

struct ProductIDMap::Rows {
    RowContainer rows;
};

ProductTexts::ProductTexts() : busPXI(qvproduct::kBusPXI), busPXIe(qvproduct::kBusPXIe) {
    for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
        models[i] = qvproduct::kProducts[i].model;
        buses[i] = qvproduct::kProducts[i].bus;
    }
}

namespace {

// Asks each gate at most once per pass, in row order.
class GateAnswers {
  public:
    explicit GateAnswers(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles)
        : toggles_(toggles) {}

    bool open(qvproduct::Gate gate) {
        switch (gate) {
            case qvproduct::Gate::None:
                return true;
            case qvproduct::Gate::Sunspire:
                return ask(sunspire_, &Toggles::Sunspire);
            case qvproduct::Gate::Brindle:
                return ask(brindle_, &Toggles::Brindle);
            case qvproduct::Gate::Duskfin:
                return ask(duskfin_, &Toggles::Duskfin);
        }
        return false;
    }

  private:
    using Toggles = qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface;

    // -1 not asked yet, else the answer.
    bool ask(int8_t& answer, bool (Toggles::*getter)() const noexcept) {
        if (answer < 0) {
            answer = (toggles_.*getter)() ? 1 : 0;
        }
        return answer == 1;
    }

    const Toggles& toggles_;
    int8_t sunspire_ = -1;
    int8_t brindle_ = -1;
    int8_t duskfin_ = -1;
};

}  // namespace

ProductIDMap::ProductIDMap(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles,
                           int32_t errorCodeToThrow)
    : errorCodeToThrow_(errorCodeToThrow), toggles_(toggles), rows_(std::make_unique<Rows>()) {
    GateAnswers rowGates(toggles_);
    for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
        if (rowGates.open(qvproduct::kProducts[i].gate)) {
            rows_->rows.insert(
                Row{kProductTexts.models[i], kProductTexts.buses[i], qvproduct::kProducts[i].id});
        }
    }
    GateAnswers defaultGates(toggles_);
    for (size_t i = 0; i < qvproduct::kProductCount; ++i) {
        if (defaultGates.open(qvproduct::kProducts[i].gate)) {
            defaults_.emplace(DefaultKey{kProductTexts.models[i], std::nullopt}, qvproduct::kProducts[i].id);
        }
    }
    const uint32_t firstRow = qvproduct::kProducts[0].id;
    defaults_.emplace(DefaultKey{std::nullopt, kProductTexts.busPXI}, firstRow);
    defaults_.emplace(DefaultKey{std::nullopt, kProductTexts.busPXIe}, firstRow);
    defaults_.emplace(DefaultKey{std::nullopt, std::nullopt}, firstRow);
}

ProductIDMap::~ProductIDMap() = default;

std::string ProductIDMap::allModels() const {
    std::set<std::string> models;
    for (const auto& entry : defaults_) {
        if (entry.first.first) {
            models.insert(*entry.first.first);
        }
    }
    return joined(models);
}

std::string ProductIDMap::defaultBuses() const {
    std::set<std::string> buses;
    for (const auto& entry : defaults_) {
        if (entry.first.second) {
            buses.insert(*entry.first.second);
        }
    }
    return joined(buses);
}

uint32_t ProductIDMap::getProductID(const std::string& model, const std::string& bus) const {
    const auto& index = rows_->rows.get<ByModelAndBus>();
    const auto found = index.find(std::make_tuple(model, bus));
    if (found != index.end()) {
        return found->productId;
    }
    if (defaults_.find(DefaultKey{model, std::nullopt}) == defaults_.end()) {
        raise(errorCodeToThrow_, 229, allModels());
    }
    std::set<std::string> buses;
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
    const auto found = defaults_.find(DefaultKey{model, bus});
    if (found != defaults_.end()) {
        return found->second;
    }
    if (model) {
        raise(errorCodeToThrow_, 268, allModels());
    }
    raise(errorCodeToThrow_, 279, defaultBuses());
}

std::pair<std::string, std::string> ProductIDMap::getModelAndBus(uint32_t productId) const {
    const auto& index = rows_->rows.get<ById>();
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
        std::snprintf(number, sizeof number, "%" PRId32, static_cast<int32_t>(row.productId));
        ids += number;
    }
    raise(errorCodeToThrow_, 299, ids);
}

}  // namespace qvamporasharedsource
