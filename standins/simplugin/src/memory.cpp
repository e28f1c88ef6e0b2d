// The simulated instrument's memories, per instrument (resource name) for the life of the
// process: a register file of kRegisterBanks banks of kRegistersPerBank 16-bit registers, all 0
// until written and again after a device reset, and a flash EEPROM of kFlashSectors sectors of
// kFlashSectorSize bytes that keeps what was written across sessions and resets. As flash
// does, a write can only clear bits (the stored byte becomes old AND new) and an erase sets a
// whole sector back to 0xFF, the state a new chip comes in. Every access is checked against
// these bounds.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

constexpr size_t kRegisterBanks = SIMPLUGIN_REGISTER_BANKS;
constexpr size_t kRegistersPerBank = SIMPLUGIN_REGISTERS_PER_BANK;
constexpr int64_t kFlashSectors = SIMPLUGIN_FLASH_SECTORS;
constexpr int64_t kFlashSectorSize = SIMPLUGIN_FLASH_SECTOR_SIZE;
constexpr int64_t kFlashSize = kFlashSectors * kFlashSectorSize;

struct DeviceMemory {
    std::vector<ViUInt16> registers = std::vector<ViUInt16>(kRegisterBanks * kRegistersPerBank, 0);
    std::vector<unsigned char> flash = std::vector<unsigned char>(static_cast<size_t>(kFlashSize), 0xFF);
};

// Taken only by the memory functions, never by another call of the instrument.
ForkHeld::Mutex gMemoryMutex;
const bool gMemoryHeldAcrossFork = (ForkHeld::hold(gMemoryMutex), true);
// Never destroyed: a call on another thread may still use it while the process ends.
std::map<std::string, DeviceMemory>& gMemories = *new std::map<std::string, DeviceMemory>;

// The instrument a session is open on, or a stored failure.
ViStatus deviceOf(ViSession vi, std::string& device) {
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        device = call.session().resourceName;
    }
    return call.status();
}

ViStatus checkRegister(ViSession vi, ViUInt16 bank, ViUInt16 offset) {
    if (bank >= kRegisterBanks || offset >= kRegistersPerBank) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Register " + std::to_string(bank) + ":" + std::to_string(offset) +
                        " does not exist: banks 0 to " + std::to_string(kRegisterBanks - 1) +
                        ", offsets 0 to " + std::to_string(kRegistersPerBank - 1) + ".");
    }
    return 0;
}

ViStatus checkBlock(ViSession vi, ViInt32 address, ViInt32 byteCount, const void* data) {
    if (address < 0 || byteCount < 0 ||
        static_cast<int64_t>(address) + static_cast<int64_t>(byteCount) > kFlashSize) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "The block of " + std::to_string(byteCount) + " bytes at " + std::to_string(address) +
                        " is not inside the flash EEPROM (0 to " + std::to_string(kFlashSize) + " bytes).");
    }
    if (byteCount > 0 && data == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The data buffer is null.");
    }
    return 0;
}

}  // namespace

void resetDeviceMemory(const std::string& device) {
    std::lock_guard<ForkHeld::Mutex> hold(gMemoryMutex);
    const auto found = gMemories.find(device);
    if (found != gMemories.end()) {
        std::fill(found->second.registers.begin(), found->second.registers.end(), 0);
    }
}

namespace entries {

ViStatus private_ReadRegister(ViSession vi, ViUInt16 registerBank, ViUInt16 registerOffset, ViAddr value) {
    if (value == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the register value is null.");
    }
    std::string device;
    ViStatus status = deviceOf(vi, device);
    if (status < 0 || (status = checkRegister(vi, registerBank, registerOffset)) < 0) {
        return status;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gMemoryMutex);
    *static_cast<ViUInt16*>(value) =
        gMemories[device].registers[registerBank * kRegistersPerBank + registerOffset];
    return 0;
}

ViStatus private_WriteRegister(ViSession vi, ViUInt16 registerBank, ViUInt16 registerOffset, ViUInt16 value) {
    std::string device;
    ViStatus status = deviceOf(vi, device);
    if (status < 0 || (status = checkRegister(vi, registerBank, registerOffset)) < 0) {
        return status;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gMemoryMutex);
    gMemories[device].registers[registerBank * kRegistersPerBank + registerOffset] = value;
    return 0;
}

ViStatus private_ReadFlashEEPROMBlock(ViSession vi, ViInt32 address, ViInt32 byteCount, ViAddr data) {
    std::string device;
    ViStatus status = deviceOf(vi, device);
    if (status < 0 || (status = checkBlock(vi, address, byteCount, data)) < 0) {
        return status;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gMemoryMutex);
    const std::vector<unsigned char>& flash = gMemories[device].flash;
    std::copy_n(flash.begin() + address, byteCount, static_cast<unsigned char*>(data));
    return 0;
}

ViStatus private_WriteFlashEEPROMBlock(ViSession vi, ViInt32 address, ViInt32 byteCount, ViAddr data) {
    std::string device;
    ViStatus status = deviceOf(vi, device);
    if (status < 0 || (status = checkBlock(vi, address, byteCount, data)) < 0) {
        return status;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gMemoryMutex);
    std::vector<unsigned char>& flash = gMemories[device].flash;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (ViInt32 k = 0; k < byteCount; ++k) {
        flash[static_cast<size_t>(address + k)] &= bytes[k];
    }
    return 0;
}

ViStatus private_EraseFlashEEPROMSector(ViSession vi, ViInt32 sector) {
    std::string device;
    const ViStatus status = deviceOf(vi, device);
    if (status < 0) {
        return status;
    }
    if (sector < 0 || sector >= kFlashSectors) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Sector " + std::to_string(sector) +
                        " does not exist: the flash EEPROM has sectors 0 to " +
                        std::to_string(kFlashSectors - 1) + ".");
    }
    std::lock_guard<ForkHeld::Mutex> hold(gMemoryMutex);
    std::vector<unsigned char>& flash = gMemories[device].flash;
    std::fill_n(flash.begin() + sector * kFlashSectorSize, kFlashSectorSize, 0xFF);
    return 0;
}

}  // namespace entries
}  // namespace simplugin
