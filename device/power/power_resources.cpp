// Power's resources: its strings, the About box and the two sets of page dialogs (portrait and
// landscape: the same controls with the same ids, placed for the screen's shape), the accelerator
// table and the pictures.
#include "device/power/power.h"
#include "platform/ui/accel.h"
#include "platform/ui/resources.h"

namespace {

using ui::ControlTemplate;
using ui::DlgRect;

ControlTemplate Picture(int bitmap, DlgRect r, int id = -1, bool hidden = false) {
    ControlTemplate c = ui::Static(id, r, u"#" + [](int n) {
        std::u16string s;
        for (char d : std::to_string(n)) s.push_back(static_cast<char16_t>(d));
        return s;
    }(bitmap), SS_BITMAP);
    c.hidden = hidden;
    return c;
}

ControlTemplate Hidden(ControlTemplate c) {
    c.hidden = true;
    return c;
}

ControlTemplate Auto(int id, DlgRect r, std::u16string text) {
    ControlTemplate c = ui::RadioButton(id, r, std::move(text));
    c.style = BS_AUTORADIOBUTTON;
    return c;
}

ui::DialogTemplate Page(int id, DlgRect size, std::vector<ControlTemplate> controls) {
    ui::DialogTemplate t;
    t.id = id;
    t.rect = size;
    t.style = WS_CHILD;
    t.controls = std::move(controls);
    return t;
}

// The pages' sizes. The screen's font (8 x 15 pixels) is larger than the one the pages were
// drawn for, and a dialog unit here is 1.5 x 1.625 pixels: the portrait pages are as wide as the
// 240-pixel screen allows (156 units, where 164 would be 246 pixels), the landscape ones as wide
// as the 320-pixel screen allows (208 units), and each page is as high as its size in the
// original's table where its controls fit in it, never higher than the room between the sheet's
// title and its link line (133 units portrait, 83 landscape).
constexpr int kPortraitWidth = 156, kLandscapeWidth = 208;

constexpr char16_t kMainHeading[] = u"Main battery:              Li-Ion";

// The Battery page: the main battery on top, the backup battery under it.
void BatteryDialogs() {
    ui::RegisterDialogTemplate(Page(
        IDD_BATTERY, DlgRect{0, 0, kPortraitWidth, 130},
        {Picture(203, DlgRect{4, 4, 9, 14}, 1016), Picture(105, DlgRect{4, 4, 9, 14}, 1017, true),
         ui::Static(1009, DlgRect{18, 2, 136, 18}, kMainHeading),
         ui::Static(1015, DlgRect{18, 21, 136, 10}, u"Battery power remaining:"),
         Hidden(ui::Progress(301, DlgRect{18, 33, 100, 10})),
         ui::Static(1011, DlgRect{122, 33, 30, 10}, u"0"),
         ui::Static(1034, DlgRect{18, 45, 20, 10}, u"0"),
         ui::Static(1035, DlgRect{100, 45, 18, 10}, u"100", SS_RIGHT),
         Picture(202, DlgRect{4, 60, 9, 14}),
         ui::Static(1010, DlgRect{18, 60, 136, 10}, u"Backup battery"),
         ui::Static(1064, DlgRect{18, 71, 136, 10}, u"backup status"),
         ui::Static(1065, DlgRect{18, 82, 136, 46}, u"Backup explain")}));
    ui::RegisterDialogTemplate(Page(
        IDD_BATTERY_WIDE, DlgRect{0, 0, kLandscapeWidth, 83},
        {Picture(203, DlgRect{4, 4, 9, 14}, 1016), Picture(105, DlgRect{4, 4, 9, 14}, 1017, true),
         ui::Static(1009, DlgRect{18, 0, 188, 10}, kMainHeading),
         ui::Static(1015, DlgRect{18, 10, 188, 10}, u"Battery power remaining:"),
         // The bar between its scale's ends, the percentage after them: one line.
         ui::Static(1034, DlgRect{18, 21, 8, 10}, u"0"),
         Hidden(ui::Progress(301, DlgRect{28, 21, 100, 10})),
         ui::Static(1035, DlgRect{130, 21, 20, 10}, u"100"),
         ui::Static(1011, DlgRect{152, 21, 30, 10}, u"0"),
         Picture(202, DlgRect{4, 32, 9, 14}),
         ui::Static(1010, DlgRect{18, 32, 80, 10}, u"Backup battery"),
         ui::Static(1064, DlgRect{100, 32, 100, 10}, u"backup status"),
         ui::Static(1065, DlgRect{18, 42, 188, 41}, u"Backup explain")}));
}

// The Advanced page: the two timeouts, then the wake buttons. A timeout's list stands beside its
// heading; the pictures stand left of the boxes, clear of them. Portrait, the boxes' texts take two
// lines each on the 240-pixel screen.
void AdvancedDialogs() {
    ui::RegisterDialogTemplate(Page(
        IDD_ADVANCED, DlgRect{0, 0, kPortraitWidth, 133},
        {ui::Static(1006, DlgRect{1, 2, 92, 10}, u"On battery power"),
         ui::ComboBox(402, DlgRect{94, 0, 62, 13}), Picture(203, DlgRect{2, 14, 9, 14}),
         ui::CheckBox(401, DlgRect{12, 15, 144, 19}, u"Turn off device if not used for"),
         ui::Static(1007, DlgRect{1, 37, 92, 10}, u"On external power"),
         ui::ComboBox(404, DlgRect{94, 35, 62, 13}), Picture(115, DlgRect{2, 49, 9, 14}),
         ui::CheckBox(403, DlgRect{12, 50, 144, 19}, u"Turn off device if not used for"),
         ui::Static(1008, DlgRect{2, 72, 154, 19}, u"Turn on device in suspend mode"),
         Picture(205, DlgRect{2, 93, 9, 14}),
         ui::CheckBox(405, DlgRect{12, 93, 144, 19}, u"If a program button is pressed"),
         ui::CheckBox(406, DlgRect{12, 113, 144, 19}, u"If a record button is pressed")}));
    ui::RegisterDialogTemplate(Page(
        IDD_ADVANCED_WIDE, DlgRect{0, 0, kLandscapeWidth, 83},
        {Picture(203, DlgRect{2, 0, 9, 14}),
         ui::Static(1006, DlgRect{14, 2, 90, 10}, u"On battery power"),
         ui::ComboBox(402, DlgRect{110, 0, 62, 13}),
         ui::CheckBox(401, DlgRect{14, 14, 190, 10}, u"Turn off device if not used for"),
         Picture(115, DlgRect{2, 26, 9, 14}),
         ui::Static(1007, DlgRect{14, 28, 90, 10}, u"On external power"),
         ui::ComboBox(404, DlgRect{110, 26, 62, 13}),
         ui::CheckBox(403, DlgRect{14, 40, 190, 10}, u"Turn off device if not used for"),
         Picture(205, DlgRect{2, 52, 9, 14}),
         ui::Static(1008, DlgRect{14, 53, 190, 10}, u"Turn on device in suspend mode"),
         ui::CheckBox(405, DlgRect{14, 63, 190, 10}, u"If a program button is pressed"),
         ui::CheckBox(406, DlgRect{14, 73, 190, 10}, u"If a record button is pressed")}));
}

// The Processor page: the modes as radio buttons ("Normal" never shown) and Apply.
void ProcessorDialogs() {
    ui::RegisterDialogTemplate(Page(
        IDD_PROCESSOR, DlgRect{0, 0, kPortraitWidth, 112},
        {Picture(116, DlgRect{4, 2, 9, 14}),
         ui::Static(1032, DlgRect{18, 2, 136, 10}, u"Set the processor speed"),
         ui::Static(1066, DlgRect{18, 14, 136, 10}, u""),
         Auto(507, DlgRect{18, 28, 136, 10}, u"Maximum Performance"),
         Hidden(Auto(501, DlgRect{18, 40, 136, 10}, u"Normal")),
         Auto(503, DlgRect{18, 40, 136, 10}, u"PowerSave"),
         Auto(505, DlgRect{18, 52, 136, 10}, u"Auto"),
         ui::Static(1033, DlgRect{30, 64, 124, 20}, u"Speed changes according to system status"),
         ui::Button(506, DlgRect{100, 92, 40, 14}, u"Apply")}));
    ui::RegisterDialogTemplate(Page(
        IDD_PROCESSOR_WIDE, DlgRect{0, 0, kLandscapeWidth, 78},
        {Picture(116, DlgRect{4, 0, 9, 14}),
         ui::Static(1032, DlgRect{18, 0, 186, 10}, u"Set the processor speed"),
         ui::Static(1066, DlgRect{18, 10, 186, 10}, u""),
         Auto(507, DlgRect{18, 22, 120, 10}, u"Maximum Performance"),
         Hidden(Auto(501, DlgRect{18, 32, 120, 10}, u"Normal")),
         Auto(503, DlgRect{18, 32, 120, 10}, u"PowerSave"),
         Auto(505, DlgRect{18, 42, 120, 10}, u"Auto"),
         ui::Static(1033, DlgRect{18, 54, 186, 20}, u"Speed changes according to system status"),
         ui::Button(506, DlgRect{160, 30, 40, 14}, u"Apply")}));
}

// The WLAN page: one check box.
void WlanDialogs() {
    ControlTemplate portrait = ui::CheckBox(
        1068, DlgRect{4, 22, 150, 24}, u"Disable WLAN to conserve power \nwhen battery is low.");
    ui::RegisterDialogTemplate(Page(IDD_WLAN, DlgRect{0, 0, kPortraitWidth, 107},
                                    {Picture(168, DlgRect{4, 2, 12, 12}),
                                     ui::Static(1069, DlgRect{20, 4, 130, 10}, u"WLAN Power"),
                                     portrait}));
    ui::RegisterDialogTemplate(
        Page(IDD_WLAN_WIDE, DlgRect{0, 0, kLandscapeWidth, 60},
             {Picture(168, DlgRect{4, 2, 12, 12}),
              ui::Static(1069, DlgRect{20, 4, 180, 10}, u"WLAN Power"),
              ui::CheckBox(1068, DlgRect{4, 22, 200, 20},
                           u"Disable WLAN to conserve power when battery is low.")}));
}

ui::Image Filled(int w, int h, COLORREF colour) {
    ui::Image img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<std::size_t>(w * h), colour);
    return img;
}

// A battery: a dark outline with a knob on top, filled with `inside`.
ui::Image BatteryPicture(COLORREF inside, bool bolt) {
    ui::Image img = Filled(13, 22, RGB(255, 255, 255));
    img.transparent = RGB(255, 255, 255);
    auto set = [&](int x, int y, COLORREF c) {
        img.pixels[static_cast<std::size_t>(y * 13 + x)] = c;
    };
    for (int x = 4; x < 9; ++x) set(x, 0, 0), set(x, 1, 0);
    for (int y = 2; y < 22; ++y)
        for (int x = 0; x < 13; ++x)
            set(x, y, x == 0 || x == 12 || y == 2 || y == 21 ? RGB(0, 0, 0) : inside);
    if (bolt)
        for (int i = 0; i < 12; ++i) set(6 + (i < 6 ? -i / 3 : (i - 6) / 3), 5 + i, RGB(255, 220, 0));
    return img;
}

void RegisterPictures() {
    ui::RegisterBitmapImage(203, BatteryPicture(RGB(0, 160, 0), false));
    ui::RegisterBitmapImage(105, BatteryPicture(RGB(0, 160, 0), true));
    ui::RegisterBitmapImage(202, BatteryPicture(RGB(120, 120, 120), false));
    ui::RegisterBitmapImage(115, Filled(13, 22, RGB(90, 90, 90)));      // the adapter's plug
    ui::RegisterBitmapImage(205, Filled(13, 22, RGB(0, 90, 180)));      // a button
    ui::RegisterBitmapImage(116, Filled(13, 22, RGB(60, 60, 60)));      // the processor
    ui::RegisterBitmapImage(168, Filled(18, 18, RGB(0, 120, 200)));     // the WLAN card
    // The bar's pieces: left 2 x 10, middle 10 x 10, right 2 x 10 in each colour.
    const COLORREF colours[3] = {RGB(230, 200, 0), RGB(220, 0, 0), RGB(0, 160, 0)};
    for (int set = 0; set < 3; ++set) {
        const int base = 106 + set * 3;
        ui::RegisterBitmapImage(base, Filled(2, 10, colours[set]));
        ui::RegisterBitmapImage(base + 1, Filled(10, 10, colours[set]));
        ui::RegisterBitmapImage(base + 2, Filled(2, 10, colours[set]));
    }
}

}  // namespace

void RegisterPowerResources() {
    ui::RegisterStrings({
        {1, u"Settings"},
        {3, u"POWER"},
        {10001, u"Power"},
        {10010, u"Battery"},
        {10011, u"Advanced"},
        {10013, u"Processor"},
        {705, u"WLAN"},
        {40011,
         u"Adjust <file:brightness.exe{brightness}> and <file:ctlpnl cplmain,15{beam}> settings to "
         u"conserve power."},
        {40007, u"Times New Roman"},
        {40008, u"8"},
        {701, u"Status: No Battery!!! "},
        {702, u"Battery power remaining:"},
        {703, u"Status: charging"},
        {704, u"Status : charged"},
        {40022, u"Detecting ..."},
        {40015, u"Normal"},
        {40016, u"Low"},
        {40017, u"Very Low"},
        {40030, u"Abnormal"},
        {40019,
         u"If you remove the main battery, the backup battery can last for up to 30 minutes in "
         u"sleep mode . "},
        {40020,
         u"If you remove the main battery, the backup battery can last for up to 10 minutes in "
         u"sleep mode .  "},
        {40021,
         u"The backup battery cannot supply enough power to maintain data.  If the main battery "
         u"is removed, data will be lost!"},
        {40031, u"The backup battery has failed. If you remove the main battery, data will be lost!"},
        {40013, u"30 Seconds"},
        {601, u"1 Minute"},
        {602, u"2 Minutes"},
        {603, u"3 Minutes"},
        {604, u"4 Minutes"},
        {605, u"5 Minutes"},
        {610, u"10 Minutes"},
        {615, u"15 Minutes"},
        {630, u"30 Minutes"},
        {1005, u"Current Speed: %dMHz "},
    });
    BatteryDialogs();
    AdvancedDialogs();
    ProcessorDialogs();
    WlanDialogs();
    ui::RegisterDialogTemplate(ui::DialogTemplate{
        IDD_ABOUT,
        u"About Power",
        DlgRect{0, 0, 140, 60},
        {ui::Icon(-1, DlgRect{6, 6, 20, 20}, u"#101"),
         ui::Static(-1, DlgRect{32, 6, 100, 10}, u"Power settings"),
         ui::Static(-1, DlgRect{32, 18, 100, 10}, u"Vesk Zelk K62"),
         ui::DefButton(IDOK, DlgRect{50, 40, 40, 14}, u"OK")}});
    ui::RegisterAcceleratorTable(IDR_ACCEL, {{FALT, u'/', IDM_ABOUT},
                                             {FVIRTKEY | FALT, VK_F4, IDM_EXIT},
                                             {FVIRTKEY, VK_RETURN, IDM_CLOSE}});
    ui::RegisterIconImage(IDI_POWER, BatteryPicture(RGB(0, 160, 0), true));
    RegisterPictures();
}
