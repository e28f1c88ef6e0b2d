/* Base types, constants and callback types of the IVI engine interface.
 *
 * The function prototypes live in ivi/iviengine.h, which the build generates from the
 * engine catalogue and which includes this header. */
#ifndef QV_IVI_IVITYPES_H
#define QV_IVI_IVITYPES_H

#include <stdint.h>

/* Fixes the values that cross the boundary between the engine and the code that uses it: scalar
   types, flag bits, status codes, range tables and callback signatures. A callback receives a
   session, a channel name and an attribute number, answers with a ViStatus and passes any result
   back through a pointer. Sizes, numbers and field order form a binary interface: C linkage checks
   no types, so sides built with different definitions still link and then misread each other. The
   macro below keeps marked functions exported even when a library is built with hidden visibility. */
#define IVI_ENGINE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* VISA base types. The public header of the driver carries the same block behind the same
 * guard, so that both can be included together. */
#ifndef QV_VISA_BASE_TYPES
#define QV_VISA_BASE_TYPES
/* Whichever header is included first supplies this block and the other copy is skipped, so a
   change made in only one copy makes the types depend on include order. */
typedef uint8_t ViByte;
/* Spelled out as signed because the signedness of plain char, used for ViChar, depends on the
   platform. */
typedef signed char ViInt8;
typedef char ViChar;
typedef int16_t ViInt16;
typedef uint16_t ViUInt16;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef int64_t ViInt64;
typedef uint64_t ViUInt64;
typedef double ViReal64;
/* Two bytes wide, so a pointer to a C++ bool or to an int cannot stand in for a ViBoolean pointer. */
typedef ViUInt16 ViBoolean;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
/* ViSession, ViAttr and ViUInt32 are one type to the compiler: swapped arguments compile silently,
   and C++ overloads cannot tell them apart. */
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef ViChar* ViString;
/* Needed as a type of its own, since const ViString would make the pointer constant and leave the
   characters writable. */
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef void* ViAddr;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)
/* A bare 0 serves both as a null pointer and as a zero handle, but through a variable argument
   list it travels as an int, not as a pointer. */
#define VI_NULL 0
#define VI_SUCCESS ((ViStatus)0)
#endif

/* Data types of attributes (values of Ivi_GetAttributeType). */
#define IVI_VAL_INT32 1
/* The type numbers have gaps, so they suit a switch but not a dense array index. */
#define IVI_VAL_INT64 2
#define IVI_VAL_REAL64 4
#define IVI_VAL_STRING 5
#define IVI_VAL_ADDR 10
#define IVI_VAL_SESSION 11
#define IVI_VAL_BOOLEAN 13

/* Attribute flags. */
typedef ViInt32 IviAttrFlags;
#define IVI_VAL_NOT_SUPPORTED (1 << 0)
#define IVI_VAL_NOT_READABLE (1 << 1)
#define IVI_VAL_NOT_WRITABLE (1 << 2)
#define IVI_VAL_NOT_USER_READABLE (1 << 3)
#define IVI_VAL_NOT_USER_WRITABLE (1 << 4)
#define IVI_VAL_NEVER_CACHE (1 << 5)
#define IVI_VAL_ALWAYS_CACHE (1 << 6)
/* Two bits, 8 | 16 = 24. A test for hidden has to compare the masked flags with the whole value,
   because a non-zero result may mean that only one of the two is set. */
#define IVI_VAL_HIDDEN (IVI_VAL_NOT_USER_READABLE | IVI_VAL_NOT_USER_WRITABLE)
#define IVI_VAL_MULTI_CHANNEL (1 << 11)

/* Option flags of the attribute access functions. */
#define IVI_VAL_DIRECT_USER_CALL (1 << 2)
/* These options reuse the bit values of the attribute flags: 1 << 3 is 8 here and in
   IVI_VAL_NOT_USER_READABLE. The two sets must never be mixed in one word. */
#define IVI_VAL_SET_CACHE_ONLY (1 << 3)
#define IVI_VAL_DONT_MARK_AS_SET_BY_USER (1 << 4)

/* Attributes that every engine session carries. */
#define IVI_ATTR_RANGE_CHECK 1050002
#define IVI_ATTR_QUERY_INSTRUMENT_STATUS 1050003
#define IVI_ATTR_CACHE 1050004
#define IVI_ATTR_SIMULATE 1050005
#define IVI_ATTR_RECORD_COERCIONS 1050006
#define IVI_ATTR_DRIVER_SETUP 1050007
#define IVI_ATTR_INTERCHANGE_CHECK 1050021
#define IVI_ATTR_SPY 1050022
#define IVI_ATTR_USE_SPECIFIC_SIMULATION 1050023
#define IVI_ATTR_PRIMARY_ERROR 1050101
#define IVI_ATTR_SECONDARY_ERROR 1050102
#define IVI_ATTR_ERROR_ELABORATION 1050103
#define IVI_ATTR_CHANNEL_COUNT 1050203
#define IVI_ATTR_SPECIFIC_DRIVER_PREFIX 1050302
#define IVI_ATTR_IO_RESOURCE_DESCRIPTOR 1050304
#define IVI_ATTR_LOGICAL_NAME 1050305

/* The longest DriverSetup text that a session keeps. */
#define IVI_MAX_DRIVER_SETUP_LENGTH 511
/* Size of the fixed message and elaboration buffers of the interface. */
#define IVI_MAX_MESSAGE_BUF_SIZE 256

/* Status codes of the engine. */
#define IVI_STATUS_CODE_(offset) ((ViStatus)(0xBFFA0000u + (offset)))
/* The sum is formed unsigned and then cast, which sets the sign bit: 0xBFFA0000 becomes
   -1074135040, so these errors can be recognised by a status below zero. */
#define IVI_ERROR_CANNOT_RECOVER IVI_STATUS_CODE_(0x0000)
#define IVI_ERROR_INVALID_ATTRIBUTE IVI_STATUS_CODE_(0x000C)
#define IVI_ERROR_ATTR_NOT_WRITABLE IVI_STATUS_CODE_(0x000D)
#define IVI_ERROR_ATTR_NOT_READABLE IVI_STATUS_CODE_(0x000E)
#define IVI_ERROR_INVALID_VALUE IVI_STATUS_CODE_(0x0010)
#define IVI_ERROR_FUNCTION_NOT_SUPPORTED IVI_STATUS_CODE_(0x0011)
#define IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED IVI_STATUS_CODE_(0x0012)
#define IVI_ERROR_TYPES_DO_NOT_MATCH IVI_STATUS_CODE_(0x0015)
#define IVI_ERROR_UNKNOWN_CHANNEL_NAME IVI_STATUS_CODE_(0x0020)
#define IVI_ERROR_DUPLICATE_CHANNEL_STRING IVI_STATUS_CODE_(0x003E)
#define IVI_ERROR_CHANNEL_NAME_REQUIRED IVI_STATUS_CODE_(0x0044)
#define IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED IVI_STATUS_CODE_(0x0045)
#define IVI_ERROR_ATTR_ALREADY_EXISTS IVI_STATUS_CODE_(0x0046)
#define IVI_ERROR_MISSING_OPTION_NAME IVI_STATUS_CODE_(0x0049)
#define IVI_ERROR_MISSING_OPTION_VALUE IVI_STATUS_CODE_(0x004A)
#define IVI_ERROR_BAD_OPTION_NAME IVI_STATUS_CODE_(0x004B)
#define IVI_ERROR_BAD_OPTION_VALUE IVI_STATUS_CODE_(0x004C)
#define IVI_ERROR_INDEX_IS_ONE_BASED IVI_STATUS_CODE_(0x0050)
#define IVI_ERROR_INDEX_IS_TOO_HIGH IVI_STATUS_CODE_(0x0051)
#define IVI_ERROR_OUT_OF_MEMORY IVI_STATUS_CODE_(0x0056)
#define IVI_ERROR_NULL_POINTER IVI_STATUS_CODE_(0x0058)
#define IVI_ERROR_INVALID_SESSION_HANDLE IVI_STATUS_CODE_(0x1190)
#define IVI_ERROR_SESSION_NOT_LOCKED IVI_STATUS_CODE_(0x1191)
/* A function that this engine does not implement. */
#define IVI_ERROR_NOT_SUPPORTED_BY_ENGINE IVI_STATUS_CODE_(0x1F00)
/* Ivi_ParamPositionError: the code that names parameter n (1 to 9) as the invalid one. */
#define IVI_ERROR_PARAMETER_BASE ((ViStatus)0xBFFC0000u)
/* Adds to an already negative base: n = 3 gives 0xBFFC0003, or -1074003965. The macro does not
   check n. */
#define IVI_ERROR_PARAMETER(n) ((ViStatus)(IVI_ERROR_PARAMETER_BASE + (n)))

/* Range tables */
#define IVI_VAL_DISCRETE 0
#define IVI_VAL_RANGED 1
#define IVI_VAL_COERCED 2

typedef struct IviRangeTableEntry {
    /* Bounds are doubles whatever the attribute's type. Every ViInt32 fits exactly, but a ViInt64
       beyond 2^53 may be rounded. */
    ViReal64 discreteOrMinValue;
    ViReal64 maxValue;
    ViReal64 coercedValue;
    ViString cmdString;
    ViInt32 cmdValue;
} IviRangeTableEntry;

typedef struct IviRangeTable {
    ViInt32 type;
    ViBoolean hasMin;
    ViBoolean hasMax;
    ViString customInfo;
    /* No entry count is stored beside this pointer, so a reader has to find the end of the array
       by other means. */
    IviRangeTableEntry* rangeValues;
} IviRangeTable;
typedef IviRangeTable* IviRangeTablePtr;

typedef struct IviStringValueEntry {
    ViInt32 value;
    ViString string;
} IviStringValueEntry;
typedef IviStringValueEntry* IviStringValueTable;

typedef struct IviCoercionInfo {
    ViAttr attributeId;
    /* Held inside the structure, so copying the structure copies the name too; it has room for 255
       characters and the terminator. */
    ViChar channelName[IVI_MAX_MESSAGE_BUF_SIZE];
    ViInt32 valueType;
    ViReal64 desiredValue;
    ViReal64 coercedValue;
} IviCoercionInfo;

/* Hands back the address of a table instead of filling one in, so the table must still exist when
   the caller reads it after the return. */
typedef ViStatus (*RangeTableCallbackPtr)(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                          IviRangeTablePtr* rangeTable);

/* Attribute callbacks, one set per attribute type. */
#define IVI_DECLARE_ATTR_CALLBACKS_(Suffix, Type, ConstType)                                             \
    typedef ViStatus (*ReadAttr##Suffix##_CallbackPtr)(                                                  \
        ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId, Type * value);        \
    typedef ViStatus (*WriteAttr##Suffix##_CallbackPtr)(                                                 \
        ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId, ConstType value);     \
    typedef ViStatus (*CheckAttr##Suffix##_CallbackPtr)(ViSession vi, ViConstString channelName,         \
                                                        ViAttr attributeId, ConstType value);            \
    typedef ViStatus (*CoerceAttr##Suffix##_CallbackPtr)(                                                \
        ViSession vi, ViConstString channelName, ViAttr attributeId, ConstType value, Type * coerced);   \
    typedef ViStatus (*CompareAttr##Suffix##_CallbackPtr)(ViSession vi, ViConstString channelName,       \
                                                          ViAttr attributeId, ConstType coercedNewValue, \
                                                          ConstType cacheValue, ViInt32 * result);

/* Each line yields five typedefs, here ReadAttrViInt32_CallbackPtr and its Write, Check, Coerce
   and Compare counterparts. Type and ConstType differ only for strings: reading and coercing fill
   a ViChar buffer whose size is not passed, while inputs arrive as ViConstString. */
IVI_DECLARE_ATTR_CALLBACKS_(ViInt32, ViInt32, ViInt32)
IVI_DECLARE_ATTR_CALLBACKS_(ViInt64, ViInt64, ViInt64)
IVI_DECLARE_ATTR_CALLBACKS_(ViReal64, ViReal64, ViReal64)
IVI_DECLARE_ATTR_CALLBACKS_(ViString, ViChar, ViConstString)
IVI_DECLARE_ATTR_CALLBACKS_(ViBoolean, ViBoolean, ViBoolean)
IVI_DECLARE_ATTR_CALLBACKS_(ViSession, ViSession, ViSession)
IVI_DECLARE_ATTR_CALLBACKS_(ViAddr, ViAddr, ViAddr)
#undef IVI_DECLARE_ATTR_CALLBACKS_

#ifdef __cplusplus
}
#endif

#endif
