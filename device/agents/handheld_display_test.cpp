// The handheld's screen as its programs measure and turn it: the profile's screen_width until a
// program turns it, one size for every program of the handheld and for its screenshot.
#include "device/agents/handheld_display.h"

#include <gtest/gtest.h>

#include "emulator/testing/temp_handheld.h"
#include "platform/ui/graphics.h"

namespace {

// One of the two ways a handheld program measures the screen: the width and height that
// GetSystemMetrics reports.
SIZE Metrics() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// The other way: the screen device context's HORZRES and VERTRES. The DC is released before the
// size is returned.
SIZE DeviceCaps() {
    HDC dc = GetDC(nullptr);
    const SIZE size{GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    ReleaseDC(nullptr, dc);
    return size;
}

// Asks for an orientation through ChangeDisplaySettingsEx with no flags, so the turn is made, and
// returns its DISP_CHANGE code.
LONG Turn(DWORD orientation) {
    DEVMODEW mode{};
    mode.dmSize = sizeof(DEVMODEW);
    mode.dmFields = DM_DISPLAYORIENTATION | DM_DISPLAYQUERYORIENTATION;
    mode.dmDisplayOrientation = orientation;
    return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
}

// What the handheld's other processes (and its screenshot) see.
ce::ScreenSize HandheldScreen(const emulator::testing::TempHandheld& hh) {
    // The profile is loaded first because the state's Screen works out the size from it, as the
    // handheld's other processes do.
    emulator::Profile p;
    hh.State().LoadProfile(&p, nullptr);
    return hh.State().Screen(p);
}

TEST(HandheldDisplay, TheProgramsMeasureTheProfilesScreenUntilOneTurnsIt) {
    struct Case {
        const char* width;
        SIZE start;
        DWORD turn;
        SIZE turned;
    };
    // The profile's screen_width picks the start: "320" boots landscape 320 x 240 and "240" boots
    // portrait 240 x 320. Each listed turn then swaps the two: DMDO_0 and DMDO_180 give 240 x 320,
    // and DMDO_90 and DMDO_270 give 320 x 240.
    const Case cases[] = {{"320", {320, 240}, DMDO_0, {240, 320}},
                          {"320", {320, 240}, DMDO_180, {240, 320}},
                          {"240", {240, 320}, DMDO_90, {320, 240}},
                          {"240", {240, 320}, DMDO_270, {320, 240}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        emulator::testing::TempHandheld hh;
        hh.Set("screen_width", c.width);
        ASSERT_TRUE(hh.Boot());
        // Routes this process's Win32 screen calls through the handheld's display hooks, so
        // Metrics and DeviceCaps read the booted handheld.
        ui::screen::SetDisplay(zelk::HandheldDisplay());
        EXPECT_EQ(Metrics().cx, c.start.cx);
        EXPECT_EQ(Metrics().cy, c.start.cy);
        EXPECT_EQ(DeviceCaps().cx, c.start.cx);
        EXPECT_EQ(DeviceCaps().cy, c.start.cy);

        ASSERT_EQ(Turn(c.turn), DISP_CHANGE_SUCCESSFUL);
        EXPECT_EQ(Metrics().cx, c.turned.cx);
        EXPECT_EQ(Metrics().cy, c.turned.cy);
        EXPECT_EQ(DeviceCaps().cx, c.turned.cx);
        EXPECT_EQ(DeviceCaps().cy, c.turned.cy);
        // The turn is seen outside this process as well: the state's screen size follows it.
        EXPECT_EQ(HandheldScreen(hh), (ce::ScreenSize{c.turned.cx, c.turned.cy}));
        DEVMODEW asked{};
        asked.dmSize = sizeof asked;
        asked.dmFields = DM_DISPLAYORIENTATION;
        // A CDS_TEST call that names only DM_DISPLAYORIENTATION reports back the orientation in
        // force, without turning the screen.
        ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &asked, nullptr, CDS_TEST, nullptr),
                  DISP_CHANGE_SUCCESSFUL);
        EXPECT_EQ(asked.dmDisplayOrientation, c.turn) << "the turn in force, as set";
    }
    // Drops the display, so later tests do not measure through a handheld that has been torn down.
    ui::screen::SetDisplay({});
}

}  // namespace
