// The container of one document's attribute values, its facades and its iterator.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "impexp/importexport/AttributeValues.h"
#include "impexp/importexport/DefaultChannelCapabilityInfo.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using impexp::AttributeKey;
using qvtest::Items;
using qvtest::raisedBy;

// The fixture owns the attribute entries, while the container works on the vector through a
// pointer and the factory through a reference to the container. The members depend on each other
// in declaration order, so keep entries, container and factory in this sequence.
class Container : public ::testing::Test {
  protected:
    // Entries made by add() and entries pushed by a test are deleted here alike, so each pointer
    // in the vector must come from new and must appear there only once.
    ~Container() override {
        for (auto* entry : entries) {
            delete entry;
        }
    }
    std::vector<impexp::IviAttributeBaseInterface*> entries;
    impexp::JSONAttributeContainer container{&entries};
    impexp::JSONAttributeFacadeFactory factory{container};
};

TEST_F(Container, KeepsTypedValues) {
    const AttributeKey flag{1250006, "Dev1/0"};
    container.add(flag, impexp::kViBoolean, "QVAMPORA_ATTR_OUTPUT_ENABLED");
    // The cast matters because a plain 1 is an int, and values are typed exactly: reading the same
    // attribute back into an int below throws std::bad_cast instead of converting.
    container.setValue(flag, static_cast<unsigned short>(1));
    unsigned short read = 0;
    container.getValue(flag, read);
    EXPECT_EQ(read, 1);
    int wrong = 0;
    EXPECT_THROW(container.getValue(flag, wrong), std::bad_cast);
    EXPECT_EQ(container.getName(flag), "QVAMPORA_ATTR_OUTPUT_ENABLED");
    EXPECT_EQ(container.getIviType(flag), impexp::kViBoolean);

    // A type outside the IVI value types adds nothing.
    container.add({1, "x"}, 3, "n");
    EXPECT_EQ(container.size(), 1u);
    EXPECT_FALSE(container.contains({1, "x"}));
    // Keys compare channels byte by byte.
    EXPECT_FALSE(container.contains({1250006, "dev1/0"}));
}

TEST_F(Container, RefusesUnknownKeysAndIndexes) {
    container.add({7, "a"}, impexp::kViInt32, "n");
    // The key {8, "a"} shares its channel with the stored {7, "a"}, so the refusal must come from
    // comparing the identifier as well.
    const auto byKey = raisedBy([&] {
        int v = 0;
        container.getValue(AttributeKey{8, "a"}, v);
    });
    EXPECT_EQ(byKey.code, ivierrors::ERR_INVALID_ATTRIBUTE);
    // The constant is compared as text, not evaluated. Worked out in 32 bits, it is 0x80000000 +
    // 0x3FFA0000 + 0x0C = 0xBFFA000C.
    EXPECT_EQ(byKey.constant, "(((-2147483647L-1) + 0x3FFA0000L) + 0x0C)");
    EXPECT_EQ(byKey.file, "impexp/importexport/JSONAttributeContainer");
    EXPECT_EQ(byKey.line, 73);
    EXPECT_EQ(byKey.items, (Items{{"kUsageTypeAttributeId", "8"}}));

    // Every access by index refuses size() alike, the one just past the last entry.
    container.add({7, "b"}, impexp::kViInt32, "n");
    // With two entries the valid indexes are 0 and 1, so 2 is the smallest index that must be
    // refused. The name in each pair only labels a failed expectation.
    const std::vector<std::pair<const char*, std::function<void()>>> byIndex = {
        {"getKey", [&] { container.getKey(2); }},
        {"keyAt", [&] { container.keyAt(2); }},
        {"valueEntryAt", [&] { container.valueEntryAt(2); }},
    };
    for (const auto& [access, operation] : byIndex) {
        const auto refused = raisedBy(operation);
        EXPECT_EQ(refused.code, qvmxl::kErrorOutOfRange) << access;
        EXPECT_EQ(refused.file, "impexp/importexport/JSONAttributeContainer") << access;
        EXPECT_EQ(refused.line, 53) << access;
        EXPECT_EQ(refused.items, (Items{{"comment", "Index out of range for attributeVector."}})) << access;
    }

    // Building the facade is enough to raise the error, as no value is read or written here. A
    // facade therefore can't be created for a key that the container lacks, and it reports its own
    // file rather than the container's.
    const auto facade = raisedBy([&] { impexp::JSONAttributeFacade<int>(container, {9, "a"}); });
    EXPECT_EQ(facade.code, ivierrors::ERR_INVALID_ATTRIBUTE);
    EXPECT_EQ(facade.file, "impexp/importexport/JSONAttributeFacade");
    EXPECT_EQ(facade.line, 53);
}

// Adding a key twice stores two entries, but access by key stops at the first. The iterator visits
// both positions and hands out a facade bound to the key, so both visits show the name "first" and
// the value 2.5, and the second entry's own name never appears.
TEST_F(Container, RepeatedKeysReachTheFirstEntry) {
    const AttributeKey key{1250001, "Dev1/0"};
    container.add(key, impexp::kViReal64, "first");
    container.add(key, impexp::kViReal64, "second");
    EXPECT_EQ(container.size(), 2u);
    container.setValue(key, 2.5);
    std::vector<double> seen;
    for (auto it = impexp::JSONAttributeIterator::begin(container, factory),
              end = impexp::JSONAttributeIterator::end(container, factory);
         it != end; ++it) {
        // Dereferencing yields a pointer to a general attribute type, and the cast succeeds only
        // if the facade carries a double, the value type of kViReal64. The assertion below ends
        // the test before a null result could be used.
        auto facade = std::dynamic_pointer_cast<impexp::IviAttributeInterface<double>>(*it);
        ASSERT_TRUE(facade);
        EXPECT_TRUE(facade->getKey() == key);
        EXPECT_EQ(facade->getName(), "first");
        seen.push_back(facade->getValue());
    }
    EXPECT_EQ(seen, (std::vector<double>{2.5, 2.5}));
}

// Lookups in any order, between additions, each reach the first entry of their own key:
// keys that differ only in the identifier or only in the channel are different keys.
TEST_F(Container, LookupsBetweenAdditionsReachEachKeysFirstEntry) {
    container.add({1, "a"}, impexp::kViInt32, "one");
    // This lookup runs before the other additions on purpose: its result must not hide keys that
    // are added later, nor change when the same key is added again.
    EXPECT_EQ(container.getName({1, "a"}), "one");
    container.add({1, "a"}, impexp::kViInt32, "again");
    container.add({2, "a"}, impexp::kViInt32, "two");
    container.add({1, "b"}, impexp::kViInt32, "three");
    // The sequence asks for one key twice in a row, moves on to others and then returns to {1,
    // "a"}, so an answer kept from the previous lookup must not leak into the next.
    const std::vector<std::pair<AttributeKey, std::string>> lookups = {
        {{1, "a"}, "one"},   {{1, "a"}, "one"}, {{2, "a"}, "two"},
        {{1, "b"}, "three"}, {{1, "a"}, "one"}, {{1, "b"}, "three"},
    };
    for (const auto& [key, name] : lookups) {
        EXPECT_EQ(container.getName(key), name) << key.id << " " << key.channel;
    }
    container.setValue(AttributeKey{2, "a"}, 7);
    // Both halves of this key exist, 2 in {2, "a"} and "b" in {1, "b"}, but never in the same
    // entry.
    EXPECT_FALSE(container.contains({2, "b"}));
    int value = 0;
    container.getValue(AttributeKey{1, "a"}, value);
    EXPECT_EQ(value, 0) << "the value set for {2, a} stays with it";
    container.getValue(AttributeKey{2, "a"}, value);
    EXPECT_EQ(value, 7);
}

TEST_F(Container, AKeyAddedAgainReachesItsFirstEntryAtOnce) {
    container.add({1, "a"}, impexp::kViInt32, "one");
    container.setValue(AttributeKey{1, "a"}, 1);
    // Entries the owner appends itself are reached too, and keep their place as first.
    entries.push_back(new impexp::JSONAttribute<int>({2, "a"}, impexp::kViInt32, "two"));
    // Two entries exist before the steps: {1, "a"} at index 0 and {2, "a"} at index 1. The steps
    // append indexes 2 to 5, so the first entries are 0 for id 1, 1 for id 2 and 4 for id 3.
    const std::vector<std::pair<AttributeKey, std::string>> steps = {
        {{1, "a"}, "one"},
        {{2, "a"}, "two"},
        {{3, "a"}, "added 3"},
        {{3, "a"}, "added 3"},
    };
    for (const auto& [key, first] : steps) {
        container.add(key, impexp::kViInt32, "added " + std::to_string(key.id));
        EXPECT_EQ(container.getName(key), first) << key.id;
        // The value is written straight after the addition, so it must land in the first entry,
        // not in the one just appended. For id 2, 12 goes to index 1 while index 3 keeps 0.
        container.setValue(key, 10 + static_cast<int>(key.id));
    }
    EXPECT_EQ(container.size(), 6u);
    for (const uint32_t id : {1u, 2u, 3u}) {
        int value = 0;
        container.getValue(AttributeKey{id, "a"}, value);
        EXPECT_EQ(value, 10 + static_cast<int>(id)) << "the value reached the first entry of " << id;
    }
    // The later entries of a key were never reached.
    for (const size_t index : {2u, 3u, 5u}) {
        // Both entries for id 3 are named "added 3", so the name check can't tell them apart. Only
        // the untouched 0 at index 5 proves that the second one was not written. The static_cast
        // is unchecked and relies on these entries having been added as kViInt32.
        EXPECT_EQ(static_cast<impexp::JSONAttribute<int>*>(entries[index])->value(), 0) << index;
    }
}

// An entry the owner appends after an addition is reached by its index straight away, by key
// and by value entry alike, whichever is asked first: the value entry of a key added again is
// the key's first entry.
TEST(ContainerByIndex, ReachesAnEntryTheOwnerAppendsAtOnce) {
    // Appending {2, "a"} brings a new key, so its first entry is itself at index 1. Appending {1,
    // "a"} repeats the key at index 0, so the value entry for index 1 is entries[0].
    const struct {
        AttributeKey appended;
        size_t first;  // index of the appended key's first entry
    } cases[] = {
        {{2, "a"}, 1},
        {{1, "a"}, 0},
    };
    for (const auto& c : cases) {
        // Each order of asking gets a new container, since an earlier keyAt(1) or valueEntryAt(1)
        // on the same one could prepare the answer for the other.
        for (const bool valueFirst : {false, true}) {
            // Declared before the container, the owning vector is destroyed after it, so the
            // entries outlive the container that points to them.
            std::vector<std::unique_ptr<impexp::IviAttributeBaseInterface>> owned;
            std::vector<impexp::IviAttributeBaseInterface*> entries;
            impexp::JSONAttributeContainer container{&entries};
            container.add({1, "a"}, impexp::kViInt32, "added");
            // The container leaves the entry it created to the owner of the vector, so the test
            // takes it over here. Without this it would leak.
            owned.emplace_back(entries.back());
            owned.push_back(
                std::make_unique<impexp::JSONAttribute<int>>(c.appended, impexp::kViInt32, "appended"));
            entries.push_back(owned.back().get());

            const auto* value = valueFirst ? &container.valueEntryAt(1) : nullptr;
            EXPECT_TRUE(container.keyAt(1) == c.appended) << c.appended.id << " value first: " << valueFirst;
            if (!valueFirst) {
                value = &container.valueEntryAt(1);
            }
            // Addresses are compared, so an equal but different entry would not pass.
            EXPECT_EQ(value, entries[c.first]) << c.appended.id << " value first: " << valueFirst;
        }
    }
}

TEST_F(Container, GoingThroughTheEntriesInOrderReachesEachKeysFirstEntry) {
    const std::vector<std::pair<AttributeKey, std::string>> added = {
        {{2, "b"}, "b first"}, {{1, "a"}, "a first"}, {{2, "b"}, "b again"},
        {{3, "c"}, "c first"}, {{1, "a"}, "a again"}, {{4, "d"}, "d first"},
    };
    for (const auto& [key, name] : added) {
        container.add(key, impexp::kViInt32, name);
    }
    // Entry by entry, as the iterator goes, twice; then out of order.
    std::vector<AttributeKey> order;
    // Keys are collected first and looked up afterwards, giving 6 + 6 + 5 = 17 lookups. Index 2
    // yields {2, "b"} again and must still lead to "b first", and the second pass jumps from the
    // last key back to the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < container.size(); ++i) {
            order.push_back(container.getKey(i));
        }
    }
    order.insert(order.end(), {{4, "d"}, {2, "b"}, {3, "c"}, {1, "a"}, {3, "c"}});
    // The identifier alone can serve as the map key because each one is used with a single channel
    // in this test.
    const std::map<uint32_t, std::string> first = {
        {1, "a first"}, {2, "b first"}, {3, "c first"}, {4, "d first"}};
    for (const AttributeKey& key : order) {
        EXPECT_EQ(container.getName(key), first.at(key.id)) << key.id;
    }
    // A lookup that finds nothing must not disturb the next one, hence the successful lookup right
    // after it.
    EXPECT_FALSE(container.contains({5, "e"}));
    EXPECT_EQ(container.getName({2, "b"}), "b first");
}

TEST_F(Container, IteratorStopsAtTheEnd) {
    auto begin = impexp::JSONAttributeIterator::begin(container, factory);
    const auto end = impexp::JSONAttributeIterator::end(container, factory);
    EXPECT_TRUE(begin == end) << "an empty container's begin is its end";

    container.add({1, "a"}, impexp::kViInt32, "n");
    auto it = impexp::JSONAttributeIterator::begin(container, factory);
    // The end iterator was made while the container was empty. Had it kept the size of that
    // moment, 0, it would equal this begin, so the end has to follow the container as it grows.
    EXPECT_TRUE(it != end);
    ++it;
    EXPECT_TRUE(it == end);
    // Moving past the end raises an error instead of passing silently, and dereferencing there is
    // refused with the same code.
    const auto increment = raisedBy([&] { ++it; });
    EXPECT_EQ(increment.code, qvmxl::kErrorOutOfRange);
    EXPECT_EQ(increment.file, "impexp/importexport/JSONAttributeIterator");
    EXPECT_EQ(increment.line, 149);
    EXPECT_EQ(raisedBy([&] { *it; }).code, qvmxl::kErrorOutOfRange);
}

TEST_F(Container, FacadesCarryEveryValueType) {
    const AttributeKey session{3, "s"};
    container.add(session, impexp::kViSession, "n");
    auto facade =
        std::dynamic_pointer_cast<impexp::IviAttributeInterface<unsigned int>>(factory.create(session));
    ASSERT_TRUE(facade);
    EXPECT_EQ(facade->getIviType(), impexp::kViSession);
    EXPECT_TRUE(facade->wasSetByUser()) << "whether or not a value was set";
    // 4294967295 is the largest 32-bit unsigned value. It would come back as a negative number if
    // it passed through a signed int and were read as such.
    facade->setValue(4294967295u);
    EXPECT_EQ(facade->getValue(), 4294967295u);

    const struct {
        int32_t type;
        // A reference member is fine here because type_info objects live until the program ends.
        const std::type_info& facadeType;
    } cases[] = {
        {impexp::kViInt32, typeid(impexp::JSONAttributeFacade<int>)},
        {impexp::kViInt64, typeid(impexp::JSONAttributeFacade<long>)},
        {impexp::kViReal64, typeid(impexp::JSONAttributeFacade<double>)},
        {impexp::kViString, typeid(impexp::JSONAttributeFacade<std::string>)},
        {impexp::kViAddr, typeid(impexp::JSONAttributeFacade<void*>)},
        {impexp::kViBoolean, typeid(impexp::JSONAttributeFacade<unsigned short>)},
    };
    for (const auto& c : cases) {
        // Adding the type to 100 gives each case its own key. With a shared key, the factory would
        // reach the first entry and its type in each later case.
        const AttributeKey key{static_cast<uint32_t>(100 + c.type), "k"};
        container.add(key, c.type, "n");
        const auto made = factory.create(key);
        // Applied to the dereferenced pointer, typeid gives the dynamic type, so this checks the
        // exact facade class and not just an interface it implements.
        EXPECT_TRUE(typeid(*made) == c.facadeType) << c.type;
    }
}

TEST(InherentAttributes, AreNeverExported) {
    for (uint32_t id : {1050002u, 1050005u, 1050007u, 1050021u}) {
        EXPECT_TRUE(impexp::isNonExportableInherentAttribute(id)) << id;
    }
    // The refused identifiers include direct neighbours of accepted ones: 1050001 before 1050002,
    // 1050008 after 1050007, and 1050020 and 1050022 on both sides of 1050021.
    for (uint32_t id : {1050001u, 1050008u, 1050020u, 1050022u, 1150054u}) {
        EXPECT_FALSE(impexp::isNonExportableInherentAttribute(id)) << id;
    }
}

TEST(DefaultChannelCapabilityInfo, NamesSixtyFourChannels) {
    const auto& info = impexp::defaultChannelCapabilityInfo();
    EXPECT_EQ(info.getCount(), 64u);
    // Names are matched as text, not parsed as numbers: "07" and " 7" give -1 although both read
    // as 7, and "64" is the first number past the range.
    const struct {
        const char* name;
        int32_t index;
    } lookups[] = {{"0", 0}, {"63", 63}, {"64", -1}, {"07", -1}, {" 7", -1}, {"", -1}};
    for (const auto& l : lookups) {
        EXPECT_EQ(info.getIndex(l.name), l.index) << l.name;
    }
    EXPECT_STREQ(info.getName(0), "0");
    EXPECT_STREQ(info.getName(63), "63");
    EXPECT_EQ(info.getName(64), nullptr);
    const std::string names = info.getNameList();
    // Ten one-digit names take 10 characters, 54 two-digit names take 108, and 63 commas separate
    // them: 10 + 108 + 63 = 181. There is thus no space or trailing comma.
    EXPECT_EQ(names.size(), 181u);
    EXPECT_EQ(names.substr(0, 3), "0,1");
    EXPECT_EQ(names.substr(names.size() - 3), ",63");
}

}  // namespace
