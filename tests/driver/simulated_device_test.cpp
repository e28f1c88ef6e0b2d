// Whole-instrument and utility functions of a simulated instrument through the public
// library: the device reset reaching every session of the instrument, channel names and counts
// from texts, the instrument's error queue, the session lock across calls, and the register
// file and flash EEPROM with their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;

// The failure codes have their top bit set, so they are written as unsigned hex and cast: as a
// signed ViStatus each is negative. That keeps them apart from 0 and from the positive answers,
// such as a needed buffer size, in the tables below.
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0020u);
constexpr ViStatus kEmptyIndexList = static_cast<ViStatus>(0xBFFA003Du);
constexpr ViStatus kIndexTooHigh = static_cast<ViStatus>(0xBFFA0051u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
constexpr ViStatus kNotLocked = static_cast<ViStatus>(0xBFFA1191u);

ViSession open(const char* device) {
    return qvtest::openSimulated(device);
}

// The start value -99.0 is no level these tests set or expect, so a getter that answers 0 without
// writing still fails the comparison. EXPECT is used because ASSERT cannot stand in a function
// that returns a value.
double level(ViSession vi, const char* channel) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value), 0);
    return value;
}

// The start value -1 keeps a call that writes nothing from passing as 0, the state the reset test
// expects once nothing runs.
ViInt32 sessionState(ViSession vi) {
    ViInt32 state = -1;
    EXPECT_EQ(qvAmpora_GetSessionState(vi, "", &state), 0);
    return state;
}

// A device reset is the hardware's: the other session on the same instrument loses its
// configuration and stops too, a session on another instrument keeps everything.
TEST(SimulatedDevice, ADeviceResetReachesEverySessionOfTheInstrumentAndNoOther) {
    runIsolated([] {
        const ViSession first = open("Dev1");
        const ViSession second = open("Dev1");
        const ViSession other = open("Dev2");
        // The level goes to channel 0 and the start to channel 1, so the reset has both a setting
        // and a running channel to undo in each session.
        for (ViSession vi : {first, second, other}) {
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.5), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "1"), 0);
        }
        // Both instruments get the same word in the same register, so only the reset can explain
        // the different readings further down.
        ASSERT_EQ(qvAmpora_WriteRegister(first, 1, 7, 0xBEEF), 0);
        ASSERT_EQ(qvAmpora_WriteRegister(other, 1, 7, 0xBEEF), 0);

        EXPECT_EQ(qvAmpora_ResetDevice(first), 0);

        for (ViSession vi : {first, second}) {
            EXPECT_EQ(level(vi, "0"), 0.0);
            // Starts as VI_TRUE so that only a written VI_FALSE passes. A level of 0.0 alone could
            // also be a stored setting; this flag shows that the user's setting itself is gone.
            ViBoolean set = VI_TRUE;
            EXPECT_EQ(qvAmpora_AttributeWasSetByUser(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &set), 0);
            EXPECT_EQ(set, VI_FALSE);
            EXPECT_EQ(sessionState(vi), 0) << "nothing runs after the reset";
        }
        EXPECT_EQ(level(other, "0"), 2.5);
        EXPECT_NE(sessionState(other), 0);
        // Starts at 1 so that a read which writes nothing cannot pass for a cleared register. The
        // read goes through the second session although the first wrote the word.
        ViUInt16 word = 1;
        EXPECT_EQ(qvAmpora_ReadRegister(second, 1, 7, &word), 0);
        EXPECT_EQ(word, 0) << "the registers of the reset instrument are cleared";
        EXPECT_EQ(qvAmpora_ReadRegister(other, 1, 7, &word), 0);
        EXPECT_EQ(word, 0xBEEF);

        // Channel 0 still holds 2.5 here, so with 4.0 on channel 1 the reset has to reach two
        // channels with different levels.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(other, "1", 4.0), 0);
        EXPECT_EQ(qvAmpora_ResetWithDefaults(other), 0);
        EXPECT_EQ(level(other, "0"), 0.0);
        EXPECT_EQ(level(other, "1"), 0.0);
        for (ViSession vi : {first, second, other}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// Lists and ranges become names joined by commas, in the order given: "1, 0" stays "1,0", while
// the falling range "1-0" is refused. Sizes count the terminating null, so "0,1" needs 3 + 1 = 4,
// the answer for size 0 and for size 2. With size 2 there is room for "0" and its null only.
TEST(SimulatedDevice, ChannelNamesFromAnIndexText) {
    struct Case {
        const char* index;
        ViInt32 size;
        // 0 for a complete copy, positive for the size needed, negative for a refusal.
        ViStatus expected;
        const char* names;  // what the buffer holds after the call; null: untouched
    };
    const Case cases[] = {
        {"0", 16, 0, "0"},
        {"1, 0", 16, 0, "1,0"},
        {"0-1", 16, 0, "0,1"},
        {"0:1", 16, 0, "0,1"},
        {"0-1", 0, 4, nullptr},  // size 0 asks the size
        {"0-1", 2, 4, "0"},      // a cut copy answers the size needed
        {"3,4", 16, kIndexTooHigh, nullptr},
        {"1-0", 16, kInvalidValue, nullptr},
        {"a", 16, kInvalidValue, nullptr},
        {"  ", 16, kEmptyIndexList, nullptr},
        {nullptr, 16, kNullPointer, nullptr},
        {"0", -1, kInvalidValue, nullptr},
    };
    runIsolated([&] {
        const ViSession vi = open("Dev1");
        for (const Case& c : cases) {
            // A std::string must not be built from a null pointer, so the null case gets a text of
            // its own.
            SCOPED_TRACE(std::string(c.index != nullptr ? c.index : "(null)") + " size " +
                         std::to_string(c.size));
            char buffer[16];
            // Fifteen '#' and a null: an untouched buffer reads back as exactly the text expected
            // where names is null, and the comparison finds an end even if the call writes
            // nothing.
            std::memset(buffer, '#', sizeof buffer);
            buffer[15] = '\0';
            EXPECT_EQ(qvAmpora_GetChannelNameFromString(vi, c.index, c.size, buffer), c.expected);
            EXPECT_STREQ(buffer, c.names != nullptr ? c.names : "###############");
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// An empty and a null text both stand for the whole instrument, 4 channels here, and a range
// counts both its ends, so "1-3" gives 3. Channel 7 answers kUnknownChannel, whereas an index
// beyond the last in the name lookup above answers kIndexTooHigh.
TEST(SimulatedDevice, ChannelCountOfAChannelString) {
    struct Case {
        const char* channels;
        ViStatus expected;
        ViUInt32 count;
    };
    const Case cases[] = {
        {"", 0, 4}, {nullptr, 0, 4}, {"1", 0, 1}, {"1-3", 0, 3}, {"0,2", 0, 2}, {"7", kUnknownChannel, 99},
    };
    runIsolated([&] {
        const ViSession vi = open("Dev1");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.channels != nullptr ? c.channels : "(null)");
            // Set anew for each case, so no count is carried over from the one before; the refused
            // "7" must leave this 99 in place.
            ViUInt32 count = 99;
            EXPECT_EQ(qvAmpora_ParseChannelCount(vi, c.channels, &count), c.expected);
            EXPECT_EQ(count, c.count);
        }
        EXPECT_EQ(qvAmpora_ParseChannelCount(vi, "", nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The simulated hardware queues no errors of its own, whatever the driver refused before; the
// attribute cache holds nothing that invalidation could lose.
TEST(SimulatedDevice, ErrorQueryAndInvalidationLeaveTheConfiguration) {
    runIsolated([] {
        const ViSession vi = open("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.5), 0);
        // This refusal gives the error query something it could wrongly report, and the level read
        // at the end must still be 1.5, not 100.0.
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 100.0), kInvalidValue);
        ViInt32 code = -1;
        ViChar message[256] = "unchanged";
        EXPECT_EQ(qvAmpora_error_query(vi, &code, message), 0);
        EXPECT_EQ(code, 0);
        EXPECT_STREQ(message, "No error.");
        EXPECT_EQ(qvAmpora_error_query(vi, nullptr, message), kNullPointer);

        EXPECT_EQ(qvAmpora_InvalidateAllAttributes(vi), 0);
        EXPECT_EQ(level(vi, "0"), 1.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The lock the application takes nests for its holder and follows the caller's flag: taken
// only when the flag says it is not held yet, released only when it says it is.
TEST(SimulatedDevice, TheSessionLockFollowsTheCallersFlag) {
    runIsolated([] {
        const ViSession vi = open("Dev1");
        ViBoolean held = VI_FALSE;
        EXPECT_EQ(qvAmpora_LockSession(vi, &held), 0);
        EXPECT_EQ(held, VI_TRUE);
        // If this call took the lock a second time, the single release below would leave one hold,
        // and the later unlock without a flag would answer 0 instead of kNotLocked.
        EXPECT_EQ(qvAmpora_LockSession(vi, &held), 0) << "held already: not taken again";
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0) << "the holder goes on calling";
        EXPECT_EQ(qvAmpora_UnlockSession(vi, &held), 0);
        EXPECT_EQ(held, VI_FALSE);
        EXPECT_EQ(qvAmpora_UnlockSession(vi, &held), 0) << "not held: nothing to release";
        EXPECT_EQ(qvAmpora_UnlockSession(vi, nullptr), kNotLocked);
        // Without a flag each call counts: two locks need two unlocks, and the third unlock finds
        // nothing held.
        EXPECT_EQ(qvAmpora_LockSession(vi, nullptr), 0);
        EXPECT_EQ(qvAmpora_LockSession(vi, nullptr), 0);
        EXPECT_EQ(qvAmpora_UnlockSession(vi, nullptr), 0);
        EXPECT_EQ(qvAmpora_UnlockSession(vi, nullptr), 0);
        EXPECT_EQ(qvAmpora_UnlockSession(vi, nullptr), kNotLocked);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedDevice, RegistersAreCheckedAndKeptPerInstrument) {
    runIsolated([] {
        const ViSession vi = open("Dev1");
        const ViSession again = open("Dev1");
        const ViSession other = open("Dev2");
        // The last register of the last bank: banks and registers count from 0, so this is the
        // highest pair accepted.
        EXPECT_EQ(qvAmpora_WriteRegister(vi, SIMPLUGIN_REGISTER_BANKS - 1, SIMPLUGIN_REGISTERS_PER_BANK - 1,
                                         0x1234),
                  0);
        ViUInt16 word = 0;
        EXPECT_EQ(qvAmpora_ReadRegister(again, SIMPLUGIN_REGISTER_BANKS - 1, SIMPLUGIN_REGISTERS_PER_BANK - 1,
                                        &word),
                  0);
        EXPECT_EQ(word, 0x1234) << "another session on the same instrument reads it";
        EXPECT_EQ(qvAmpora_ReadRegister(other, SIMPLUGIN_REGISTER_BANKS - 1, SIMPLUGIN_REGISTERS_PER_BANK - 1,
                                        &word),
                  0);
        EXPECT_EQ(word, 0) << "another instrument has its own registers";

        // A marker the refused reads must leave alone. Each read below goes one past a single
        // bound and keeps the other number valid, so the bank and register checks are tested
        // separately.
        word = 7;
        EXPECT_EQ(qvAmpora_ReadRegister(vi, SIMPLUGIN_REGISTER_BANKS, 0, &word), kInvalidValue);
        EXPECT_EQ(qvAmpora_ReadRegister(vi, 0, SIMPLUGIN_REGISTERS_PER_BANK, &word), kInvalidValue);
        EXPECT_EQ(word, 7);
        EXPECT_EQ(qvAmpora_WriteRegister(vi, 0, SIMPLUGIN_REGISTERS_PER_BANK, 1), kInvalidValue);
        EXPECT_EQ(qvAmpora_ReadRegister(vi, 0, 0, nullptr), kNullPointer);
        for (ViSession s : {vi, again, other}) {
            EXPECT_EQ(qvAmpora_close(s), 0);
        }
    });
}

// Flash keeps its contents across sessions; a write only clears bits, an erase sets a whole
// sector back; nothing outside the chip is read or written.
TEST(SimulatedDevice, FlashEepromBehavesAsFlash) {
    // Being a constexpr constant, it can be used in the lambda below without a capture.
    constexpr ViInt32 kSize = SIMPLUGIN_FLASH_SECTORS * SIMPLUGIN_FLASH_SECTOR_SIZE;
    runIsolated([] {
        ViSession vi = open("Dev1");
        unsigned char bytes[4] = {0x0F, 0xF0, 0x00, 0xFF};
        // The block starts two bytes before the end of sector 0, so 0x0F and 0xF0 land there and
        // 0x00 and 0xFF in sector 1. One write thus crosses the boundary and prepares the erase
        // check.
        EXPECT_EQ(qvAmpora_WriteFlashEEPROMBlock(vi, SIMPLUGIN_FLASH_SECTOR_SIZE - 2, 4, bytes), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);

        vi = open("Dev1");
        unsigned char read[6] = {};
        // Reads one byte more on either side of the four written; both neighbours must still be
        // 0xFF, the erased state.
        EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, SIMPLUGIN_FLASH_SECTOR_SIZE - 3, 6, read), 0);
        const std::vector<unsigned char> kept(read, read + 6);
        EXPECT_EQ(kept, (std::vector<unsigned char>{0xFF, 0x0F, 0xF0, 0x00, 0xFF, 0xFF}));

        // The cell holds 0x0F, and 0x0F AND 0xF3 is 0x03: the high bits asked for stay 0, because
        // a write cannot set them again.
        unsigned char over[1] = {0xF3};
        EXPECT_EQ(qvAmpora_WriteFlashEEPROMBlock(vi, SIMPLUGIN_FLASH_SECTOR_SIZE - 2, 1, over), 0);
        EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, SIMPLUGIN_FLASH_SECTOR_SIZE - 2, 1, read), 0);
        EXPECT_EQ(read[0], 0x03) << "old AND new";

        EXPECT_EQ(qvAmpora_EraseFlashEEPROMSector(vi, 0), 0);
        // The first two bytes lie in sector 0 and return to 0xFF. The third is the first byte of
        // sector 1, where the 0x00 written earlier shows that the erase stopped at the boundary.
        EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, SIMPLUGIN_FLASH_SECTOR_SIZE - 2, 3, read), 0);
        EXPECT_EQ(std::vector<unsigned char>(read, read + 3), (std::vector<unsigned char>{0xFF, 0xFF, 0x00}))
            << "only sector 0 is erased";

        struct Bad {
            ViInt32 address;
            ViInt32 count;
        };
        // A negative address, a negative count, a block that starts on the last byte and runs one
        // over, and one that starts just past the end. No count exceeds the four bytes of the
        // source buffer.
        for (const Bad& b : {Bad{-1, 1}, Bad{0, -1}, Bad{kSize - 1, 2}, Bad{kSize, 1}}) {
            SCOPED_TRACE(std::to_string(b.address) + "+" + std::to_string(b.count));
            std::memset(read, 0x5A, sizeof read);
            EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, b.address, b.count, read), kInvalidValue);
            EXPECT_EQ(read[0], 0x5A);
            EXPECT_EQ(qvAmpora_WriteFlashEEPROMBlock(vi, b.address, b.count, bytes), kInvalidValue);
        }
        // The last byte alone is accepted, the counterpart of the refused two-byte read from the
        // same address.
        EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, kSize - 1, 1, read), 0);
        EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, 0, 0, nullptr), 0) << "nothing to read";
        // A null buffer is refused only once there is a byte to copy.
        EXPECT_EQ(qvAmpora_ReadFlashEEPROMBlock(vi, 0, 1, nullptr), kNullPointer);
        // Sectors count from 0, so these two numbers lie just outside either end.
        EXPECT_EQ(qvAmpora_EraseFlashEEPROMSector(vi, SIMPLUGIN_FLASH_SECTORS), kInvalidValue);
        EXPECT_EQ(qvAmpora_EraseFlashEEPROMSector(vi, -1), kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
