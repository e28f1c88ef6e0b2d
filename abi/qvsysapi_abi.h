// The interface of the system configuration service libqvsysapi as this project fixes it:
// result values, interface identifiers, property tags, and every vtable position of the
// COM-style interfaces. The driver and the project's own stand-in of the service both
// include this header, so the two always agree on the layout.
//
// Each interface is an abstract class whose virtual functions are declared in slot order
// (the three IUnknown operations first). Positions that no caller of this project uses are
// declared as reserved placeholders so that the later positions stay where they belong.
// An implementation answers 0x80004001 (not implemented) from a placeholder.
//
// Property bag generations: generation 1 holds positions 3-21, generation 2 adds 22-24,
// generation 3 adds 25-26 and generation 4 adds 27-30. Framework generations: the base
// interface holds positions 3-27, the second adds 28-34, the third 35-36, the fourth 37
// and the fifth 38-39; the companion interface has its one operation at position 4.
#pragma once

#include <cstdint>
#include <cwchar>

namespace qvsysapi {

using HResult = int32_t;

constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kNullPointer = static_cast<HResult>(0x80004003u);
constexpr HResult kFail = static_cast<HResult>(0x80004005u);
constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFFu);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057u);
constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
constexpr HResult kTypeMismatch = static_cast<HResult>(0x80040370u);
constexpr HResult kTagAbsent = static_cast<HResult>(0x80040371u);
constexpr HResult kAmbiguousName = static_cast<HResult>(0x80040375u);

// A 16-byte interface identifier in the usual GUID layout.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "identifiers are 16 bytes");

inline bool sameGuid(const Guid& a, const Guid& b) noexcept {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (int i = 0; i < 16; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

// The standard identifier of IUnknown and the service's own identifiers. The service's
// values are chosen once here and never change.
constexpr Guid kIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid kIID_ImxSysPropertyBag = {
    0x6B1C2A01, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x01}};
constexpr Guid kIID_ImxSysPropertyBag2 = {
    0x6B1C2A02, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x02}};
constexpr Guid kIID_ImxSysPropertyBag3 = {
    0x6B1C2A03, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x03}};
constexpr Guid kIID_ImxSysPropertyBag4 = {
    0x6B1C2A04, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x04}};
constexpr Guid kIID_ImxSysEnumPropertyTag = {
    0x6B1C2A10, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x10}};
constexpr Guid kIID_ImxSysNotificationHandler = {
    0x6B1C2A20, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x20}};
constexpr Guid kIID_ImxSysPropertyBagCollection = {
    0x6B1C2A30, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x30}};
constexpr Guid kIID_ImxSysFramework2 = {
    0x6B1C2A42, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x42}};
constexpr Guid kIID_ImxSysFramework3 = {
    0x6B1C2A43, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x43}};
constexpr Guid kIID_ImxSysFramework4 = {
    0x6B1C2A44, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x44}};
constexpr Guid kIID_ImxSysFramework5 = {
    0x6B1C2A45, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x45}};
constexpr Guid kIID_ImxSysFrameworkCompanion = {
    0x6B1C2A4F, 0x51D0, 0x4C8E, {0x9A, 0x11, 0x30, 0x5E, 0x71, 0x02, 0xB4, 0x4F}};

// Property tags the driver reads or sets.
namespace tag {
constexpr uint32_t kUserAlias = 0x101F000;         // string: the item's user-visible name
constexpr uint32_t kAliasFilter = 0x101D000;       // string: set with the name by the background search
constexpr uint32_t kEligible = 0x1024000;          // int32: 1 for the items that count under a shared name
constexpr uint32_t kPreferenceFlag = 0x12000000;   // bool: 0 is preferred between two eligible items
constexpr uint32_t kAccessoryName = 0x100A000;     // string: filter key of the accessory search
constexpr uint32_t kProductIdNewer = 0x103E000;    // uint32: product identifier, read first
constexpr uint32_t kProductId = 0x1005000;         // uint32: product identifier
constexpr uint32_t kSimulated = 0x1009000;         // bool
constexpr uint32_t kHexText = 0x1007000;           // string: a hexadecimal number
constexpr uint32_t kIdentity = 0x1022000;          // GUID
constexpr uint32_t kIdentityComposed = 0x1002000;  // uint32: 1 before an identity is composed
constexpr uint32_t kIdentityPart1 = 0x1018000;     // uint32
constexpr uint32_t kIdentityPart2 = 0x1019000;     // uint32
constexpr uint32_t kIdentityPart3 = 0x101A000;     // uint32
constexpr uint32_t kSelfCalibration = 0x1010000;   // bool: capability flag
}  // namespace tag

// Value type codes of a property.
enum ValueType : int32_t {
    kTypeBool = 1,
    kTypeInt32 = 2,
    kTypeUInt32 = 3,
    kTypeDouble = 4,
    kTypeGuid = 5,
    kTypeString = 6,
    kTypeTimestamp = 7,
};

// 128-bit absolute time: fraction of a second and seconds since 1904-01-01 00:00 UTC.
struct mxSysAttrTimestampUTC {
    uint64_t fraction;
    int64_t seconds;
};

// Calendar fields of a time stamp, -1 when not known.
struct mxSysTimestampFields {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

// Strings handed back by the service are length-prefixed wide strings: a uint32 count of
// characters stored in the four bytes before the first character, then the characters and
// a zero character. The whole block is allocated with malloc; the receiver frees it with
// free() on the address four bytes before the first character.

class IUnknown {
  public:
    virtual HResult queryInterface(const Guid& iid, void** out) = 0;  // 0
    virtual uint32_t addRef() = 0;                                    // 1
    virtual uint32_t release() = 0;                                   // 2

  protected:
    ~IUnknown() = default;
};

class ImxSysEnumPropertyTag : public IUnknown {
  public:
    virtual HResult next(uint32_t count, uint32_t* tags, uint32_t* fetched) = 0;  // 3
    virtual HResult skip(uint32_t count) = 0;                                     // 4
    virtual HResult reset() = 0;                                                  // 5
    virtual HResult clone(ImxSysEnumPropertyTag** out) = 0;                       // 6

  protected:
    ~ImxSysEnumPropertyTag() = default;
};

class ImxSysPropertyBag : public IUnknown {
  public:
    virtual HResult enumerateTags(ImxSysEnumPropertyTag** out) = 0;                   // 3
    virtual HResult hasTag(uint32_t tag) = 0;                                         // 4
    virtual HResult getValueType(uint32_t tag, int32_t* type) = 0;                    // 5
    virtual HResult removeValue(uint32_t tag) = 0;                                    // 6
    virtual HResult removeAll() = 0;                                                  // 7
    virtual HResult setBool(uint32_t tag, int32_t value) = 0;                         // 8
    virtual HResult setInt32(uint32_t tag, int32_t value) = 0;                        // 9
    virtual HResult setUInt32(uint32_t tag, uint32_t value) = 0;                      // 10
    virtual HResult setDouble(uint32_t tag, double value) = 0;                        // 11
    virtual HResult setGuid(uint32_t tag, const Guid* value) = 0;                     // 12
    virtual HResult setString(uint32_t tag, const wchar_t* value) = 0;                // 13
    virtual HResult reserved14() = 0;                                                 // 14
    virtual HResult getBool(uint32_t tag, int32_t* value) = 0;                        // 15
    virtual HResult getInt32(uint32_t tag, int32_t* value) = 0;                       // 16
    virtual HResult getUInt32(uint32_t tag, uint32_t* value) = 0;                     // 17
    virtual HResult getDouble(uint32_t tag, double* value) = 0;                       // 18
    virtual HResult getGuid(uint32_t tag, Guid* value) = 0;                           // 19
    virtual HResult getString(uint32_t tag, wchar_t** value) = 0;                     // 20
    virtual HResult getTimestampFields(uint32_t tag, mxSysTimestampFields* out) = 0;  // 21

  protected:
    ~ImxSysPropertyBag() = default;
};

class ImxSysPropertyBag2 : public ImxSysPropertyBag {
  public:
    virtual HResult clone(ImxSysPropertyBag** out) = 0;                     // 22
    virtual HResult clearChangedTags() = 0;                                 // 23
    virtual HResult enumerateChangedTags(ImxSysEnumPropertyTag** out) = 0;  // 24

  protected:
    ~ImxSysPropertyBag2() = default;
};

class ImxSysPropertyBag3 : public ImxSysPropertyBag2 {
  public:
    virtual HResult getTimestamp(uint32_t tag, mxSysAttrTimestampUTC* value) = 0;        // 25
    virtual HResult setTimestamp(uint32_t tag, const mxSysAttrTimestampUTC* value) = 0;  // 26

  protected:
    ~ImxSysPropertyBag3() = default;
};

class ImxSysPropertyBag4 : public ImxSysPropertyBag3 {
  public:
    virtual HResult lock() = 0;                                                 // 27
    virtual HResult unlock() = 0;                                               // 28
    virtual HResult clearChangedTag(uint32_t tag, int32_t* changedRemain) = 0;  // 29
    virtual HResult markChanged(uint32_t tag) = 0;                              // 30

  protected:
    ~ImxSysPropertyBag4() = default;
};

// Items of a search; each delivered item carries one reference.
class ImxSysEnumItems : public IUnknown {
  public:
    virtual HResult next(uint32_t count, IUnknown** items, uint32_t* fetched) = 0;  // 3

  protected:
    ~ImxSysEnumItems() = default;
};

// Names; each delivered string is the receiver's to free.
class ImxSysEnumNames : public IUnknown {
  public:
    virtual HResult next(uint32_t count, wchar_t** names, uint32_t* fetched) = 0;  // 3

  protected:
    ~ImxSysEnumNames() = default;
};

class ImxSysNotificationHandler : public IUnknown {
  public:
    virtual HResult notify(void* context, int32_t value, ImxSysEnumNames* names) = 0;  // 3

  protected:
    ~ImxSysNotificationHandler() = default;
};

// A collection of property bags, as qvsysCreatePropertyBagCollection hands it out and as
// the import receives it (the same interface under kIID_ImxSysPropertyBagCollection).
class ImxSysPropertyBagCollection : public IUnknown {
  public:
    virtual HResult count(uint32_t* count) = 0;                         // 3
    virtual HResult item(uint32_t index, ImxSysPropertyBag** bag) = 0;  // 4
    virtual HResult add(ImxSysPropertyBag* bag) = 0;                    // 5

  protected:
    ~ImxSysPropertyBagCollection() = default;
};

// The framework's base interface, as qvsysInstantiateFramework3 hands it out.
class ImxSysFramework : public IUnknown {
  public:
    virtual HResult findByText(const wchar_t* text, ImxSysEnumItems** out) = 0;  // 3
    virtual HResult find(const wchar_t* scope, uint32_t mode, ImxSysPropertyBag* filter,
                         ImxSysEnumItems** out) = 0;                              // 4
    virtual HResult listNames(const wchar_t* text, ImxSysEnumNames** out) = 0;    // 5
    virtual HResult getByText(const wchar_t* text, ImxSysPropertyBag** out) = 0;  // 6
    virtual HResult listItems(const wchar_t* text, ImxSysEnumItems** out) = 0;    // 7
    virtual HResult subscribe(const wchar_t* name, ImxSysNotificationHandler* handler,
                              void* context) = 0;  // 8
    virtual HResult submitTags(ImxSysPropertyBag* bag, uint32_t count, const uint32_t* tags,
                               int32_t flag) = 0;                               // 9
    virtual HResult createPropertyBag(ImxSysPropertyBag** out) = 0;             // 10
    virtual HResult submitTextNumber(const wchar_t* text, uint32_t value) = 0;  // 11
    virtual HResult forwardArguments(const wchar_t* text, uint32_t value) = 0;  // 12
    virtual HResult checkTextPair(const wchar_t* first, const wchar_t* second, int32_t value, int32_t* flag,
                                  wchar_t** out1, wchar_t** out2) = 0;  // 13
    virtual HResult checkPropertyBag(ImxSysPropertyBag* bag, int32_t flag, int32_t* result,
                                     wchar_t** explanation) = 0;                                         // 14
    virtual HResult submitThreeTexts(const wchar_t* a, const wchar_t* b, const wchar_t* c) = 0;          // 15
    virtual HResult describePropertyBag(ImxSysPropertyBag* bag, uint32_t value, wchar_t** out) = 0;      // 16
    virtual HResult submitTextFlag(const wchar_t* text, int32_t flag) = 0;                               // 17
    virtual HResult reserved18() = 0;                                                                    // 18
    virtual HResult reserved19() = 0;                                                                    // 19
    virtual HResult reserved20() = 0;                                                                    // 20
    virtual HResult reserved21() = 0;                                                                    // 21
    virtual HResult describeText(const wchar_t* text, int32_t flag, uint32_t value, wchar_t** out) = 0;  // 22
    virtual HResult submitTextsFlagBag(const wchar_t* a, const wchar_t* b, int32_t flag, const wchar_t* c,
                                       ImxSysPropertyBag* bag) = 0;  // 23
    virtual HResult submitTextsFlag(const wchar_t* a, const wchar_t* b, int32_t flag,
                                    const wchar_t* c) = 0;                   // 24
    virtual HResult submitTextPair(const wchar_t* a, const wchar_t* b) = 0;  // 25
    virtual HResult queryTextNumber(const wchar_t* text, uint64_t value, int32_t* result,
                                    wchar_t** explanation) = 0;          // 26
    virtual HResult forwardFlag(int32_t flag, const wchar_t* text) = 0;  // 27

  protected:
    ~ImxSysFramework() = default;
};

class ImxSysFramework2 : public ImxSysFramework {
  public:
    virtual HResult checkPropertyBagFlags(ImxSysPropertyBag* bag, int32_t flag1, int32_t flag2,
                                          int32_t* result, wchar_t** explanation) = 0;  // 28
    virtual HResult reserved29() = 0;                                                   // 29
    virtual HResult reserved30() = 0;                                                   // 30
    virtual HResult reserved31() = 0;                                                   // 31
    virtual HResult reserved32() = 0;                                                   // 32
    virtual HResult openPropertyBag(const wchar_t* name, ImxSysPropertyBag* bag, int32_t flag,
                                    wchar_t** explanation, ImxSysPropertyBag** out) = 0;  // 33
    virtual HResult checkTextNumber(const wchar_t* text, uint32_t value, int32_t* result,
                                    wchar_t** explanation) = 0;  // 34

  protected:
    ~ImxSysFramework2() = default;
};

class ImxSysFramework3 : public ImxSysFramework2 {
  public:
    virtual HResult findByTextNewer(const wchar_t* text, ImxSysEnumItems** out) = 0;  // 35
    virtual HResult importItems(const wchar_t* name, ImxSysPropertyBagCollection* first,
                                ImxSysPropertyBagCollection* second, int32_t value, uint32_t count,
                                ImxSysPropertyBag** bags, int32_t flag, int32_t* inOut,
                                ImxSysEnumItems** results) = 0;  // 36

  protected:
    ~ImxSysFramework3() = default;
};

class ImxSysFramework4 : public ImxSysFramework3 {
  public:
    virtual HResult describeTextPair(const wchar_t* a, int32_t flag, int32_t value, const wchar_t* b,
                                     uint32_t number, ImxSysPropertyBag* bag, wchar_t** out1,
                                     wchar_t** out2) = 0;  // 37

  protected:
    ~ImxSysFramework4() = default;
};

class ImxSysFramework5 : public ImxSysFramework4 {
  public:
    virtual HResult describeTexts(const wchar_t* a, uint32_t value, const wchar_t* b,
                                  wchar_t** out) = 0;                                            // 38
    virtual HResult describeTextNumber(const wchar_t* text, uint32_t value, wchar_t** out) = 0;  // 39

  protected:
    ~ImxSysFramework5() = default;
};

class ImxSysFrameworkCompanion : public IUnknown {
  public:
    virtual HResult reserved3() = 0;                                                             // 3
    virtual HResult describeTextNumber(const wchar_t* text, uint32_t value, wchar_t** out) = 0;  // 4

  protected:
    ~ImxSysFrameworkCompanion() = default;
};

}  // namespace qvsysapi

extern "C" {

// The first three arguments are always 1, 0 and 2; the expert list is comma-separated.
qvsysapi::HResult qvsysInstantiateFramework3(int32_t a, int32_t b, int32_t c, const wchar_t* experts,
                                             qvsysapi::ImxSysFramework** out);
qvsysapi::HResult qvsysCreatePropertyBagCollection(qvsysapi::ImxSysPropertyBagCollection** out);
}
