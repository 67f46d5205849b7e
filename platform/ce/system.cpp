// System information and notification LEDs: answered by the device model of this process
// (device_model.h); a storage card's space is its host folder's.

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"
#include "platform/core/text.h"

namespace {

// Sets the thread's last error and returns FALSE, so each failure is a single return statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Measures the text up to its terminating zero; text must not be null.
std::u16string_view View(LPCWSTR text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return {text, n};
}

// Changes only ASCII a to z, so card names match regardless of case only for those letters.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Whether the path's first element names a storage card in a slot.
bool OnCard(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    // Leading backslashes are skipped first: "\Storage Card\a.txt" yields "Storage Card". A path
    // without a further backslash yields the whole rest.
    const std::u16string_view first = path.substr(0, path.find(u'\\'));
    // The cards are read again from the state folder on every call, so a card inserted or removed
    // is seen at once.
    for (const ce::StorageCard& card : ce::DeviceState(ce::StateDir()).LoadCards()) {
        if (card.name.size() != first.size()) continue;
        if (std::equal(first.begin(), first.end(), card.name.begin(),
                       [](char16_t a, char16_t b) { return Upper(a) == Upper(b); }))
            return true;
    }
    return false;
}

// A null out-pointer is skipped, so callers may ask for any subset of the three sizes.
void Put(ULARGE_INTEGER* out, std::uint64_t value) {
    if (out) out->QuadPart = value;
}

}  // namespace

BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT) {
    if (action != kSystemParameterOemInfo) return Fail(ERROR_NOT_SUPPORTED);
    // uiParam is a byte count; room is in WCHARs, so 10 bytes give room for 5 characters.
    const UINT room = uiParam / sizeof(WCHAR);
    if (!param || room == 0) return Fail(ERROR_INVALID_PARAMETER);
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    const auto text = model ? model->OemInfo() : std::nullopt;
    if (!text) return Fail(ERROR_GEN_FAILURE);
    // Cut to the room, with its terminator.
    const std::size_t n = std::min<std::size_t>(text->size(), room - 1);
    auto* out = static_cast<WCHAR*>(param);
    std::copy_n(text->data(), n, out);
    out[n] = 0;
    return TRUE;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
    if (!status) return;
    MEMORYSTATUS s{};
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    // With no model, or when the model fails, every field is zero apart from dwLength.
    if (!model || !model->MemoryStatus(&s)) s = MEMORYSTATUS{};
    s.dwLength = sizeof s;
    *status = s;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    if (!path) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    auto host = ce::HostPath(View(path), &error);
    // HostPath's own error is passed on when it gives one; otherwise the path counts as not found.
    if (!host) return Fail(error ? error : ERROR_PATH_NOT_FOUND);
    std::error_code ec;
    if (!std::filesystem::exists(*host, ec)) return Fail(ERROR_PATH_NOT_FOUND);
    // Card paths report the host file system that holds the folder. f_bavail counts blocks free to
    // unprivileged users, while f_bfree also counts reserved ones; both are multiplied by
    // f_frsize.
    if (OnCard(View(path))) {
        struct statvfs st {};
        if (::statvfs(host->c_str(), &st) != 0) return Fail(ERROR_GEN_FAILURE);
        Put(freeToCaller, std::uint64_t{st.f_bavail} * st.f_frsize);
        Put(total, std::uint64_t{st.f_blocks} * st.f_frsize);
        Put(totalFree, std::uint64_t{st.f_bfree} * st.f_frsize);
        return TRUE;
    }
    // Every other path reports the model's store, with the same free figure given for both the
    // caller and the total.
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    std::uint64_t size = 0, free = 0;
    if (!model || !model->StoreSpace(&size, &free)) return Fail(ERROR_GEN_FAILURE);
    Put(freeToCaller, free);
    Put(total, size);
    Put(totalFree, free);
    return TRUE;
}

BOOL NLedGetDeviceInfo(UINT infoId, void* info) {
    if (!info) return Fail(ERROR_INVALID_PARAMETER);
    if (infoId != NLED_COUNT_INFO_ID) return Fail(ERROR_NOT_SUPPORTED);
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    // With no model, the count is 0 and the call still succeeds.
    static_cast<NLED_COUNT_INFO*>(info)->cLeds = model ? model->LedCount() : 0;
    return TRUE;
}

BOOL NLedSetDevice(UINT deviceId, void* info) {
    if (!info) return Fail(ERROR_INVALID_PARAMETER);
    if (deviceId != NLED_SETTINGS_INFO_ID) return Fail(ERROR_NOT_SUPPORTED);
    NLED_SETTINGS_INFO setting;
    // The setting is copied into a local, so the caller's buffer needs no particular alignment.
    std::memcpy(&setting, info, sizeof setting);
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    if (!model) return Fail(ERROR_GEN_FAILURE);
    // The LED number must be below the model's count and OffOnBlink must lie in 0 through 2.
    // Without a model, the call fails before these checks.
    if (setting.LedNum >= model->LedCount() || setting.OffOnBlink < 0 || setting.OffOnBlink > 2)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!model->SetLed(setting)) return Fail(ERROR_GEN_FAILURE);
    return TRUE;
}
