/*
 * Paints the player's host window as a moving test card of seven colour bars. It takes the player
 * from the user data that SetPlayerHostPlayer stores and asks it how many frames it has shown.
 * Each paint gets the card's shift from TestCardOffset and fills every bar with a brush made and
 * deleted on the spot. With no player, a failed frame count, no frames or no width, the paint is
 * plain black. Background erasing is skipped because the paint covers the whole client area.
 */
#include "device/tests/show/player_host.h"

#include <algorithm>

namespace {

constexpr COLORREF kBars[] = {0x00FFFFFF, 0x0000FFFF, 0x00FFFF00, 0x0000FF00,
                              0x00FF00FF, 0x000000FF, 0x00FF0000};
constexpr int kBarCount = static_cast<int>(sizeof kBars / sizeof kBars[0]);
constexpr int kPixelsPerFrame = 2;

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    if (right <= left || bottom <= top) return;
    const RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void Paint(HWND host) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(host, &ps);
    RECT client{};
    GetClientRect(host, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    auto* player =
        reinterpret_cast<ce::media::MediaPlayer*>(GetWindowLongPtrW(host, GWLP_USERDATA));
    LONG frames = 0;
    if (!player || FAILED(player->get_FramesShown(&frames)) || frames <= 0 || width <= 0) {
        Fill(dc, 0, 0, width, height, 0x00000000);
    } else {
        // The bars side by side, the whole card shifted right and wrapped round the edge.
        const int offset = TestCardOffset(frames, width);
        for (int i = 0; i < kBarCount; ++i) {
            // Each bar is a seventh of the width plus one pixel, shifted by the offset and
            // wrapped. At width 240 and offset 200, bar 1 starts at (200 + 34) % 240 = 234 and
            // ends at 269, so 234..240 is filled here and 0..29 by the wrap fill below.
            const int left = (offset + i * width / kBarCount) % width;
            const int right = left + width / kBarCount + 1;
            Fill(dc, left, 0, std::min(right, width), height, kBars[i]);
            if (right > width) Fill(dc, 0, 0, right - width, height, kBars[i]);
        }
    }
    EndPaint(host, &ps);
}

LRESULT HostWindowProc(HWND host, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        Paint(host);
        return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;  // the picture covers it all
    return DefWindowProcW(host, msg, wParam, lParam);
}

}  // namespace

void RegisterPlayerHostClass() {
    WNDCLASSW host{};
    host.lpfnWndProc = HostWindowProc;
    host.lpszClassName = kPlayerHostClass;
    RegisterClassW(&host);
}

void SetPlayerHostPlayer(HWND host, ce::media::MediaPlayer* player) {
    SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(player));
    InvalidateRect(host, nullptr, TRUE);
}

int TestCardOffset(LONG frames, int width) {
    if (width <= 0 || frames <= 0) return 0;
    // Two pixels per frame, computed in 64 bits so a large frame count cannot overflow the
    // product, then taken modulo the width: 120 frames on 240 pixels give 0.
    return static_cast<int>((static_cast<long long>(frames) * kPixelsPerFrame) % width);
}
