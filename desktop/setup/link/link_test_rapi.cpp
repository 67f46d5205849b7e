/*
 * Emulates a handheld in memory behind the desktop remote-API calls. Each Ce* function works on
 * the current Device returned by D(), and the device's switches decide which calls fail. Files and
 * registry keys are kept in the device's maps under upper-case paths. Open file and key handles
 * live in a separate process-wide Handles table that is guarded by the device's lock. Most calls
 * record their name through Note before taking that lock. Reset swaps in a fresh unplugged device
 * and keeps the old one while attempts in CeRapiInit still loop on it.
 */
#include "desktop/setup/link/link_test_rapi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/memory.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"

namespace fake_rapi {
namespace {

// position is the offset of the next read or write. CeSetFilePointer may move it past the end of
// the file.
struct OpenFile {
    std::u16string path;
    std::size_t position = 0;
};

// next only grows, and Reset does not rewind it. File and key handles therefore share one
// numbering, and a closed handle's number is not handed out again.
struct Handles {
    std::uintptr_t next = 0x1000;
    std::map<std::uintptr_t, OpenFile> files;
    std::map<std::uintptr_t, std::u16string> keys;
};

std::atomic<Device*> g_device{new Device};
Handles* g_handles = new Handles;
// Devices of earlier tests that an attempt may still wait on (never destroyed: kept reachable for
// the process's whole life, as a late thread may come back to them).
std::vector<std::unique_ptr<Device>>* g_retired = new std::vector<std::unique_ptr<Device>>;

// The hook is copied under the lock but called after the lock is released, so other threads are
// not held while it runs.
void Note(const char* call) {
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::recursive_mutex> g(D().lock);
        D().calls.push_back(call);
        hook = D().onCall;
    }
    if (hook) hook(call);
}

// The pointer points into the handle map and stays valid until that handle is erased. Callers hold
// the device lock while they use it.
OpenFile* FileOf(HANDLE h) {
    auto it = g_handles->files.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_handles->files.end() ? nullptr : &it->second;
}

// Builds the key's full path, e.g. (HKEY_LOCAL_MACHINE, "Software\\X") gives "HKLM\\SOFTWARE\\X".
// A null or empty subKey gives the key's own path. An unknown handle gives an empty string, which
// callers turn into ERROR_INVALID_HANDLE.
std::u16string KeyPath(HKEY key, LPCWSTR subKey) {
    std::u16string base;
    auto root = reinterpret_cast<std::uintptr_t>(key);
    if (root == reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE)) {
        base = u"HKLM";
    } else if (root == reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER)) {
        base = u"HKCU";
    } else {
        auto it = g_handles->keys.find(root);
        if (it == g_handles->keys.end()) return {};
        base = it->second;
    }
    if (subKey && *subKey) base += u"\\" + Upper(subKey);
    return base;
}

}  // namespace

Device& D() {
    return *g_device.load();
}

void Reset() {
    // Attempts of an earlier test may still be waiting in CeRapiInit on the old device: it is
    // released to them and kept until a later test finds that the last of them has left it.
    std::erase_if(*g_retired,
                  [](const std::unique_ptr<Device>& d) { return d->initsWaiting == 0; });
    // An unplugged device with a huge giveUps count sends every loop still waiting in CeRapiInit
    // down its give-up branch on its next pass.
    Device* old = g_device.load();
    old->plugged = false;
    old->giveUps = 1 << 30;  // release every attempt still waiting
    g_retired->emplace_back(old);
    g_device = new Device;
    // This is the new device's lock. Clearing the handle tables makes handles from earlier tests
    // fail their lookups.
    std::lock_guard<std::recursive_mutex> g(D().lock);
    g_handles->files.clear();
    g_handles->keys.clear();
}

std::u16string Upper(std::u16string_view text) {
    return platform::ToUpper(text);
}

// Returns a copy. A missing file and an empty file both give an empty vector; FileExists tells
// them apart.
std::vector<BYTE> FileBytes(std::u16string_view path) {
    std::lock_guard<std::recursive_mutex> g(D().lock);
    auto it = D().files.find(Upper(path));
    return it == D().files.end() ? std::vector<BYTE>{} : it->second;
}

bool FileExists(std::u16string_view path) {
    std::lock_guard<std::recursive_mutex> g(D().lock);
    return D().files.count(Upper(path)) != 0;
}

void PutFile(std::u16string_view path, std::vector<BYTE> bytes) {
    std::lock_guard<std::recursive_mutex> g(D().lock);
    D().files[Upper(path)] = std::move(bytes);
}

}  // namespace fake_rapi

using fake_rapi::D;

// The device is bound once on entry, so an attempt outlives a Reset on the old device. A pending
// give-up wins even over a plugged device. The compare-exchange consumes exactly one give-up per
// attempt across threads: with giveUps 2 and three attempts waiting, two return initFailure and
// the third keeps polling every 20 ms. initsWaiting is what Reset checks before it frees a retired
// device.
HRESULT CeRapiInit() {
    fake_rapi::Device& device = D();
    ++device.initCalls;
    ++device.initsWaiting;
    HRESULT hr = S_OK;
    for (;;) {
        int pending = device.giveUps.load();
        if (pending > 0 && device.giveUps.compare_exchange_strong(pending, pending - 1)) {
            hr = device.initFailure.load();
            break;
        }
        if (device.plugged.load()) break;
        if (platform::ThreadStopRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(device.abandonedReturnDelayMs));
            hr = E_FAIL;
            break;
        }
        Sleep(20);
    }
    --device.initsWaiting;
    return hr;
}

HRESULT CeRapiUninit() {
    fake_rapi::Note("CeRapiUninit");
    return S_OK;
}

// The tick is recorded and the hook runs before the result is decided, so a hook that changes
// plugged or failProbes affects this probe. A pending failProbes count is spent even when the
// device is unplugged. Only the major version and build number are filled in.
BOOL CeGetVersionEx(CEOSVERSIONINFO* info) {
    fake_rapi::Note("CeGetVersionEx");
    std::function<void()> hook;
    {
        std::lock_guard<std::recursive_mutex> g(D().lock);
        D().probeTicks.push_back(GetTickCount());
        hook = D().probeHook;
    }
    if (hook) hook();
    int pending = D().failProbes.load();
    if (pending > 0 && D().failProbes.compare_exchange_strong(pending, pending - 1)) return FALSE;
    if (!D().plugged.load()) return FALSE;
    info->dwMajorVersion = 4;
    info->dwBuildNumber = 1234;
    return TRUE;
}

// The fixed values are written even when unplugged; only the return value tells that case apart.
BOOL CeGetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX* status, BOOL) {
    fake_rapi::Note("CeGetSystemPowerStatusEx");
    *status = SYSTEM_POWER_STATUS_EX{};
    status->ACLineStatus = 1;
    status->BatteryLifePercent = 77;
    return D().plugged.load() ? TRUE : FALSE;
}

// At most min(cbInput, LocalSize) bytes are copied, so an overstated cbInput is not read past its
// block. LocalFree returns null on success, which sets inputReleasedByLink. The handler runs
// outside the lock, and its record is appended only afterwards.
HRESULT CeRapiInvoke(LPCWSTR dllPath, LPCWSTR functionName, DWORD cbInput, BYTE* pInput,
                     DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream**, DWORD) {
    fake_rapi::InvokeRecord record;
    record.module = dllPath ? dllPath : u"";
    record.function = functionName ? functionName : u"";
    record.cbInput = cbInput;
    record.inputNull = pInput == nullptr;
    if (pInput) {
        record.inputBlockSize = LocalSize(pInput);
        std::size_t n = std::min<std::size_t>(cbInput, record.inputBlockSize);
        record.input.assign(pInput, pInput + n);
        // The link owns the input block from the call on.
        record.inputReleasedByLink = LocalFree(pInput) == nullptr;
    }
    fake_rapi::AgentHandler handler;
    {
        std::lock_guard<std::recursive_mutex> g(D().lock);
        handler = D().handler;
    }
    fake_rapi::AgentAnswer answer;
    if (handler) answer = handler(record);
    {
        std::lock_guard<std::recursive_mutex> g(D().lock);
        D().invokes.push_back(record);
    }
    // The block is zero-filled by LPTR. reportedSize lets a test report a size that differs from
    // the bytes given. Without hasAnswer the output parameters are left untouched.
    if (answer.hasAnswer) {
        auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, answer.answer.size()));
        if (!answer.answer.empty()) std::memcpy(block, answer.answer.data(), answer.answer.size());
        *ppOutput = block;
        *pcbOutput = answer.reportedSize.value_or(static_cast<DWORD>(answer.answer.size()));
    }
    return answer.hr;
}

HRESULT CeRapiFreeBuffer(LPVOID buffer) {
    LocalFree(buffer);
    return S_OK;
}

// The disposition is logged before it is checked, so rejected opens are recorded too. Only
// CREATE_NEW, CREATE_ALWAYS and OPEN_EXISTING are accepted, and CREATE_ALWAYS empties an existing
// file. Each handle starts at position 0.
HANDLE CeCreateFile(LPCWSTR fileName, DWORD, DWORD, void*, DWORD creation, DWORD, HANDLE) {
    fake_rapi::Note("CeCreateFile");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    D().createDispositions.push_back(creation);
    std::u16string path = fake_rapi::Upper(fileName);
    bool exists = D().files.count(path) != 0;
    switch (creation) {
        case CREATE_NEW:
            if (exists) return INVALID_HANDLE_VALUE;
            D().files[path] = {};
            break;
        case CREATE_ALWAYS:
            D().files[path] = {};
            break;
        case OPEN_EXISTING:
            if (!exists) return INVALID_HANDLE_VALUE;
            break;
        default:
            return INVALID_HANDLE_VALUE;
    }
    std::uintptr_t id = fake_rapi::g_handles->next++;
    fake_rapi::g_handles->files[id] = {path, 0};
    return reinterpret_cast<HANDLE>(id);
}

// index counts every write on this device, including failed ones and writes to unknown handles.
// With shortWriteAt 1, the second write of 10 bytes stores and reports 9. Writing past the end
// grows the file, and resize zero-fills any gap.
BOOL CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void*) {
    fake_rapi::Note("CeWriteFile");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    auto* open = fake_rapi::FileOf(file);
    int index = static_cast<int>(D().writeSizes.size());
    D().writeSizes.push_back(toWrite);
    if (!open || index == D().failWriteAt) return FALSE;
    DWORD count = (index == D().shortWriteAt && toWrite > 0) ? toWrite - 1 : toWrite;
    auto& bytes = D().files[open->path];
    if (bytes.size() < open->position + count) bytes.resize(open->position + count);
    std::memcpy(bytes.data() + open->position, buffer, count);
    open->position += count;
    *written = count;
    return TRUE;
}

// A position at or past the end reads 0 bytes and still returns TRUE. corruptReads flips only the
// caller's copy, not the stored bytes.
BOOL CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void*) {
    fake_rapi::Note("CeReadFile");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    auto* open = fake_rapi::FileOf(file);
    if (!open) return FALSE;
    const auto& bytes = D().files[open->path];
    std::size_t available = bytes.size() > open->position ? bytes.size() - open->position : 0;
    DWORD count = static_cast<DWORD>(std::min<std::size_t>(toRead, available));
    std::memcpy(buffer, bytes.data() + open->position, count);
    if (D().corruptReads && count > 0) static_cast<BYTE*>(buffer)[0] ^= 0xFF;
    open->position += count;
    *read = count;
    return TRUE;
}

// The high part of the distance is ignored, and any method other than FILE_BEGIN or FILE_CURRENT
// counts from the end. For a 10-byte file, FILE_END with -4 gives 6. A target past the end is
// allowed, while a negative one fails and leaves the position unchanged.
DWORD CeSetFilePointer(HANDLE file, LONG distance, LONG*, DWORD moveMethod) {
    fake_rapi::Note("CeSetFilePointer");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    auto* open = fake_rapi::FileOf(file);
    if (!open) return INVALID_SET_FILE_POINTER;
    long long base = moveMethod == FILE_BEGIN ? 0
                     : moveMethod == FILE_CURRENT
                         ? static_cast<long long>(open->position)
                         : static_cast<long long>(D().files[open->path].size());
    long long target = base + distance;
    if (target < 0) return INVALID_SET_FILE_POINTER;
    open->position = static_cast<std::size_t>(target);
    return static_cast<DWORD>(target);
}

// Cuts the file at the handle's position, or zero-extends it when the position lies past the end.
BOOL CeSetEndOfFile(HANDLE file) {
    fake_rapi::Note("CeSetEndOfFile");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    auto* open = fake_rapi::FileOf(file);
    if (!open || D().failSetEnd) return FALSE;
    D().files[open->path].resize(open->position);
    return TRUE;
}

// Only file handles are closed here. A key handle gives FALSE; it is closed by CeRegCloseKey.
BOOL CeCloseHandle(HANDLE object) {
    fake_rapi::Note("CeCloseHandle");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    return fake_rapi::g_handles->files.erase(reinterpret_cast<std::uintptr_t>(object)) ? TRUE
                                                                                       : FALSE;
}

// undeletable is checked first, so a protected file stays even though it exists. Handles open on
// the path are not closed.
BOOL CeDeleteFile(LPCWSTR fileName) {
    fake_rapi::Note("CeDeleteFile");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    std::u16string path = fake_rapi::Upper(fileName);
    if (D().undeletable.count(path)) return FALSE;
    return D().files.erase(path) ? TRUE : FALSE;
}

// Only folder 7 is known. The 16-character path needs bufferLength of at least 17 for the
// terminator, and the returned count excludes the terminator.
DWORD CeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer) {
    fake_rapi::Note("CeGetSpecialFolderPath");
    if (folder != 7) return 0;
    std::u16string path = u"\\Windows\\StartUp";
    if (bufferLength <= path.size()) return 0;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

// Indexing the map creates an empty value map without wiping the values of an existing key. Every
// call hands out a new handle, even for a path that is already open.
LONG CeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                      DWORD* disposition) {
    fake_rapi::Note("CeRegCreateKeyEx");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    std::u16string path = fake_rapi::KeyPath(key, subKey);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    bool existed = D().keys.count(path) != 0;
    D().keys[path];
    std::uintptr_t id = fake_rapi::g_handles->next++;
    fake_rapi::g_handles->keys[id] = path;
    *result = reinterpret_cast<HKEY>(id);
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

// With data null, the call only reports the size. When data is set but *size is too small, the
// needed size is written back: an 8-byte value asked for with *size 4 gives *size 8 and
// ERROR_MORE_DATA. size itself must not be null.
LONG CeRegQueryValueEx(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    fake_rapi::Note("CeRegQueryValueEx");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    std::u16string path = fake_rapi::KeyPath(key, nullptr);
    auto k = D().keys.find(path);
    if (k == D().keys.end()) return ERROR_INVALID_HANDLE;
    auto v = k->second.find(fake_rapi::Upper(name));
    if (v == k->second.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->second.first;
    const auto& bytes = v->second.second;
    if (data && *size < bytes.size()) {
        *size = static_cast<DWORD>(bytes.size());
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
}

// valueWrites is counted before any check, so failed and stubborn writes are counted too. A
// successful write replaces both the type and the data.
LONG CeRegSetValueEx(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    fake_rapi::Note("CeRegSetValueEx");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    ++D().valueWrites;
    std::u16string path = fake_rapi::KeyPath(key, nullptr);
    auto k = D().keys.find(path);
    if (k == D().keys.end()) return ERROR_INVALID_HANDLE;
    std::u16string upper = fake_rapi::Upper(name);
    if (D().stubbornValues.count(upper)) return ERROR_SUCCESS;  // claims success, holds nothing
    k->second[upper] = {type, std::vector<BYTE>(data, data + size)};
    return ERROR_SUCCESS;
}

// Only key handles are closed here; a file handle gives ERROR_INVALID_HANDLE.
LONG CeRegCloseKey(HKEY key) {
    fake_rapi::Note("CeRegCloseKey");
    std::lock_guard<std::recursive_mutex> g(D().lock);
    return fake_rapi::g_handles->keys.erase(reinterpret_cast<std::uintptr_t>(key))
               ? ERROR_SUCCESS
               : ERROR_INVALID_HANDLE;
}
