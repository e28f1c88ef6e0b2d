/*
 * Checks the table that turns model and bus into a product identifier and back, along with the
 * channel counts and capability flags kept by identifier. The product table is built from runtime
 * toggles that decide whether some models exist, so the tests build it with chosen toggles and
 * then read it through its lookups. Refused lookups are caught into a plain record, whose code,
 * place and list of possible values are compared with lists written out by hand. Construction asks
 * each gate twice, once for the rows and once for the defaults, and several tests depend on that
 * order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/ChannelCountMap.h"
#include "devices/ProductIDMap.h"
#include "support/exception.h"
#include "tests/unit/devices/fake_toggles.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

using qvamporasharedsource::ProductIDMap;

// Handed to each product table when it is built and expected back as the code of its failures. It
// exceeds the largest positive int32_t, hence the cast.
constexpr int32_t kUnknownProduct = static_cast<int32_t>(0xBFFA004C);

struct Raised {
    // Stays zero when nothing was raised; the helpers below read zero as an answered lookup.
    int32_t code = 0;
    std::string report;
    qverr::Status status;
};

// The code and report of the qverr::Exception an operation raises.
template <typename F>
void capture(F&& operation, Raised& out) {
    // The record is left untouched when the operation returns normally, so each call needs a fresh
    // one: a reused record would still show the previous failure.
    try {
        operation();
    } catch (const qverr::Exception& e) {
        out.code = e.status().code;
        out.status.copyFrom(e.status());
        // A status may come without a report, and building a string from a null pointer is
        // undefined, so null becomes empty text.
        out.report = e.status().report != nullptr ? e.status().report : "";
    }
}

// Checks the site and the possible-values item of a product table failure, after the sentence
// that says a model is turned off when `turnedOff` gives one.
void expectFailure(const Raised& raised, int32_t line, const std::string& possibleValues,
                   const std::string& turnedOff = std::string()) {
    // The code must be the one given to the table's constructor, not one the table picks itself.
    EXPECT_EQ(raised.code, kUnknownProduct) << raised.report;
    EXPECT_EQ(qvtest::errorConstant(raised.status), "errorCodeToThrow");
    EXPECT_EQ(qvtest::member(raised.report.c_str(), "file"), "ProductIDMap");
    EXPECT_NE(raised.report.find("\"line\":" + std::to_string(line)), std::string::npos) << raised.report;
    EXPECT_EQ(qvtest::member(raised.report.c_str(), "component"), "qvamporazel");
    EXPECT_TRUE(qvtest::hasTranslatorSection(raised.status));
    // The full list is compared, order included: the sentence about the turned off model comes
    // first, then the possible values. An extra item fails as well, so an empty turnedOff also
    // proves that no such sentence was written.
    std::vector<std::pair<std::string, std::string>> expected;
    if (!turnedOff.empty()) {
        expected.emplace_back("elaboration", turnedOff);
    }
    expected.emplace_back("kUsageTypePossibleValues", possibleValues);
    EXPECT_EQ(qvtest::usageItems(raised.status), expected) << raised.report;
}

// Transcribed from the product list by hand, in ascending byte order.
const std::string kModelsAllOff =
    "K301, K302, K303, K321, K322A, K323, K401, K401 (40W), K402, K403, K403 (40W), K404, K405, "
    "K405 (40W), K411, K412, K412 (High Sense Resistance), K413, K414, K415, K416, K421, K433, K442, "
    "K442 (10pA), K443, K443 (10pA), K501, K501 (500kHz)";

TEST(ProductIDMap, PossibleModelsFollowTheToggles) {
    struct Case {
        std::set<std::string> on;
        std::string models;
    };
    // The list of models is sorted, so each gated one has a fixed place. K207 sorts before K301
    // and can simply be put in front; K304 falls between K303 and K321, and K431 and K432 come
    // just before K433, so those lists are written out in full.
    const std::vector<Case> cases = {
        {{}, kModelsAllOff},
        {{"Sunspire"}, "K207, " + kModelsAllOff},
        {{"Brindle"},
         "K301, K302, K303, K304, K321, K322A, K323, K401, K401 (40W), K402, K403, K403 (40W), K404, K405, "
         "K405 (40W), K411, K412, K412 (High Sense Resistance), K413, K414, K415, K416, K421, K433, K442, "
         "K442 (10pA), K443, K443 (10pA), K501, K501 (500kHz)"},
        {{"Duskfin"},
         "K301, K302, K303, K321, K322A, K323, K401, K401 (40W), K402, K403, K403 (40W), K404, K405, "
         "K405 (40W), K411, K412, K412 (High Sense Resistance), K413, K414, K415, K416, K421, K431, K432, "
         "K433, K442, K442 (10pA), K443, K443 (10pA), K501, K501 (500kHz)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.models.substr(0, 20));
        qvtest::FakeToggles toggles(c.on);
        const ProductIDMap table(toggles, kUnknownProduct);
        Raised byPair;
        // The model is unknown, so the bus plays no part. Both lookups must offer the same list,
        // though each raises at its own place.
        capture([&] { table.getProductID("K999", "PXIe"); }, byPair);
        expectFailure(byPair, 229, c.models);
        Raised byModel;
        capture([&] { table.findProductID(std::string("K999"), std::nullopt); }, byModel);
        expectFailure(byModel, 268, c.models);
    }
}

TEST(ProductIDMap, GatedRowsExistOnlyWithTheirToggle) {
    struct Case {
        const char* model;
        const char* toggle;
        // The identifier the model must have once its toggle is on; it is also used to look up the
        // model in reverse.
        uint32_t id;
    };
    // K431 and K432 share one toggle, so they appear or vanish together.
    for (const Case& c :
         {Case{"K207", "Sunspire", qvproduct::K207}, Case{"K304", "Brindle", qvproduct::K304},
          Case{"K431", "Duskfin", qvproduct::K431}, Case{"K432", "Duskfin", qvproduct::K432}}) {
        SCOPED_TRACE(c.model);
        qvtest::FakeToggles off;
        // Built with every toggle off, this table must refuse the gated model but still say which
        // toggle would bring it in.
        const ProductIDMap without(off, kUnknownProduct);
        // Refused as turned off, by model and bus and by model alone; a model of no row, or the
        // gated model in another case, is refused as unknown.
        const std::string turnedOff = std::string("The model ") + c.model +
                                      " is turned off on this system: it opens only while the runtime "
                                      "feature toggle " +
                                      c.toggle + " is on.";
        Raised raised;
        capture([&] { without.getProductID(c.model, "PXIe"); }, raised);
        expectFailure(raised, 229, kModelsAllOff, turnedOff);
        Raised byModel;
        capture([&] { without.findProductID(std::string(c.model), std::nullopt); }, byModel);
        expectFailure(byModel, 268, kModelsAllOff, turnedOff);
        std::string lower = c.model;
        // K207 becomes k207. Models are compared with their case, so this one matches no row,
        // gated or not, and the sentence about the toggle must be absent.
        lower[0] = 'k';
        Raised unknown;
        capture([&] { without.findProductID(lower, std::nullopt); }, unknown);
        expectFailure(unknown, 268, kModelsAllOff);

        // Just the model's own toggle is on, which shows that no other gate is needed for it.
        qvtest::FakeToggles on({c.toggle});
        const ProductIDMap with(on, kUnknownProduct);
        EXPECT_EQ(with.getProductID(c.model, "PXIe"), c.id);
        EXPECT_EQ(with.findProductID(std::string(c.model), std::nullopt), c.id);
        // The way back from the identifier has to give the same model and bus.
        EXPECT_EQ(with.getModelAndBus(c.id), std::make_pair(std::string(c.model), std::string("PXIe")));
    }
}

TEST(ProductIDMap, EachGateIsAskedOnceForTheRowsAndOnceForTheDefaults) {
    qvtest::FakeToggles toggles;
    const ProductIDMap table(toggles, kUnknownProduct);
    for (const char* gate : {"Sunspire", "Brindle", "Duskfin"}) {
        // Read right after construction, before any lookup. FlippingToggles below rests on this
        // count of two: a third question, or the two passes merged into one, would break its
        // tests.
        EXPECT_EQ(toggles.asked(gate), 2) << gate;
    }
}

// The gated rows a table holds, as its answers show them: found by model and bus, by model
// alone, and by identifier.
struct GatedAnswers {
    // In the three arrays index 0 is K207, 1 is K304, 2 is K431 and 3 is K432, the order
    // gatedRowsWith uses too.
    bool byPair[4];
    bool byModel[4];
    bool byId[4];
};

// Learns what a table holds purely by asking it. Each question gets its own record, and a code of
// zero counts as found.
GatedAnswers gatedAnswers(const ProductIDMap& table) {
    const char* const models[4] = {"K207", "K304", "K431", "K432"};
    const uint32_t ids[4] = {qvproduct::K207, qvproduct::K304, qvproduct::K431, qvproduct::K432};
    GatedAnswers out{};
    for (int i = 0; i < 4; ++i) {
        Raised pair;
        capture([&] { table.getProductID(models[i], "PXIe"); }, pair);
        out.byPair[i] = pair.code == 0;
        Raised model;
        capture([&] { table.findProductID(std::string(models[i]), std::nullopt); }, model);
        out.byModel[i] = model.code == 0;
        Raised id;
        capture([&] { table.getModelAndBus(ids[i]); }, id);
        out.byId[i] = id.code == 0;
    }
    return out;
}

// Which of K207, K304, K431 and K432 a table built with these toggles on holds.
std::vector<bool> gatedRowsWith(const std::set<std::string>& on) {
    // Duskfin stands twice because it gates two models. With Brindle and Duskfin on, the result is
    // false, true, true, true.
    return {on.count("Sunspire") != 0, on.count("Brindle") != 0, on.count("Duskfin") != 0,
            on.count("Duskfin") != 0};
}

// Takes the two expectations apart: lookups by model and bus and by identifier depend on the rows,
// while the lookup by model alone depends on the defaults. For steady toggles a caller passes the
// same list twice.
void expectGatedRows(const ProductIDMap& table, const std::vector<bool>& rows,
                     const std::vector<bool>& defaults) {
    const GatedAnswers answers = gatedAnswers(table);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers.byPair[i], rows[i]);
        EXPECT_EQ(answers.byId[i], rows[i]);
        EXPECT_EQ(answers.byModel[i], defaults[i]);
    }
}

// Tables built with the same toggles share what they hold: whatever was built before, in
// whatever order, each table answers as its own toggles said when it was built.
TEST(ProductIDMap, EveryTableKeepsTheRowsOfItsOwnToggles) {
    const std::vector<std::set<std::string>> states = {
        {},
        {"Sunspire"},
        {"Brindle"},
        {"Duskfin"},
        {"Sunspire", "Brindle", "Duskfin"},
        {"Brindle", "Duskfin"},
    };
    // Held by pointer, so each toggle object keeps its address while the vector grows. Being
    // declared first, they also outlive the tables built from them.
    std::vector<std::unique_ptr<qvtest::FakeToggles>> toggles;
    std::vector<std::unique_ptr<ProductIDMap>> tables;
    // Six states in two rounds give twelve tables. In the second round each state is built again
    // while the tables of all states are alive, which is when sharing could mix them up.
    for (int round = 0; round < 2; ++round) {
        for (const auto& on : states) {
            toggles.push_back(std::make_unique<qvtest::FakeToggles>(on));
            tables.push_back(std::make_unique<ProductIDMap>(*toggles.back(), kUnknownProduct));
        }
    }
    // A separate pass after the last table is built, so that a later table changing an earlier one
    // would be seen.
    for (size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        // Maps a table back to its state: table 8 is the third of the second round, 8 % 6 = 2, so
        // it was built with Brindle alone.
        const auto& on = states[t % states.size()];
        expectGatedRows(*tables[t], gatedRowsWith(on), gatedRowsWith(on));
    }
}

// Toggles that answer each question once as they were set and then the other way: the
// rows follow the first pass and the defaults the second, also for a table built after
// tables of both kinds exist.
class FlippingToggles : public qvtest::FakeToggles {
  public:
    explicit FlippingToggles(std::set<std::string> on) : FakeToggles(std::move(on)) {}
    // The qualified call asks the base class, which counts the question and gives the set answer.
    // Its value is an argument, so the count has already gone up when flip reads it.
    bool Sunspire() const noexcept override { return flip("Sunspire", FakeToggles::Sunspire()); }
    bool Brindle() const noexcept override { return flip("Brindle", FakeToggles::Brindle()); }
    bool Duskfin() const noexcept override { return flip("Duskfin", FakeToggles::Duskfin()); }

  private:
    // At the first question the count is 1 and the set value is returned; from the second on it is
    // above 1 and the value is inverted. Without the counting call before it, the change would
    // come one question late.
    bool flip(const char* gate, bool value) const noexcept { return asked(gate) > 1 ? !value : value; }
};

TEST(ProductIDMap, RowsAndDefaultsFollowTheirOwnPass) {
    for (const std::set<std::string>& on :
         {std::set<std::string>{}, std::set<std::string>{"Sunspire", "Duskfin"}}) {
        // With Sunspire and Duskfin on, the rows are true, false, true, true and the inverted
        // defaults false, true, false, false. Each model is thus present in exactly one of the two
        // passes.
        std::vector<bool> second = gatedRowsWith(on);
        second.flip();
        // The second build repeats the same toggles after a flipping and a steady table have both
        // been made, so a result kept under the first pass alone would show up here.
        for (int build = 0; build < 2; ++build) {
            SCOPED_TRACE(build);
            FlippingToggles toggles(on);
            const ProductIDMap table(toggles, kUnknownProduct);
            expectGatedRows(table, gatedRowsWith(on), second);
            // Built while the flipping table is alive and with equal answers in the first pass. It
            // must still take its own defaults and not those of the other table.
            qvtest::FakeToggles steady(on);
            const ProductIDMap plain(steady, kUnknownProduct);
            expectGatedRows(plain, gatedRowsWith(on), gatedRowsWith(on));
        }
    }
}

TEST(ProductIDMap, FindsByModelAndBusOrByDefaults) {
    qvtest::FakeToggles toggles;
    const ProductIDMap table(toggles, kUnknownProduct);
    using Text = std::optional<std::string>;
    struct Case {
        Text model;
        Text bus;
        uint32_t id;
    };
    // An absent model or bus means the default. With neither given the answer is K301, and naming
    // just a bus still gives K301. A model given alone brings its own bus.
    const std::vector<Case> found = {
        {std::nullopt, std::nullopt, qvproduct::K301},
        {std::nullopt, std::string("PXI"), qvproduct::K301},
        {std::nullopt, std::string("PXIe"), qvproduct::K301},  // a PXI product, as documented
        {std::string("K442 (10pA)"), std::nullopt, qvproduct::K442_10pA},
        {std::string("K412 (High Sense Resistance)"), std::string("PXIe"), qvproduct::K412_HSR},
        {std::string("K323"), std::string("PXI"), qvproduct::K323},
        {std::string("K401"), std::string("PXIe"), qvproduct::K401},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.model.value_or("<none>") + "/" + c.bus.value_or("<none>"));
        EXPECT_EQ(table.findProductID(c.model, c.bus), c.id);
    }

    struct Failure {
        Text model;
        Text bus;
        int32_t line;
        std::string possibleValues;
    };
    // Three places refuse. A known model on the wrong bus lists the bus of that model; an unknown
    // model lists the models; an unknown bus without a model lists both buses. An empty string is
    // a given value, unlike an absent one, so it is refused and no default steps in. Case counts
    // for both texts.
    const std::vector<Failure> failures = {
        {std::string("K401"), std::string("PXI"), 234, "PXIe"},
        {std::string("K301"), std::string("PXIe"), 234, "PXI"},
        {std::string("K401"), std::string("pxie"), 234, "PXIe"},
        {std::string("k401"), std::nullopt, 268, kModelsAllOff},
        {std::string(""), std::nullopt, 268, kModelsAllOff},
        {std::nullopt, std::string("USB"), 279, "PXI, PXIe"},
        {std::nullopt, std::string(""), 279, "PXI, PXIe"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.model.value_or("<none>") + "/" + f.bus.value_or("<none>"));
        Raised raised;
        capture([&] { table.findProductID(f.model, f.bus); }, raised);
        expectFailure(raised, f.line, f.possibleValues);
    }
}

TEST(ProductIDMap, ModelAndBusOfAnUnknownIdentifierListsThePresentOnesInDecimal) {
    qvtest::FakeToggles toggles;
    const ProductIDMap table(toggles, kUnknownProduct);
    EXPECT_EQ(table.getModelAndBus(qvproduct::K322A),
              std::make_pair(std::string("K322A"), std::string("PXI")));

    // The identifiers of the rows present with every toggle off, transcribed by hand.
    std::set<uint32_t> present = {0x3301,     0x3321,     0x332A,     0x3323,     0x03024B51, 0x03034B51,
                                  0x04014B51, 0x04024B51, 0x04034B51, 0x04414B51, 0x04434B51, 0x04044B51,
                                  0x04054B51, 0x04454B51, 0x04114B51, 0x04124B51, 0x04824B51, 0x04134B51,
                                  0x04144B51, 0x04154B51, 0x04164B51, 0x04334B51, 0xE442,     0xE443,
                                  0xE421,     0xE501,     0xE5F1,     0xEC42,     0xEC43};
    // The 33 products less the four gated ones. Since a set drops duplicates, a number copied
    // twice by mistake would make this count fall short.
    ASSERT_EQ(present.size(), 29u);
    std::string expected;
    for (uint32_t id : present) {
        // The set yields ascending numbers, the order the report must use. Identifiers are printed
        // as signed decimals, so 0x3301 becomes 13057; none of those listed has the top bit set,
        // so no minus sign appears.
        expected += (expected.empty() ? "" : ", ") + std::to_string(static_cast<int32_t>(id));
    }
    // K207 is a real product whose gate is off. By identifier it is refused just like 0 and the
    // highest value, without the sentence about its toggle.
    for (uint32_t id : {qvproduct::K207, 0u, 0xFFFFFFFFu}) {
        Raised raised;
        capture([&] { table.getModelAndBus(id); }, raised);
        expectFailure(raised, 299, expected);
    }
}

TEST(ProductIdentifiers, KeepTheirFormsAndStayUnique) {
    // The plain 16-bit PXIe rows are the hardware plug-in's products.
    const std::set<std::string> plainPXIe = {"K207",          "K304",        "K431",       "K432",
                                             "K442",          "K443",        "K421",       "K501",
                                             "K501 (500kHz)", "K442 (10pA)", "K443 (10pA)"};
    std::set<uint32_t> ids;
    std::set<std::string> models;
    // Counts the gated products too: this list is fixed and does not depend on toggles. A new
    // product needs this number changed and, if it is a plain PXIe one, an entry in the set above.
    ASSERT_EQ(qvproduct::kProductCount, 33u);
    for (const qvproduct::Product& p : qvproduct::kProducts) {
        SCOPED_TRACE(p.model);
        // insert reports false for a value already present, which is how a repeated identifier or
        // model is caught.
        EXPECT_TRUE(ids.insert(p.id).second);
        EXPECT_TRUE(models.insert(p.model).second);
        // Two forms are allowed. The plain one fits in the lower 16 bits and is not zero, such as
        // 0x3301. The other has 0x4B51 in the lower half and something in the upper, as in
        // 0x04014B51, where the upper half is 0x0401. This keeps the two from ever colliding.
        if (std::string(p.bus) == "PXI" || plainPXIe.count(p.model) != 0) {
            EXPECT_EQ(p.id >> 16, 0u);
            EXPECT_NE(p.id, 0u);
        } else {
            EXPECT_EQ(std::string(p.bus), "PXIe");
            EXPECT_EQ(p.id & 0xFFFFu, 0x4B51u);
            EXPECT_NE(p.id >> 16, 0u);
        }
    }
}

// Channel counts and capability flags, transcribed from the product list by hand.
struct Facts {
    uint32_t id;
    // Compared directly with what getChannelCount returns for the identifier.
    uint64_t channels;
    bool capability;
};

// Holds the gated products as well, K207, K304, K431 and K432, because these answers do not depend
// on toggles.
const std::vector<Facts> kFacts = {
    {qvproduct::K301, 3, false},       {qvproduct::K321, 2, false},      {qvproduct::K322A, 2, false},
    {qvproduct::K323, 1, true},        {qvproduct::K207, 1, true},       {qvproduct::K302, 2, false},
    {qvproduct::K303, 2, false},       {qvproduct::K304, 32, true},      {qvproduct::K401, 1, true},
    {qvproduct::K402, 1, true},        {qvproduct::K403, 1, true},       {qvproduct::K401_40W, 1, true},
    {qvproduct::K403_40W, 1, true},    {qvproduct::K404, 1, true},       {qvproduct::K405, 1, true},
    {qvproduct::K405_40W, 1, true},    {qvproduct::K411, 4, true},       {qvproduct::K412, 4, true},
    {qvproduct::K412_HSR, 4, true},    {qvproduct::K413, 4, true},       {qvproduct::K414, 4, true},
    {qvproduct::K415, 4, true},        {qvproduct::K416, 4, true},       {qvproduct::K431, 1, true},
    {qvproduct::K432, 1, true},        {qvproduct::K433, 2, false},      {qvproduct::K442, 12, true},
    {qvproduct::K443, 24, true},       {qvproduct::K421, 4, true},       {qvproduct::K501, 1, true},
    {qvproduct::K501_500kHz, 1, true}, {qvproduct::K442_10pA, 12, true}, {qvproduct::K443_10pA, 24, true},
};

TEST(ChannelCountMap, AnswersEveryProductWhateverTheToggles) {
    // Ties the list to the number of products, so a product left out of it cannot go unnoticed.
    ASSERT_EQ(kFacts.size(), 33u);
    // The map takes just the code to raise with and no toggles, so there is no state to vary here.
    const qvamporasharedsource::ChannelCountMap counts(static_cast<int32_t>(0xBFFA4000));
    for (const Facts& f : kFacts) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(counts.getChannelCount(f.id), f.channels);
        EXPECT_EQ(qvamporasharedsource::DeviceCaps(f.id).hasCapability(), f.capability);
    }
}

TEST(ChannelCountMap, RefusesAnUnknownIdentifierWithItsCode) {
    const qvamporasharedsource::ChannelCountMap counts(static_cast<int32_t>(0xBFFA4000));
    // Besides the two extremes this tries 0x4B51, the lower half shared by the longer identifiers:
    // a match on that half alone would wrongly accept it.
    for (uint32_t id : {0u, 0x4B51u, 0xFFFFFFFFu}) {
        Raised raised;
        capture([&] { counts.getChannelCount(id); }, raised);
        EXPECT_EQ(raised.code, static_cast<int32_t>(0xBFFA4000));
        EXPECT_EQ(qvtest::errorConstant(raised.status), "errorCodeToThrow");
        EXPECT_EQ(qvtest::member(raised.report.c_str(), "file"), "ChannelCountMap");
        EXPECT_NE(raised.report.find("\"line\":24"), std::string::npos) << raised.report;
        EXPECT_TRUE(qvtest::hasTranslatorSection(raised.status));
        // Unlike a product table failure, this one offers no list of possible values, so the usage
        // items must be empty.
        EXPECT_TRUE(qvtest::usageItems(raised.status).empty());
    }
}

TEST(DeviceCaps, AnUnknownIdentifierWritesTheAssertionAndAnswersFalse) {
    // Has to begin before the object is made, as the text may be written at construction or at the
    // question.
    testing::internal::CaptureStderr();
    const bool answer = qvamporasharedsource::DeviceCaps(0x12345678).hasCapability();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer);
    // A position of 0 means that the output starts with this header; the message itself may follow
    // anywhere after it. The question still returns, with false, so the assertion does not end the
    // process.
    EXPECT_EQ(written.find("[qvamporazel|DeviceCaps|60] !!ASSERT!!\n"), 0u) << written;
    EXPECT_NE(written.find("ASSERT(false) Unrecognized product ID!\n"), std::string::npos) << written;
}

}  // namespace
