// Keyboard accelerators.
#include "platform/ui/accel.h"

#include <map>
#include <mutex>
#include <vector>

// The table behind an HACCEL handle. LoadAcceleratorsW hands out the address of one of these, so a
// handle carries only its entries.
struct HACCEL__ {
    std::vector<ACCEL> entries;
};

namespace {

struct Tables {
    std::mutex lock;
    std::map<int, HACCEL__> byId;  // node-based: a table's address stays while the program runs
};

// Allocated once and never deleted, so loaded handles stay valid for the whole run, including
// while static objects are being destroyed.
Tables& T() {
    static auto* t = new Tables;
    return *t;
}

}  // namespace

namespace ui {

void RegisterAcceleratorTable(int id, std::initializer_list<ACCEL> entries) {
    std::lock_guard<std::mutex> g(T().lock);
    // operator[] creates the table on first registration. Registering the same id again replaces
    // the entries in place, so handles already loaded see the new keys.
    T().byId[id].entries.assign(entries.begin(), entries.end());
}

}  // namespace ui

HACCEL LoadAcceleratorsW(HINSTANCE, LPCWSTR name) {
    // The name is read as an integer resource id: MAKEINTRESOURCEW(3) gives 3.
    const auto id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    std::lock_guard<std::mutex> g(T().lock);
    auto it = T().byId.find(id);
    if (it == T().byId.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return &it->second;
}

int TranslateAcceleratorW(HWND hwnd, HACCEL accel, MSG* msg) {
    if (!accel || !msg || !hwnd) return 0;
    const UINT m = msg->message;
    const bool keyDown = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    const bool character = m == WM_CHAR || m == WM_SYSCHAR;
    if (!keyDown && !character) return 0;
    // Alt is taken from the kind of message, not from the keyboard: WM_SYSKEYDOWN and WM_SYSCHAR
    // count as Alt held.
    const bool alt = m == WM_SYSKEYDOWN || m == WM_SYSCHAR;
    WORD command = 0;
    bool found = false;
    {
        // The lock is released before SendMessageW, so the WM_COMMAND handler can itself register
        // or load tables.
        std::lock_guard<std::mutex> g(T().lock);
        for (const ACCEL& a : accel->entries) {
            if ((a.fVirt & (FSHIFT | FCONTROL)) != 0) continue;
            if (((a.fVirt & FVIRTKEY) != 0) != keyDown) continue;
            if (((a.fVirt & FALT) != 0) != alt) continue;
            if (a.key != msg->wParam) continue;
            command = a.cmd;
            found = true;
            break;
        }
    }
    if (!found) return 0;
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(command, 1), 0);
    return 1;
}
