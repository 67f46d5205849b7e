// Keyboard accelerators: a table of keys that turn into commands in a program's message loop.
//
//     ui::RegisterAcceleratorTable(3, {{FALT, '/', 40003}, {FVIRTKEY | FALT, VK_F4, 40002}});
//     HACCEL accel = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(3));
//     while (GetMessageW(&msg, nullptr, 0, 0)) {
//         if (TranslateAcceleratorW(mainWnd, accel, &msg)) continue;
//         TranslateMessage(&msg);
//         DispatchMessageW(&msg);
//     }
//
// An entry with FVIRTKEY matches a key down of that virtual key (WM_SYSKEYDOWN when it asks for
// FALT, WM_KEYDOWN otherwise); one without matches a character (WM_SYSCHAR with FALT, WM_CHAR
// otherwise). A match sends WM_COMMAND (the command in the low word, 1 in the high word) to the
// window given and takes the message. Shift and Control are not tracked: entries that ask for
// them never match.
#pragma once

#include <initializer_list>

#include "platform/ui/ui.h"

struct HACCEL__;
using HACCEL = HACCEL__*;

struct ACCEL {
    BYTE fVirt = 0;
    WORD key = 0;
    WORD cmd = 0;
};
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
inline constexpr WPARAM VK_F4 = 0x73;

// Null when the program registered no table of that id.
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
int TranslateAcceleratorW(HWND hwnd, HACCEL accel, MSG* msg);

namespace ui {
void RegisterAcceleratorTable(int id, std::initializer_list<ACCEL> entries);
}  // namespace ui
