// The product table: model, bus and product identifier of every product the driver
// serves, with the rows that runtime feature toggles gate chosen when the table is built.
// Lookups that fail raise qverr::Exception with the table's error code and the accepted
// values as "kUsageTypePossibleValues".
#pragma once

#include <boost/core/noncopyable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "abi/productIds.h"
#include "support/qvampora_feature_toggles.h"

namespace qvamporasharedsource {

class ProductIDMapInterface {
  public:
    virtual ~ProductIDMapInterface() = default;
    // The identifier of the row (model, bus); texts compare byte for byte.
    virtual uint32_t getProductID(const std::string& model, const std::string& bus) const = 0;
    // With both texts: getProductID. A model alone gives its row; no model gives the
    // first row ("K301" on "PXI") for "PXI", "PXIe" or no bus at all.
    virtual uint32_t findProductID(const std::optional<std::string>& model,
                                   const std::optional<std::string>& bus) const = 0;
    virtual std::pair<std::string, std::string> getModelAndBus(uint32_t productId) const = 0;
};

class ProductIDMap : public ProductIDMapInterface, private boost::noncopyable {
  public:
    // Asks the toggles Sunspire, Brindle and Duskfin once each for the rows and once for
    // the defaults; the table keeps what they answered.
    ProductIDMap(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles,
                 int32_t errorCodeToThrow);
    ~ProductIDMap() override;

    uint32_t getProductID(const std::string& model, const std::string& bus) const override;
    uint32_t findProductID(const std::optional<std::string>& model,
                           const std::optional<std::string>& bus) const override;
    std::pair<std::string, std::string> getModelAndBus(uint32_t productId) const override;

  private:
    struct Tables;
    using DefaultKey = std::pair<std::optional<std::string>, std::optional<std::string>>;

    // The rows and defaults made for these answers of the gates (one bit per gate for the
    // rows, and one for the defaults), made once and shared by every table built later
    // with the same answers. Shared tables are never changed.
    static std::shared_ptr<const Tables> sharedTables(unsigned rowGates, unsigned defaultGates);

    std::string allModels() const;
    std::string defaultBuses() const;

    int32_t errorCodeToThrow_;
    const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles_;
    std::shared_ptr<const Tables> tables_;
};

// The model and bus texts of the product rows, made once when the library is loaded.
struct ProductTexts {
    ProductTexts();
    std::string models[qvproduct::kProductCount];
    std::string buses[qvproduct::kProductCount];
    std::string busPXI;
    std::string busPXIe;
};

extern const ProductTexts& kProductTexts;

}  // namespace qvamporasharedsource
