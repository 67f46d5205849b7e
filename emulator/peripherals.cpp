/*
 * Reads and writes the peripheral records at fixed offsets of the register file that every
 * handheld process shares. Each access opens the file, does one positioned read or write and
 * closes it again, so no descriptor is kept between calls and each call sees what the last writer
 * left. Values are little-endian 32-bit words, and 64-bit times are stored as two words, low
 * first. WriteLed builds on ReadLed, to carry the change count, and on Gpio101High;
 * PeripheralStatus formats what those two return.
 */
#include "emulator/peripherals.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "shared/device_records.h"

namespace emulator {
namespace {

constexpr off_t kFlashModes = 0x200;
constexpr off_t kGpio101LowAt = 0x208;
constexpr off_t kLeds = 0x240;
// One LED record is eight 4-byte words: mode, cycle, on and off times, the change time as two
// words, the GPIO101 level and the change count. LED 1 therefore starts at 0x240 + 32 = 0x260.
constexpr off_t kLedRecord = 32;

bool ReadAt(const ce::DeviceState& state, off_t at, std::uint8_t* out, std::size_t n) {
    const int fd = ::open(state.RegisterFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A short read counts as failure, so a register file ending before at + n gives false rather
    // than partial data.
    const bool ok = ::pread(fd, out, n, at) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok;
}

bool WriteAt(const ce::DeviceState& state, off_t at, const std::uint8_t* data, std::size_t n) {
    // Opened without O_CREAT, so a missing register file makes the write fail instead of creating
    // it; only a write of all n bytes counts as success.
    const int fd = ::open(state.RegisterFile().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, data, n, at) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok;
}

std::optional<DWORD> Word(const ce::DeviceState& state, off_t at) {
    std::uint8_t b[4];
    if (!ReadAt(state, at, b, 4)) return std::nullopt;
    return le::Get32(b);
}

bool PutWord(const ce::DeviceState& state, off_t at, DWORD value) {
    std::uint8_t b[4];
    le::Put32(b, value);
    return WriteAt(state, at, b, 4);
}

std::string LedText(const LedState& led) {
    if (led.mode == 0) return "off";
    if (led.mode == 1) return "on";
    // Any mode other than 0 or 1 is shown as blink, with the microsecond times truncated to
    // milliseconds: 500000 and 250000 give "blink:500/250".
    return "blink:" + std::to_string(led.onTime / 1000) + "/" + std::to_string(led.offTime / 1000);
}

}  // namespace

bool ReadLed(const ce::DeviceState& state, UINT led, LedState* out) {
    // The index check keeps the offset inside the LED area: LED 2 would read at 0x280, past both
    // records.
    if (led >= kLedCount) return false;
    std::uint8_t b[kLedRecord];
    if (!ReadAt(state, kLeds + led * kLedRecord, b, sizeof b)) return false;
    LedState s;
    s.mode = static_cast<int>(le::Get32(b));
    s.totalCycleTime = static_cast<LONG>(le::Get32(b + 4));
    s.onTime = static_cast<LONG>(le::Get32(b + 8));
    s.offTime = static_cast<LONG>(le::Get32(b + 12));
    // Rebuilt from two words, low first, the way WriteLed stores it.
    s.changedAt = le::Get32(b + 16) | (std::uint64_t{le::Get32(b + 20)} << 32);
    s.gpio101AtChange = le::Get32(b + 24) != 0;
    s.changes = le::Get32(b + 28);
    *out = s;
    return true;
}

bool WriteLed(const ce::DeviceState& state, const NLED_SETTINGS_INFO& setting) {
    LedState before;
    // Reading first checks the LED number and fetches the old count, so the new record's count is
    // one more than before; a failed read writes nothing.
    if (!ReadLed(state, setting.LedNum, &before)) return false;
    const std::uint64_t now = platform::PlatformMilliseconds();
    std::uint8_t b[kLedRecord];
    le::Put32(b, static_cast<DWORD>(setting.OffOnBlink));
    le::Put32(b + 4, static_cast<DWORD>(setting.TotalCycleTime));
    le::Put32(b + 8, static_cast<DWORD>(setting.OnTime));
    le::Put32(b + 12, static_cast<DWORD>(setting.OffTime));
    le::Put32(b + 16, static_cast<DWORD>(now));
    le::Put32(b + 20, static_cast<DWORD>(now >> 32));
    // The GPIO101 level is read from the register file at this moment; an unreadable register is
    // recorded as low.
    le::Put32(b + 24, Gpio101High(state) ? 1 : 0);
    le::Put32(b + 28, before.changes + 1);
    return WriteAt(state, kLeds + setting.LedNum * kLedRecord, b, sizeof b);
}

bool FlashBankIdentifying(const ce::DeviceState& state, unsigned bank) {
    // Only banks 0 and 1 have a word: bank 1's is at 0x204, and bank 2 would land on the GPIO101
    // stamp at 0x208.
    if (bank > 1) return false;
    auto w = Word(state, kFlashModes + bank * 4);
    // Any value other than 1, or a word that cannot be read, means read-array mode.
    return w && *w == 1;
}

bool SetFlashBankIdentifying(const ce::DeviceState& state, unsigned bank, bool identifying) {
    if (bank > 1) return false;
    return PutWord(state, kFlashModes + bank * 4, identifying ? 1 : 0);
}

bool Gpio101High(const ce::DeviceState& state) {
    auto w = Word(state, kRegFileGPLR3);
    // A failed read of GPLR3's slot counts as low.
    return w && (*w & kGpio101Bit) != 0;
}

bool StampGpio101Low(const ce::DeviceState& state) {
    const std::uint64_t now = platform::PlatformMilliseconds();
    std::uint8_t b[8];
    le::Put32(b, static_cast<DWORD>(now));
    le::Put32(b + 4, static_cast<DWORD>(now >> 32));
    // The eight bytes overwrite the previous stamp, so only the latest drive low is kept.
    return WriteAt(state, kGpio101LowAt, b, sizeof b);
}

std::optional<std::uint64_t> Gpio101DrivenLowAt(const ce::DeviceState& state) {
    std::uint8_t b[8];
    if (!ReadAt(state, kGpio101LowAt, b, sizeof b)) return std::nullopt;
    const std::uint64_t at = le::Get32(b) | (std::uint64_t{le::Get32(b + 4)} << 32);
    // A zero stamp, as in a register file whose area was never written, is reported as no time at
    // all.
    if (at == 0) return std::nullopt;
    return at;
}

bool WriteCccr(const ce::DeviceState& state, DWORD value) {
    return PutWord(state, kRegFileCCCR, value);
}

std::string PeripheralStatus(const ce::DeviceState& state) {
    std::string s;
    for (UINT i = 0; i < kLedCount; ++i) {
        LedState led;
        // An LED whose record cannot be read shows "?" and the rest of the line still follows.
        s += "led" + std::to_string(i) + "=" + (ReadLed(state, i, &led) ? LedText(led) : "?") + " ";
    }
    return s + "gpio101=" + (Gpio101High(state) ? "1" : "0");
}

}  // namespace emulator
