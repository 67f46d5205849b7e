// The radio tabs' dialogs and the LED questions as the handheld's screen draws them: 8 x 15 pixel
// glyphs, a dialog unit 1.5 pixels wide and 1.625 high (MapDialogRect). Every text, and every
// value a field can show, fits whole inside its control when wrapped at the control's width; no
// two controls lie on one another; a control inside a group box keeps below its caption and
// inside its frame; everything inside the dialog.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/selfdiag/bluetooth_page.h"
#include "device/selfdiag/led_dialogs.h"
#include "device/selfdiag/usb_sync_page.h"
#include "device/selfdiag/wireless2_page.h"
#include "device/selfdiag/wireless_page.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

namespace {

constexpr LONG kGlyphWidth = 8;
constexpr LONG kGlyphHeight = 15;

RECT Pixels(const ui::DlgRect& r) {
    RECT rect{r.x, r.y, r.x + r.cx, r.y + r.cy};
    MapDialogRect(nullptr, &rect);
    return rect;
}

bool Intersect(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// Lines of `text` wrapped between words at `chars` characters (a word longer than a line is
// cut), as a box of that width shows it.
std::vector<std::string> Wrap(const std::string& text, std::size_t chars) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > chars) {
        const std::size_t cut = rest.rfind(' ', chars);
        if (cut == std::string::npos || cut == 0) {
            lines.push_back(rest.substr(0, chars));
            rest = rest.substr(chars);
        } else {
            lines.push_back(rest.substr(0, cut));
            rest = rest.substr(cut + 1);
        }
    }
    lines.push_back(rest);
    return lines;
}

// Whether `text` fits control `c` as the screen draws its kind; `why` says how it does not.
bool Fits(const ui::ControlTemplate& c, const std::u16string& wide, std::string* why) {
    const std::string text = platform::WideToAnsi(wide);
    const RECT r = Pixels(c.rect);
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    const LONG textWidth = static_cast<LONG>(text.size()) * kGlyphWidth;
    switch (c.kind) {
        case ui::ControlKind::PushButton:
            *why = "button text of " + std::to_string(textWidth) + " px in " + std::to_string(w) +
                   " x " + std::to_string(h);
            return textWidth + 4 <= w && kGlyphHeight + 2 <= h;
        case ui::ControlKind::CheckBox:
            // The box (13 pixels) and a gap before the text.
            *why = "check box text of " + std::to_string(textWidth) + " px in " +
                   std::to_string(w) + " x " + std::to_string(h);
            return 16 + textWidth <= w && kGlyphHeight <= h;
        case ui::ControlKind::GroupBox:
            *why = "caption of " + std::to_string(textWidth) + " px in " + std::to_string(w);
            return textWidth + 16 <= w;
        default: {
            if (text.empty()) return true;
            const auto lines = Wrap(text, static_cast<std::size_t>(w / kGlyphWidth));
            LONG widest = 0;
            for (const std::string& l : lines)
                widest = std::max<LONG>(widest, static_cast<LONG>(l.size()) * kGlyphWidth);
            *why = std::to_string(lines.size()) + " line(s) of up to " + std::to_string(widest) +
                   " px in " + std::to_string(w) + " x " + std::to_string(h);
            return widest <= w && static_cast<LONG>(lines.size()) * kGlyphHeight <= h;
        }
    }
}

// The longest texts each field of a dialog shows, by control id.
using Values = std::map<int, std::vector<std::u16string>>;

void CheckLayout(int templateId, const Values& values) {
    SCOPED_TRACE("dialog " + std::to_string(templateId));
    const auto tpl = ui::FindDialogTemplate(nullptr, templateId);
    ASSERT_TRUE(tpl);
    const RECT dialog = Pixels({0, 0, tpl->rect.cx, tpl->rect.cy});
    std::vector<const ui::ControlTemplate*> shown, groups;
    for (const ui::ControlTemplate& c : tpl->controls) {
        if (c.hidden) continue;
        (c.kind == ui::ControlKind::GroupBox ? groups : shown).push_back(&c);
    }
    for (const ui::ControlTemplate* c : shown) {
        const std::string name =
            "control " + std::to_string(c->id) + " \"" + platform::WideToAnsi(c->text) + "\"";
        const RECT r = Pixels(c->rect);
        EXPECT_TRUE(Inside(r, dialog)) << name << " leaves the dialog";
        std::vector<std::u16string> texts{c->text};
        if (auto v = values.find(c->id); v != values.end())
            texts.insert(texts.end(), v->second.begin(), v->second.end());
        for (const std::u16string& t : texts) {
            std::string why;
            EXPECT_TRUE(Fits(*c, t, &why))
                << name << " cannot show \"" << platform::WideToAnsi(t) << "\": " << why;
        }
        for (const ui::ControlTemplate* other : shown) {
            if (other <= c) continue;
            EXPECT_FALSE(Intersect(r, Pixels(other->rect)))
                << name << " lies on control " << other->id << " \""
                << platform::WideToAnsi(other->text) << "\"";
        }
        // A control that starts inside a group box stays below its caption, inside its frame.
        for (const ui::ControlTemplate* g : groups) {
            const RECT box = Pixels(g->rect);
            const POINT corner{r.left, r.top};
            if (corner.x < box.left || corner.x >= box.right || corner.y < box.top ||
                corner.y >= box.bottom)
                continue;
            const RECT inner{box.left + 2, box.top + kGlyphHeight, box.right - 2, box.bottom - 2};
            EXPECT_TRUE(Inside(r, inner)) << name << " crosses the frame or caption of \""
                                          << platform::WideToAnsi(g->text) << "\"";
        }
    }
    for (const ui::ControlTemplate* g : groups) {
        std::string why;
        EXPECT_TRUE(Fits(*g, g->text, &why)) << platform::WideToAnsi(g->text) << ": " << why;
        EXPECT_TRUE(Inside(Pixels(g->rect), dialog)) << platform::WideToAnsi(g->text);
    }
}

// The pages register their templates when made; they are made on a handheld of their own.
class RadioLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(hh_.Boot()); }
    emulator::testing::TempHandheld hh_;
};

TEST_F(RadioLayoutTest, TheWirelessTabShowsEveryValueWholeBesideItsLabel) {
    CWirlessCombo page;
    CheckLayout(kWirelessDialogId, {{IDC_WL_POWER, {u"OFF"}},
                                    {IDC_WL_MAC, {u"00.11.22.aa.bb.cc"}},
                                    {IDC_WL_IP, {u"Not connected", u"255.255.255.255"}},
                                    {IDC_WL_DOMAIN, {u"zelk.example.com"}},
                                    {IDC_WL_GATEWAY, {u"255.255.255.255"}},
                                    {IDC_WL_DHCP, {u"Not DHCP Mode"}},
                                    {IDC_WL_LINK, {u"Link Failed", u"Link OK "}}});
}

TEST_F(RadioLayoutTest, BothUsbLinkTabsShowTheirReportsClearOfTheTestButton) {
    USBSync page;
    CheckLayout(kUsbSyncDialogId, {{IDC_USB_CABLE, {u"Cable Disconnected", u"Cable Connected"}},
                                   {IDC_USB_LINK, {u"Not Active", u"NULL"}}});
    CheckLayout(kUsbSyncFarEastDialogId,
                {{IDC_USB_CABLE, {u"Not Connected", u"Connected"}},
                 {IDC_USB_LINK, {u"Not Connected", u"Port Active", u"Port Close"}}});
}

TEST_F(RadioLayoutTest, TheBluetoothTabShowsItsAddressAndResultWhole) {
    Bluetooth page;
    CheckLayout(kBluetoothPageDialogId,
                {{IDC_BT_POWER, {u"OFF"}},
                 {IDC_BT_ADDRESS, {u"00:11:22:33:44:55"}},
                 {IDC_BT_RESULT, {u"Test Result: ..Detecting..", u"Connection Test SUCCESS"}}});
}

TEST_F(RadioLayoutTest, The80211bTabsKeepTheirInstructionClearOfStart) {
    wireless2 page;
    const Values values = {{IDC_W2_MAC, {u"00-11-22-aa-bb-cc", u"Can not Detect"}},
                           {IDC_W2_IP, {u"Can not Detect", u"255.255.255.255"}},
                           {IDC_W2_GATEWAY, {u"Can not Detect"}},
                           {IDC_W2_IP_TYPE, {u"Not DHCP Mode"}},
                           {IDC_W2_LINK, {u"Link Fail"}},
                           {IDC_W2_STATUS, {u"Please Power ON Wireless "}}};
    CheckLayout(kWireless2DialogId, values);
    CheckLayout(kWireless2FarEastDialogId, values);
}

TEST_F(RadioLayoutTest, TheLedQuestionsShowTheirTextsWhole) {
    CWlanLedDlg wlan;
    CBtLedDlg bt;
    CheckLayout(kWlanLedDialogId, {});
    CheckLayout(kBtLedDialogId, {});
}

}  // namespace
