/*
 * Opens the handheld's devices by name. OpenDevice refuses an empty state folder or a name shorter
 * than four characters, then hands the name to the opener in kDevices whose three letters match
 * its start. COM names are read as decimal port numbers and passed on to ComPort; the sync port is
 * refused while the desktop link is up. SCP opens only "SCP1", and only while the profile has the
 * WLAN module powered. Each MAC query reloads the profile and the module's settings, so a change
 * of power or adapter shows at the next call without reopening.
 */
#include "emulator/devices.h"

#include <cstring>

#include "emulator/state_folder.h"
#include "emulator/wlan_module.h"
#include "platform/core/le.h"
#include "platform/core/text.h"

namespace emulator {
namespace {

std::unique_ptr<ce::DeviceFile> OpenComPort(const std::filesystem::path& stateDir,
                                            std::u16string_view name, DWORD* error) {
    // OpenDevice has already checked that the name has at least four characters, so this is the
    // part after the three letters and holds at least one character.
    const std::u16string_view number = name.substr(3);
    // The number as written: "COM260" is port 260, never a port of its low byte; "COM02" is no
    // port's name.
    if (number.empty() || number.size() > 9 || number[0] == u'0') {
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    unsigned n = 0;
    // Builds the number digit by digit, so "COM260" gives 2, then 26, then 260. Nine digits at
    // most stay below 4,294,967,295, so the unsigned value cannot wrap.
    for (char16_t c : number) n = n * 10 + static_cast<unsigned>(c - u'0');
    // Port 2 belongs to the link only while LinkUp is true; with the link down, COM2 opens like
    // any other port.
    if (n == kSyncPort && StateFolder(stateDir).LinkUp()) {
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    // The full name, not the parsed number, goes on to ComPort.
    return ce::ComPort::Open(stateDir, name, error);
}

// "SCP1": the WLAN driver's stream device, there while the module in the CF slot is powered. It
// answers the MAC query (kScpQuery with the OID kOidCurrentAddress) with the module's address.
class WlanDriver : public ce::DeviceFile {
  public:
    explicit WlanDriver(std::filesystem::path stateDir) : stateDir_(std::move(stateDir)) {}
    BOOL Read(void*, DWORD, DWORD*) override { return Refuse(ERROR_NOT_SUPPORTED); }
    BOOL Write(const void*, DWORD, DWORD*) override { return Refuse(ERROR_NOT_SUPPORTED); }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        // Zeroed before any refusal, so a failed call never leaves the caller a stale count.
        if (returned) *returned = 0;
        if (code != kScpQuery) return Refuse(ERROR_NOT_SUPPORTED);
        if (!in || inSize < 4) return Refuse(ERROR_INVALID_PARAMETER);
        if (le::Get32(static_cast<const std::uint8_t*>(in)) != kOidCurrentAddress)
            return Refuse(ERROR_NOT_SUPPORTED);
        if (!out || outSize < 6) return Refuse(ERROR_INSUFFICIENT_BUFFER);
        // Read fresh on every query rather than at open time, so powering the module off after the
        // open still refuses the query.
        const WlanModule module(stateDir_);
        Profile p;
        WlanSettings w;
        // Refused when the profile cannot be loaded, WLAN power is off, the module's settings
        // cannot be read, or the adapter is D4.
        if (!StateFolder(stateDir_).LoadProfile(&p, nullptr) || !p.wlanPower ||
            !module.Load(&w, nullptr) || w.adapter == D4)
            return Refuse(ERROR_DEVICE_NOT_CONNECTED);
        // Checked only after the adapter is known to be connected, so a disconnected adapter does
        // not use up a requested failure.
        if (module.TakeFailure("SCP1")) return Refuse(ERROR_GEN_FAILURE);
        // Copies the whole MAC; the outSize check above ensures the caller's buffer holds at least
        // 6 bytes.
        std::memcpy(out, w.mac.data(), w.mac.size());
        if (returned) *returned = static_cast<DWORD>(w.mac.size());
        return TRUE;
    }

  private:
    // Sets the error and returns FALSE, as the stream device's caller expects.
    static BOOL Refuse(DWORD error) {
        SetLastError(error);
        return FALSE;
    }
    std::filesystem::path stateDir_;
};

// Power is checked at open time as well: with WLAN off, "SCP1" does not exist at all, which is a
// different error from the query's ERROR_DEVICE_NOT_CONNECTED.
std::unique_ptr<ce::DeviceFile> OpenWlanDriver(const std::filesystem::path& stateDir,
                                               std::u16string_view name, DWORD* error) {
    Profile p;
    if (name != u"SCP1" || !StateFolder(stateDir).LoadProfile(&p, nullptr) || !p.wlanPower) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return std::make_unique<WlanDriver>(stateDir);
}

struct DeviceRow {
    std::u16string_view letters;
    std::unique_ptr<ce::DeviceFile> (*open)(const std::filesystem::path&, std::u16string_view,
                                            DWORD*);
};
// Matched in order against the first three characters of the name; a name whose letters match no
// row gets ERROR_FILE_NOT_FOUND from OpenDevice.
constexpr DeviceRow kDevices[] = {
    {u"COM", OpenComPort},
    {u"SCP", OpenWlanDriver},
};

}  // namespace

// The access argument is not used by any device here.
std::unique_ptr<ce::DeviceFile> OpenDevice(const std::filesystem::path& stateDir,
                                           std::u16string_view name, DWORD, DWORD* error) {
    if (stateDir.empty() || name.size() < 4) {
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    for (const DeviceRow& row : kDevices)
        if (name.substr(0, 3) == row.letters) return row.open(stateDir, name, error);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

}  // namespace emulator
