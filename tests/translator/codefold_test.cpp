/*
 * Checks the two conversions between plain status codes and their folded form, mapErrorCode and
 * unmapErrorCode, which undo each other for all but one code in the table. That table of pairs
 * drives both directions, so a new row is tested forwards and backwards. Further tests probe the
 * edges of the target ranges and the symmetry of the range rows. The last two take the driver's
 * own codes, from headers and from text files in the source tree, and require both conversions to
 * leave them unchanged.
 */
#include "translator/codefold.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/ivierrors.h"
#include "support/qvamporaerrors.h"
#include "support/qvapal_codes.h"
#include "support/qvmxl_errors.h"

namespace {

// Literals such as 0xBFFA9400 are unsigned and exceed INT32_MAX, so a braced int32_t would reject
// them as narrowing; the cast keeps the bits and gives -1074097152.
constexpr int32_t c(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

// Equal fields mark a code that must pass through unchanged.
struct FoldCase {
    int32_t code;
    int32_t folded;
};

// The platform codes, the special device code, both ends of every range and its mirror,
// and codes just outside.
const FoldCase kFolds[] = {
    {-52000, c(0xBFFA9400)},  {-52005, c(0xBFFA9405)},  {-52256, c(0xBFFA9500)},  {52000, 0x3FFA9400},
    {52256, 0x3FFA9500},      {-51999, -51999},         {-52257, -52257},         {-88717, c(0xBFFA4000)},
    {-223899, c(0xBFFA479C)}, {-223800, c(0xBFFA47FF)}, {-224699, c(0xBFFA4738)}, {-224600, c(0xBFFA479B)},
    {-201023, c(0xBFFA4800)}, {-200000, c(0xBFFA4BFF)}, {-51023, c(0xBFFA6400)},  {-50000, c(0xBFFA67FF)},
    {-89999, c(0xBFFA6830)},  {-88000, c(0xBFFA6FFF)},  {-10999, c(0xBFFA6018)},  {-10000, c(0xBFFA63FF)},
    {-309799, c(0xBFFA7001)}, {-309700, c(0xBFFA7064)}, {223800, 0x4005B801},     {223899, 0x4005B864},
    {224600, 0x4005B865},     {224699, 0x4005B8C8},     {200000, 0x4005B401},     {201023, 0x4005B800},
    {50000, 0x40059801},      {51023, 0x40059C00},      {88000, 0x40059001},      {89999, 0x400597D0},
    {10000, 0x40059C01},      {10999, 0x40059FE8},      {309700, 0x40058F9C},     {309799, 0x40058FFF},
    {-9999, -9999},           {-11000, -11000},         {-309800, -309800},       {0, 0},
    {INT32_MIN, INT32_MIN},   {INT32_MAX, INT32_MAX},   {c(0xBFFA0011), c(0xBFFA0011)},
};

TEST(CodeFolding, FoldsEveryRangeAndLeavesOtherCodes) {
    for (const FoldCase& fold : kFolds) {
        // Order is kept within a range: -223899 lies 99 below -223800, and 0xBFFA479C lies 99
        // below 0xBFFA47FF.
        EXPECT_EQ(qvmxl::mapErrorCode(fold.code), fold.folded) << fold.code;
    }
}

TEST(CodeFolding, UnfoldingInvertsEveryFoldButTheDeviceCode) {
    for (const FoldCase& fold : kFolds) {
        // This code lies inside the range -89999 to -88000 but folds to 0xBFFA4000 instead of its
        // place there, 0xBFFA6D32, and that value is not unfolded again.
        if (fold.code == -88717) {
            continue;
        }
        EXPECT_EQ(qvmxl::unmapErrorCode(fold.folded), fold.code) << fold.folded;
    }
    EXPECT_EQ(qvmxl::unmapErrorCode(c(0xBFFA4000)), c(0xBFFA4000));
}

TEST(CodeFolding, UnfoldsEverythingInATargetRangeAndNothingElse) {
    // A driver code that lies in a target range is unfolded too: the algorithm, not the
    // shorter rule of thumb, decides.
    EXPECT_EQ(qvmxl::unmapErrorCode(c(0xBFFA4800)), -201023);
    // A plain code is not in a target range, although folding would change it.
    EXPECT_EQ(qvmxl::unmapErrorCode(-52005), -52005);
    EXPECT_EQ(qvmxl::unmapErrorCode(c(0xBFFA0011)), c(0xBFFA0011));
    EXPECT_EQ(qvmxl::unmapErrorCode(INT32_MIN), INT32_MIN);
    // One past 0xBFFA9500, the fold of -52256; the next two lines step just below 0xBFFA9400 and
    // just above 0xBFFA7064.
    EXPECT_EQ(qvmxl::unmapErrorCode(c(0xBFFA9501)), c(0xBFFA9501));
    EXPECT_EQ(qvmxl::unmapErrorCode(c(0xBFFA93FF)), c(0xBFFA93FF));
    EXPECT_EQ(qvmxl::unmapErrorCode(c(0xBFFA7065)), c(0xBFFA7065));
}

TEST(CodeFolding, MirroredHalfEntriesArePointMirrors) {
    // Rows come in pairs, an even index followed by its mirror at the next odd one.
    for (int k = 1; k < qvmxl::kCodeRangeHalfEntries; k += 2) {
        const qvmxl::CodeRange row = qvmxl::getCodeRange(k - 1);
        const qvmxl::CodeRange mirror = qvmxl::getCodeRange(k);
        EXPECT_EQ(mirror.low, -row.high);
        EXPECT_EQ(mirror.high, -row.low);
        // The top is the folded value of the range's high end. For -223899 to -223800 it is
        // 0xBFFA47FF, so the mirror's is 99 minus that, 0x4005B864, the fold of 223899. The sum is
        // done in 64 bits so that it cannot overflow.
        EXPECT_EQ(static_cast<int64_t>(mirror.top), static_cast<int64_t>(row.high) - row.low - row.top);
    }
}

TEST(CodeFolding, NoneOfTheDriversOwnConstantsLiesInAFoldedRange) {
    const int32_t constants[] = {
        ivierrors::ERR_GENERAL,
        ivierrors::ERR_READING_FILE,
        ivierrors::ERR_WRITING_FILE,
        ivierrors::ERR_INVALID_ATTRIBUTE,
        ivierrors::ERR_IVI_ATTR_NOT_WRITABLE,
        ivierrors::ERR_INVALID_VALUE,
        ivierrors::ERR_FUNCTION_NOT_SUPPORTED,
        ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED,
        ivierrors::ERR_UNKNOWN_CHANNEL_NAME,
        ivierrors::ERR_DUPLICATE_CHANNEL_STRING,
        ivierrors::ERR_CHANNEL_NAME_REQUIRED,
        ivierrors::ERR_CHANNEL_NAME_NOT_ALLOWED,
        ivierrors::ERR_MISSING_OPTION_NAME,
        ivierrors::ERR_MISSING_OPTION_VALUE,
        ivierrors::ERR_BAD_OPTION_VALUE,
        ivierrors::ERR_INDEX_IS_ONE_BASED,
        ivierrors::ERR_INDEX_IS_TOO_HIGH,
        ivierrors::ERR_BAD_CHANNEL_NAME,
        ivierrors::ERR_OUT_OF_MEMORY,
        ivierrors::ERR_NULL_POINTER,
        ivierrors::ERR_INVALID_SESSION_HANDLE,
        qvmxl::kErrorNULLPtr,
        qvmxl::kErrorLeadingUnderscoreInString,
        qvmxl::kErrorTrailingSpaceInString,
        qvmxl::kErrorLeadingSpaceInString,
        qvmxl::kErrorInvalidCharInString,
        qvmxl::kErrorEmptyString,
        qvmxl::kErrorNameTooLong,
        qvmxl::kErrorDeviceEntryNotFound,
        qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER,
        qvamporaerrors::ERROR_CHANNELS_IN_RESOURCE_NAME_MUST_BE_ORDERED_BY_INSTRUMENT,
    };
    for (int32_t code : constants) {
        // Unfolding must not change a code the driver really returned, and folding must not
        // disguise it, so each constant has to lie outside both the source and the target ranges.
        EXPECT_EQ(qvmxl::unmapErrorCode(code), code) << std::hex << code;
        EXPECT_EQ(qvmxl::mapErrorCode(code), code) << std::hex << code;
    }
}

// Every code the driver and its layers return, as the public code list and the explanation
// data name them: none of the driver's codes may be mistaken for a folded one.
TEST(CodeFolding, NoCodeOfTheDriverLiesInAFoldedRange) {
    std::vector<uint32_t> codes;
    for (const char* file : {"/tools/catalogue/status_codes.txt", "/tools/translator/explanations.txt"}) {
        std::ifstream in(std::string(QV_SOURCE_ROOT) + file);
        ASSERT_TRUE(in) << file;
        std::string line;
        while (std::getline(in, line)) {
            // Only lines with the code in the first column count; the ten characters taken are
            // "0x" and eight digits, which fit in 32 bits.
            if (line.rfind("0x", 0) == 0) {
                codes.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, 10), nullptr, 16)));
            }
        }
    }
    // Without a minimum count, a changed file format that yields no codes would let the loop below
    // pass without checking anything.
    ASSERT_GT(codes.size(), 60u);
    for (uint32_t bits : codes) {
        const int32_t code = static_cast<int32_t>(bits);
        EXPECT_EQ(qvmxl::unmapErrorCode(code), code) << std::hex << bits;
        EXPECT_EQ(qvmxl::mapErrorCode(code), code) << std::hex << bits;
    }
}

}  // namespace
