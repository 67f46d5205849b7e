// Device handles: CreateFileW of a device name, and the calls that take such a handle.

#include "platform/ce/devices.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/ce/device_file.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"

namespace ce {
namespace {

// Maps each device handle's value to its open device. Entries are shared_ptrs, so a call that
// looked a device up keeps it alive even after another thread closes the handle.
struct DeviceTable {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<DeviceFile>> devices;
    // Values 1 mod 4 above the open files' range: no file (0 mod 4), search (2 mod 4) nor heap
    // object has one.
    std::uintptr_t next = 0x10001;
};

// Made on first use and never deleted, so the table still exists for calls made while static
// objects are being destroyed.
DeviceTable& Devices() {
    static auto* t = new DeviceTable;
    return *t;
}

// Registered as a handle closer. Returns false when h is not in the table; otherwise the entry is
// removed under the lock.
bool CloseDevice(HANDLE h) {
    std::shared_ptr<DeviceFile> device;
    {
        auto& t = Devices();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.devices.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == t.devices.end()) return false;
        // Moved out so Closed runs after the lock is released, and a slow close does not block
        // other device calls.
        device = std::move(it->second);
        t.devices.erase(it);
    }
    // Calls still using it (a read waiting for bytes) end now; the device closes when the last
    // of them is done.
    device->Closed();
    return true;
}

}  // namespace

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// *keep holds the device for the whole call, so the returned port stays valid even if the handle
// is closed meanwhile. A handle that is a device but not a serial port also gets
// ERROR_INVALID_HANDLE.
ComPort* PortOf(HANDLE h, std::shared_ptr<DeviceFile>* keep) {
    *keep = LookupDevice(h);
    ComPort* port = *keep ? (*keep)->AsComPort() : nullptr;
    if (!port) SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

std::optional<std::u16string> DeviceName(std::u16string_view fileName) {
    // Three letters, a number and the colon: "COM1:", "COM260:", "SCP1:".
    if (fileName.size() < 5 || fileName.size() > 14 || fileName.back() != u':') return std::nullopt;
    std::u16string name;
    // Stops before the colon, which is left out of the result: "com260:" gives "COM260".
    for (std::size_t i = 0; i + 1 < fileName.size(); ++i) {
        char16_t c = fileName[i];
        if (i < 3) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            if (c < u'A' || c > u'Z') return std::nullopt;
        } else if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        name.push_back(c);
    }
    return name;
}

HANDLE OpenDevice(std::u16string_view name, DWORD access) {
    static std::once_flag once;
    // The closer is registered on the first open, so CloseHandle of a device handle reaches
    // CloseDevice.
    std::call_once(once, [] { platform::RegisterHandleCloser(&CloseDevice); });
    const DeviceModel* model = InstalledDeviceModel();
    DWORD error = ERROR_DEV_NOT_EXIST;
    std::unique_ptr<DeviceFile> device = model ? model->OpenDevice(name, access, &error) : nullptr;
    if (!device) {
        // An error of 0 from the model falls back to ERROR_DEV_NOT_EXIST, so a failed open always
        // reports a cause.
        SetLastError(error ? error : ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    auto& t = Devices();
    std::lock_guard<std::mutex> g(t.lock);
    const std::uintptr_t value = t.next;
    // Stepping by 4 keeps every value at 1 mod 4: the values are 0x10001, 0x10005, 0x10009, and so
    // on.
    t.next += 4;
    t.devices.emplace(value, std::move(device));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<DeviceFile> LookupDevice(HANDLE h) {
    auto& t = Devices();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.devices.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.devices.end() ? nullptr : it->second;
}

// The base model opens no device, so every name fails with ERROR_DEV_NOT_EXIST.
std::unique_ptr<DeviceFile> DeviceModel::OpenDevice(std::u16string_view, DWORD,
                                                    DWORD* error) const {
    *error = ERROR_DEV_NOT_EXIST;
    return nullptr;
}

}  // namespace ce

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, void*) {
    // Zeroed first, so a failed call never leaves a stale byte count.
    if (returned) *returned = 0;
    auto d = ce::LookupDevice(device);
    if (!d) return ce::Fail(ERROR_INVALID_HANDLE);
    return d->IoControl(code, in, inSize, out, outSize, returned);
}

// Declares keep in the calling function to hold the device for the duration of the port call. It
// returns FALSE when PortOf has already set ERROR_INVALID_HANDLE.
#define ZELK_COMM_CALL(call)                        \
    std::shared_ptr<ce::DeviceFile> keep;           \
    ce::ComPort* comPort = ce::PortOf(port, &keep); \
    return comPort ? comPort->call : FALSE

BOOL GetCommState(HANDLE port, DCB* dcb) {
    ZELK_COMM_CALL(GetState(dcb));
}
BOOL SetCommState(HANDLE port, DCB* dcb) {
    ZELK_COMM_CALL(SetState(dcb));
}
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    ZELK_COMM_CALL(Setup(inQueue, outQueue));
}
BOOL SetCommMask(HANDLE port, DWORD mask) {
    ZELK_COMM_CALL(SetMask(mask));
}
BOOL GetCommMask(HANDLE port, DWORD* mask) {
    ZELK_COMM_CALL(GetMask(mask));
}
BOOL WaitCommEvent(HANDLE port, DWORD* events, void*) {
    ZELK_COMM_CALL(WaitEvent(events));
}
BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    ZELK_COMM_CALL(SetTimeouts(timeouts));
}
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    ZELK_COMM_CALL(GetTimeouts(timeouts));
}
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) {
    ZELK_COMM_CALL(ClearError(errors, stat));
}
BOOL PurgeComm(HANDLE port, DWORD flags) {
    ZELK_COMM_CALL(Purge(flags));
}
BOOL EscapeCommFunction(HANDLE port, DWORD function) {
    ZELK_COMM_CALL(Escape(function));
}
BOOL GetCommModemStatus(HANDLE port, DWORD* status) {
    ZELK_COMM_CALL(ModemStatus(status));
}
