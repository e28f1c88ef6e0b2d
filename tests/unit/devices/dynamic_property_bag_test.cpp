/*
 * Exercises the reference-counted property bag: typed values under numeric tags, changed marks,
 * clones, time stamps, tag enumerators and copies from bags of the service. Operations answer with
 * a result code instead of throwing, so the tests compare codes and often the out-parameters too.
 * The Bag guard owns the reference from createInstance. Enumerators, clones, queried interfaces
 * and strings that come back through out-pointers belong to the test, which gives them back with
 * release or freeBStr. A last test covers the notification handler's treatment of null arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "devices/com/CmxDynamicPropertyBag.h"
#include "qvsysapi/standin_hooks.h"
#include "support/dsc/bstr.h"

namespace {

using namespace qvsysapi;

// A new bag with one reference, released at the end of the scope.
struct Bag {
    Bag() : bag(QVDynamicPropertyBag::createInstance()) {}
    // Gives back only the guard's own reference; a reference taken in a test has to be released
    // there.
    ~Bag() { bag->release(); }
    QVDynamicPropertyBag* operator->() const { return bag; }
    QVDynamicPropertyBag* bag;
};

// Reads from the current position to the end and leaves the enumerator there; the caller still has
// to release it. Asking for one tag at a time is what permits the null count.
std::vector<uint32_t> drain(ImxSysEnumPropertyTag* tags) {
    std::vector<uint32_t> out;
    uint32_t tag = 0;
    while (tags->next(1, &tag, nullptr) == kOk) {
        out.push_back(tag);
    }
    return out;
}

TEST(DynamicPropertyBag, TypedAccessAnswersAbsentAndOtherType) {
    Bag bag;
    // Written as 5 and read back as 1 further down: a bool keeps only whether the value was
    // non-zero.
    ASSERT_EQ(bag->setBool(1, 5), kOk);
    ASSERT_EQ(bag->setString(2, L"text"), kOk);
    int32_t i = 99;
    uint32_t u = 99;
    double d = 9;
    Guid g{};
    struct Case {
        const char* what;
        std::function<HResult()> call;
        HResult expected;
    };
    // An absent tag and a tag of another type have different codes, and a write of another type is
    // refused as well. For hasTag, absence is an ordinary answer, so it gives kFalse and not
    // kTagAbsent.
    const std::vector<Case> cases = {
        {"setInt32 over a bool", [&] { return bag->setInt32(1, 3); }, kTypeMismatch},
        {"getInt32 of a bool", [&] { return bag->getInt32(1, &i); }, kTypeMismatch},
        {"getUInt32 absent", [&] { return bag->getUInt32(7, &u); }, kTagAbsent},
        {"getDouble of a string", [&] { return bag->getDouble(2, &d); }, kTypeMismatch},
        {"getGuid absent", [&] { return bag->getGuid(7, &g); }, kTagAbsent},
        {"removeValue absent", [&] { return bag->removeValue(7); }, kTagAbsent},
        {"markChanged absent", [&] { return bag->markChanged(7); }, kTagAbsent},
        {"hasTag present", [&] { return bag->hasTag(1); }, kOk},
        {"hasTag absent", [&] { return bag->hasTag(7); }, kFalse},
        {"position 14", [&] { return bag->reserved14(); }, kNotImplemented},
        {"unlock without lock", [&] { return bag->unlock(); }, kFail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    int32_t b = 0;
    EXPECT_EQ(bag->getBool(1, &b), kOk);
    EXPECT_EQ(b, 1) << "the bool was left unchanged by the refused write";
    // Set to 7 so that the 0 below can only have been written by getBool.
    b = 7;
    EXPECT_EQ(bag->getBool(9, &b), kTagAbsent);
    EXPECT_EQ(b, 0) << "getBool writes 0 for an absent tag";
}

TEST(DynamicPropertyBag, ChangedTagsFollowWritesAndRemovals) {
    Bag bag;
    ImxSysEnumPropertyTag* tags = nullptr;
    // With nothing to list the answer is kFalse and the pointer is null, so there is no enumerator
    // to release.
    EXPECT_EQ(bag->enumerateTags(&tags), kFalse);
    EXPECT_EQ(tags, nullptr);
    bag->setString(5, L"a");
    // A second write to the same tag must not add a second mark; the list below holds 5 once.
    bag->setString(5, L"b");
    ASSERT_EQ(bag->enumerateChangedTags(&tags), kOk);
    EXPECT_EQ(drain(tags), std::vector<uint32_t>{5});
    tags->release();
    EXPECT_EQ(bag->clearChangedTags(), kOk);
    // The first call removed the marks and answered kOk; kFalse now says that there were none left
    // to clear.
    EXPECT_EQ(bag->clearChangedTags(), kFalse);

    bag->setUInt32(3, 1);
    bag->setUInt32(4, 1);
    int32_t remain = -1;
    // Tags 3 and 4 are both marked here, so clearing 3 leaves a remainder of 1. Clearing it again
    // finds no mark and answers kFalse.
    EXPECT_EQ(bag->clearChangedTag(3, &remain), kOk);
    EXPECT_EQ(remain, 1);
    EXPECT_EQ(bag->clearChangedTag(3, &remain), kFalse);
    EXPECT_EQ(bag->removeValue(4), kOk);
    EXPECT_EQ(bag->enumerateChangedTags(&tags), kFalse) << "removing a value removes its changed mark";
    // Marks a tag without writing it. Tag 5 still holds its value, although its mark was cleared
    // above.
    EXPECT_EQ(bag->markChanged(5), kOk);
    ASSERT_EQ(bag->enumerateChangedTags(&tags), kOk);
    EXPECT_EQ(drain(tags), std::vector<uint32_t>{5});
    tags->release();
}

TEST(DynamicPropertyBag, CloneKeepsValuesWithoutChangedTags) {
    Bag bag;
    const Guid g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The seconds exceed the signed 32-bit maximum of 2147483647, so a copy that narrowed them
    // would not compare equal.
    const mxSysAttrTimestampUTC t{123, 3800000000};
    bag->setBool(1, 1);
    bag->setInt32(2, -5);
    bag->setUInt32(3, 0xFFFFFFFF);
    bag->setDouble(4, 2.5);
    bag->setGuid(5, &g);
    bag->setString(6, L"\u00e9t\u00e9");
    bag->setTimestamp(7, &t);
    ImxSysPropertyBag* copy = nullptr;
    ASSERT_EQ(bag->clone(&copy), kOk);
    ImxSysPropertyBag2* copy2 = nullptr;
    // The changed tags belong to the second interface, while clone returns the first. The query
    // adds a reference, so copy and copy2 are released separately.
    ASSERT_EQ(copy->queryInterface(kIID_ImxSysPropertyBag2, reinterpret_cast<void**>(&copy2)), kOk);
    ImxSysEnumPropertyTag* changed = nullptr;
    // All seven tags of the source are marked at this point, so an empty answer shows that the
    // marks were left behind.
    EXPECT_EQ(copy2->enumerateChangedTags(&changed), kFalse);
    int32_t b = 0, i = 0;
    uint32_t u = 0;
    double d = 0;
    Guid gg{};
    wchar_t* s = nullptr;
    EXPECT_EQ(copy->getBool(1, &b), kOk);
    EXPECT_EQ(copy->getInt32(2, &i), kOk);
    EXPECT_EQ(copy->getUInt32(3, &u), kOk);
    EXPECT_EQ(copy->getDouble(4, &d), kOk);
    EXPECT_EQ(copy->getGuid(5, &gg), kOk);
    EXPECT_EQ(copy->getString(6, &s), kOk);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(sameGuid(gg, g));
    EXPECT_EQ(std::wstring(s), L"\u00e9t\u00e9");
    // getString hands over a string that the caller must free.
    freeBStr(s);
    mxSysAttrTimestampUTC tt{};
    // A plain downcast, which holds because the clone is a bag that implements the fourth
    // interface. It takes no reference, so copy4 needs no release.
    auto* copy4 = static_cast<ImxSysPropertyBag4*>(copy2);
    EXPECT_EQ(copy4->getTimestamp(7, &tt), kOk);
    EXPECT_EQ(tt.seconds, t.seconds);
    EXPECT_EQ(tt.fraction, t.fraction);
    copy2->release();
    copy->release();
}

TEST(DynamicPropertyBag, TimestampFields) {
    Bag bag;
    const mxSysAttrTimestampUTC zero{0, 0};
    bag->setTimestamp(1, &zero);
    mxSysTimestampFields f{};
    // A zero stamp is present but has no calendar date: the call succeeds and the fields are -1.
    EXPECT_EQ(bag->getTimestampFields(1, &f), kOk);
    EXPECT_EQ(f.year, -1);
    EXPECT_EQ(f.second, -1);
    EXPECT_EQ(bag->getTimestampFields(2, &f), kTagAbsent);
    EXPECT_EQ(f.month, -1);
    // 2023-06-15 12:00:00 UTC lies in 2023 in every time zone.
    const mxSysAttrTimestampUTC noon{0, 1686830400 + 2082844800LL};
    bag->setTimestamp(3, &noon);
    EXPECT_EQ(bag->getTimestampFields(3, &f), kOk);
    EXPECT_EQ(f.year, 2023);
    // Only year and month are checked, because the day can still shift with the local time zone.
    EXPECT_EQ(f.month, 6);
}

TEST(DynamicPropertyBag, TagEnumeratorsCountAndSkip) {
    Bag bag;
    // Inserted out of order on purpose: the enumerator must give 10, 20, 30.
    for (uint32_t tag : {30u, 10u, 20u}) {
        bag->setInt32(tag, 1);
    }
    ImxSysEnumPropertyTag* tags = nullptr;
    ASSERT_EQ(bag->enumerateTags(&tags), kOk);
    uint32_t got[4] = {};
    uint32_t fetched = 9;
    // The refused call must not move the position, since the next successful read still begins at
    // 10.
    EXPECT_EQ(tags->next(2, got, nullptr), kNullPointer) << "more than one tag needs a count";
    // Asking for no tags succeeds and writes the count, replacing the 9 set above.
    EXPECT_EQ(tags->next(0, got, &fetched), kOk);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(tags->next(2, got, &fetched), kOk);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], 10u);
    EXPECT_EQ(got[1], 20u);
    // Only 30 is left, so the answer to a request for two is kFalse with a count of 1: a short
    // read still delivers what there is.
    EXPECT_EQ(tags->next(2, got, &fetched), kFalse);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(tags->reset(), kOk);
    EXPECT_EQ(tags->skip(0), kOk);
    // Skipping two of three leaves one, so the next skip of two runs past the end and answers
    // kFalse.
    EXPECT_EQ(tags->skip(2), kOk);
    EXPECT_EQ(tags->skip(2), kFalse);
    tags->release();
}

// The clone of a snapshot holds the snapshot: the set lives as long as any clone.
TEST(DynamicPropertyBag, CloneOfASnapshotOutlivesIt) {
    Bag bag;
    bag->setInt32(1, 1);
    bag->setInt32(2, 2);
    ImxSysEnumPropertyTag* snapshot = nullptr;
    ASSERT_EQ(bag->enumerateTags(&snapshot), kOk);
    uint32_t first = 0;
    ASSERT_EQ(snapshot->next(1, &first, nullptr), kOk);
    ImxSysEnumPropertyTag* clone = nullptr;
    ASSERT_EQ(snapshot->clone(&clone), kOk);
    ImxSysEnumPropertyTag* cloneOfClone = nullptr;
    // Made before clone is drained, so it has a position of its own that the drain does not move.
    ASSERT_EQ(clone->clone(&cloneOfClone), kOk);
    // Released before either clone is read, so the clones must keep the set of tags alive
    // themselves.
    snapshot->release();
    EXPECT_EQ(drain(clone), std::vector<uint32_t>{2}) << "the clone starts where the snapshot stood";
    clone->release();
    // Reset goes back to the start of the set and not to the position copied from the snapshot, so
    // tag 1 appears again.
    EXPECT_EQ(cloneOfClone->reset(), kOk);
    EXPECT_EQ(drain(cloneOfClone), (std::vector<uint32_t>{1, 2}));
    cloneOfClone->release();
}

TEST(DynamicPropertyBag, QueriesAnswerEveryGenerationAndIUnknown) {
    Bag bag;
    for (const Guid* iid : {&kIID_IUnknown, &kIID_ImxSysPropertyBag, &kIID_ImxSysPropertyBag2,
                            &kIID_ImxSysPropertyBag3, &kIID_ImxSysPropertyBag4}) {
        void* out = nullptr;
        ASSERT_EQ(bag->queryInterface(*iid, &out), kOk);
        // Each interface must give the same address, IUnknown included, because COM compares
        // objects by their IUnknown pointer.
        EXPECT_EQ(out, static_cast<void*>(static_cast<ImxSysPropertyBag4*>(bag.bag)));
        // One reference is the guard's and one comes from the query, which the next line gives
        // back.
        EXPECT_EQ(bag->refCount_, 2);
        static_cast<IUnknown*>(out)->release();
    }
    // The other spelling of IUnknown's identifier answers too.
    Guid unknown{};
    reinterpret_cast<unsigned char*>(&unknown)[9] = 0xC0;
    reinterpret_cast<unsigned char*>(&unknown)[15] = 0x46;
    void* out = nullptr;
    ASSERT_EQ(bag->queryInterface(unknown, &out), kOk);
    static_cast<IUnknown*>(out)->release();
    EXPECT_EQ(bag->queryInterface(kIID_ImxSysEnumPropertyTag, &out), kNoInterface);
    // The pointer was non-null from the query before, so the null must have been written by the
    // failed one.
    EXPECT_EQ(out, nullptr);
}

TEST(DynamicPropertyBag, LockKeepsTheBagAcrossOperations) {
    Bag bag;
    EXPECT_EQ(bag->lock(), kOk);
    // Locks nest: two calls to lock need two calls to unlock, and a third unlock is refused.
    EXPECT_EQ(bag->lock(), kOk);
    EXPECT_EQ(bag->unlock(), kOk);
    EXPECT_EQ(bag->unlock(), kOk);
    EXPECT_EQ(bag->unlock(), kFail);
}

// A bag of the first generation only: every operation is the inner bag's, but it answers
// no newer interface, so a copy must read time stamps as calendar fields.
class FirstGenerationBag : public ImxSysPropertyBag {
  public:
    // Borrows the inner bag without taking a reference, so that bag must outlive this object.
    explicit FirstGenerationBag(ImxSysPropertyBag* inner) : inner_(inner) {}
    HResult queryInterface(const Guid& iid, void** out) override {
        *out = nullptr;
        // Newer interfaces are refused here, which is what sends copyFrom down the path through
        // calendar fields.
        if (sameGuid(iid, kIID_IUnknown) || sameGuid(iid, kIID_ImxSysPropertyBag)) {
            *out = static_cast<ImxSysPropertyBag*>(this);
            return kOk;
        }
        return kNoInterface;
    }
    // The object lives on the stack, so the counts are fixed answers and release never deletes
    // anything.
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    HResult enumerateTags(ImxSysEnumPropertyTag** out) override { return inner_->enumerateTags(out); }
    HResult hasTag(uint32_t t) override { return inner_->hasTag(t); }
    HResult getValueType(uint32_t t, int32_t* v) override { return inner_->getValueType(t, v); }
    HResult removeValue(uint32_t t) override { return inner_->removeValue(t); }
    HResult removeAll() override { return inner_->removeAll(); }
    HResult setBool(uint32_t t, int32_t v) override { return inner_->setBool(t, v); }
    HResult setInt32(uint32_t t, int32_t v) override { return inner_->setInt32(t, v); }
    HResult setUInt32(uint32_t t, uint32_t v) override { return inner_->setUInt32(t, v); }
    HResult setDouble(uint32_t t, double v) override { return inner_->setDouble(t, v); }
    HResult setGuid(uint32_t t, const Guid* v) override { return inner_->setGuid(t, v); }
    HResult setString(uint32_t t, const wchar_t* v) override { return inner_->setString(t, v); }
    HResult reserved14() override { return kNotImplemented; }
    HResult getBool(uint32_t t, int32_t* v) override { return inner_->getBool(t, v); }
    HResult getInt32(uint32_t t, int32_t* v) override { return inner_->getInt32(t, v); }
    HResult getUInt32(uint32_t t, uint32_t* v) override { return inner_->getUInt32(t, v); }
    HResult getDouble(uint32_t t, double* v) override { return inner_->getDouble(t, v); }
    HResult getGuid(uint32_t t, Guid* v) override { return inner_->getGuid(t, v); }
    HResult getString(uint32_t t, wchar_t** v) override { return inner_->getString(t, v); }
    // The only access to time stamps that this interface offers; the raw getTimestamp belongs to a
    // newer one.
    HResult getTimestampFields(uint32_t t, mxSysTimestampFields* v) override {
        return inner_->getTimestampFields(t, v);
    }

  private:
    ImxSysPropertyBag* inner_;
};

// Copies from the service's bags: values by type, the source's changed tags, and time
// stamps either raw or, from a first-generation bag, through their calendar fields.
TEST(DynamicPropertyBag, CopiesFromAnyBagOfTheService) {
    qvsysapi::ImxSysFramework* framework = nullptr;
    ASSERT_EQ(qvsysInstantiateFramework3(1, 0, 2, L"x", &framework), kOk);
    ImxSysPropertyBag* source = nullptr;
    ASSERT_EQ(framework->createPropertyBag(&source), kOk);
    // Relies on the service's bag implementing the fourth interface; the cast takes no reference
    // of its own.
    auto* source4 = static_cast<ImxSysPropertyBag4*>(source);
    const mxSysAttrTimestampUTC noon{0, 1686830400 + 2082844800LL};
    const mxSysAttrTimestampUTC early{0, 100};  // early 1904: before what local time converts back
    source->setUInt32(1, 11);
    source->setString(2, L"two");
    source4->setTimestamp(3, &noon);
    source4->setTimestamp(4, &early);
    // Drops the marks left by the four writes, then marks tag 2 alone. A copy that kept marks from
    // its own writes would list 1 to 4 instead.
    source4->clearChangedTags();
    source4->markChanged(2);

    Bag raw;
    ASSERT_EQ(raw->copyFrom(source), kOk);
    ImxSysEnumPropertyTag* changed = nullptr;
    ASSERT_EQ(raw->enumerateChangedTags(&changed), kOk);
    EXPECT_EQ(drain(changed), std::vector<uint32_t>{2}) << "the source's changed tags";
    changed->release();
    mxSysAttrTimestampUTC t{};
    EXPECT_EQ(raw->getTimestamp(4, &t), kOk);
    EXPECT_EQ(t.seconds, 100) << "a raw copy keeps any time";

    // Wraps the same source, so any difference between the two copies comes from the interface
    // that copyFrom could reach.
    FirstGenerationBag old(source);
    Bag fields;
    ASSERT_EQ(fields->copyFrom(&old), kOk);
    EXPECT_EQ(fields->enumerateChangedTags(&changed), kFalse)
        << "no changed tags without the newer interface";
    uint32_t u = 0;
    EXPECT_EQ(fields->getUInt32(1, &u), kOk);
    EXPECT_EQ(u, 11u);
    // Noon has a fraction of 0, so nothing is lost when it passes through calendar fields that are
    // read back as whole seconds.
    EXPECT_EQ(fields->getTimestamp(3, &t), kOk);
    EXPECT_EQ(t.seconds, noon.seconds) << "whole seconds survive the calendar fields";
    EXPECT_EQ(fields->getTimestamp(4, &t), kOk);
    EXPECT_EQ(t.seconds, 0) << "a time the conversion cannot give back becomes 0";

    EXPECT_EQ(fields->copyFrom(nullptr), kNullPointer);
    // Released only now because old still points to this bag; raw and fields hold their own
    // copies.
    source->release();
    framework->release();
}

class Recorder : public sysapicpp::NotificationHandler {
  public:
    void notify(int32_t, const std::vector<std::string>&) override { ++calls; }
    int calls = 0;
};

TEST(NotificationHandler, NullContextAndNullNames) {
    auto* handler = CQVComObject<sysapicpp::CmxNotificationHandler>::createInstance();
    // Names are null here as well, yet the answer is kFalse and not kNullPointer, so the context
    // is looked at first.
    EXPECT_EQ(handler->notify(nullptr, 1, nullptr), kFalse) << "a null context reads nothing";
    Recorder recorder;
    EXPECT_EQ(handler->notify(&recorder, 1, nullptr), kNullPointer);
    // The null names must be refused before anything is forwarded to the recorder.
    EXPECT_EQ(recorder.calls, 0);
    handler->release();
}

}  // namespace
