// The restarts: into the boot loader's download through Flashgate, a clean cold boot, and a warm
// boot that can first drop driver registrations.

#include <cstring>

#include "device/agents/zelk_invoke.h"
#include "device/agents/zelk_invoke_device.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/core/sync.h"
#include "platform/registry/registry.h"
#include "shared/device_records.h"

namespace zelk {
namespace {

// The driver keys under HKEY_LOCAL_MACHINE "Drivers\BuiltIn": fixed 20-character slots, the list
// ended by an empty slot.
constexpr WCHAR kDriverKeys[][20] = {u"ExtConnDrv",  u"FlshDrv", u"IrCOMM", u"IrDA",
                                     u"sdmmcloader", u"Serial",  u"USB",    u"WaveDev",
                                     u"GSM610",      u"NDIS",    u""};

// Deletes every value of an open key: the value at index 0 again and again until none is left.
void DeleteAllValues(HKEY key) {
    for (int guard = 0; guard < 100000; ++guard) {
        WCHAR name[256];
        DWORD nameLen = 256;
        if (RegEnumValueW(key, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return;
        if (RegDeleteValueW(key, name) != ERROR_SUCCESS) return;  // would loop for ever
    }
}

}  // namespace

void RemoveDriverKeys() {
    HKEY builtIn = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn", 0, 0, &builtIn) == ERROR_SUCCESS) {
        for (const auto& slot : kDriverKeys) {
            if (slot[0] == u'\0') break;
            HKEY sub = nullptr;
            if (RegOpenKeyExW(builtIn, slot, 0, 0, &sub) != ERROR_SUCCESS) continue;
            DeleteAllValues(sub);
            RegCloseKey(sub);
            RegDeleteKeyW(builtIn, slot);
        }
        RegCloseKey(builtIn);
    }
    HKEY psm = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\StorageManager\\AutoLoad\\PSM", 0, 0, &psm) ==
        ERROR_SUCCESS) {
        DeleteAllValues(psm);
        RegCloseKey(psm);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"System\\StorageManager\\AutoLoad\\PSM");
}

}  // namespace zelk

extern "C" HRESULT Reset2Eboot(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    zelk::ReleaseInput(cbInput, pInput);
    // The interrupt is taken over for good: nothing waits on the event, which stays open until
    // the handheld restarts.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    InterruptInitialize(zelk::kSysIntrBootGate, event, nullptr, 0);
    zelk::DriveGpio87Low();
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(u"\\Windows\\flashgate.exe", nullptr, nullptr, nullptr, FALSE,
                       CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    return S_OK;  // whether or not the wait screen started
}

extern "C" HRESULT ColdReset(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    zelk::ReleaseInput(cbInput, pInput);
    std::array<BYTE, 4> found{};
    const bool haveFound = zelk::ReadBootMode(&found);
    zelk::WriteBootMode({kBootModeCleanColdBoot, 0, kBootModeValidMark, kBootModeValidMark});
    // Only when the handheld refused every restart does it keep running: the block it had goes
    // back, so a later ordinary restart does not wipe it.
    if (!zelk::RequestReboots() && haveFound) zelk::WriteBootMode(found);
    return S_OK;
}

extern "C" HRESULT WarmReset(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE**, IRAPIStream*) {
    zelk::ReleaseInput(cbInput, pInput);
    if (cbInput != 0) {
        zelk::RemoveDriverKeys();
        zelk::RemoveDriverKeys();
    }
    if (pcbOutput) *pcbOutput = 0;
    zelk::RequestReboots();
    return S_OK;
}
