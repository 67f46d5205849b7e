#include "device/tests/driver/driver_dlg.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "device/tests/common/full_screen.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

// The files, in the order the page lists them.
const char16_t kDriverFiles[19][kTableChars] = {
    u"battdrvr.dll", u"backlight.dll", u"ddi.dll",       u"touch.dll",    u"wavedev.dll",
    u"keypad.dll",   u"serialusbfn.dll", u"sdmemory.dll", u"flashdrv.dll", u"sdbus.dll",
    u"pcmcia.dll",   u"serial.dll",    u"nleddrv.dll",   u"pwrbutton.dll", u"ohci2.dll",
    u"irsir.dll",    u"gpio.dll",      u"Power.exe",     u"wlanutil.dll",
};

// Entry i names kDriverFiles[i]; the twentieth, "END", is no driver but the button's label once
// the second page shows.
const char16_t kDriverNames[20][kTableChars] = {
    u"Battery",     u"Backlight",  u"Display",   u"Touch Panel", u"Audio",
    u"Keypad",      u"USB Serial", u"SD Card",   u"Flash Disk",  u"SD Bus",
    u"PCMCIA",      u"Serial",     u"LED",       u"Power Button", u"USB Host",
    u"IrDA",        u"GPIO",       u"Power Manager", u"WLAN Utility", u"END",
};

namespace {

// Each row is a name static at x 4 and a version static at x 72, 14 units below the last, starting
// at y 14; their ids step by two per row, and the placeholder text is replaced by DoDataExchange.
ui::DialogTemplate DriverTemplate() {
    ui::DialogTemplate t;
    t.id = kDriverDialogId;
    t.rect = {0, 0, 144, 191};
    t.style = WS_POPUP | WS_VISIBLE;
    t.controls.push_back(ui::GroupBox(-1, {2, 2, 140, 160}, u"PDA Driver Information"));
    for (int r = 0; r < kRowsPerPage; ++r) {
        const int y = 14 + 14 * r;
        t.controls.push_back(
            ui::Static(IDC_ROW_NAME + 2 * r, {4, y, 68, 10}, u"Model Name", SS_CENTER));
        t.controls.push_back(
            ui::Static(IDC_ROW_VERSION + 2 * r, {72, y, 68, 10}, u"Model Name", SS_CENTER));
    }
    t.controls.push_back(ui::Button(IDC_NEXT_PAGE, {42, 168, 60, 16}, u"Next Page"));
    return t;
}

}  // namespace

std::u16string VersionText(DWORD versionMS, DWORD versionLS) {
    char text[64];
    std::snprintf(text, sizeof text, " %02d.%02d.%02d.%02d\n\r", static_cast<int>(versionMS >> 16),
                  static_cast<int>(versionMS & 0xFFFF), static_cast<int>(versionLS >> 16),
                  static_cast<int>(versionLS & 0xFFFF));
    return platform::Utf8ToWide(text);
}

// call_once registers the template only on the first dialog built, however many are constructed,
// even from several threads.
void RegisterDriverTemplate() {
    static std::once_flag once;
    std::call_once(once, [] { ui::RegisterDialogTemplate(DriverTemplate()); });
}

CDriverDlg::CDriverDlg() : CDialog(kDriverDialogId) {
    RegisterDriverTemplate();
    MapCommand(IDC_NEXT_PAGE, [this] { OnNextPage(); });
}

// The row texts sit in pairs: slot 2r holds the name and slot 2r + 1 the version of row r.
bool CDriverDlg::DoDataExchange(bool save) {
    if (save) return true;  // the page only shows its rows
    for (int r = 0; r < kRowsPerPage; ++r) {
        SetDlgItemText(IDC_ROW_NAME + 2 * r, m_strRows[static_cast<std::size_t>(2 * r)]);
        SetDlgItemText(IDC_ROW_VERSION + 2 * r, m_strRows[static_cast<std::size_t>(2 * r + 1)]);
    }
    return true;
}

BOOL CDriverDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    FullScreenOpen(m_hWnd);
    m_nPage = 0;
    // The versions must be read before UpdateData, since ReadAllVersions is what fills the rows of
    // page 0.
    m_bListFilled = ReadAllVersions();
    UpdateData(false);
    return TRUE;
}

BOOL CDriverDlg::ReadAllVersions() {
    BOOL all = TRUE;
    // The loop goes on past a failure, so every readable file still gets its row and the flag only
    // falls to FALSE.
    for (int i = 0; i < kFilesRead; ++i)
        if (!ReadFileVersion(i, kDriverFiles[i])) all = FALSE;
    ShowPage(0);
    // Filled only when every file gave its version.
    return all;
}

// FALSE when the file has no version block, or when the block cannot be read, or when its root
// value is shorter than a VS_FIXEDFILEINFO; the name and version slots are written only on
// success, so a failing file leaves them as they were.
BOOL CDriverDlg::ReadFileVersion(int i, const char16_t* name) {
    const std::u16string path = u"\\windows\\" + platform::WideFromSlot(name, kTableChars);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return FALSE;
    auto block = std::make_unique<std::uint8_t[]>(size);
    void* fixed = nullptr;
    UINT length = 0;
    BOOL read = FALSE;
    if (GetFileVersionInfoW(path.c_str(), handle, size, block.get()) &&
        VerQueryValueW(block.get(), u"\\", &fixed, &length) &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        m_strNames[static_cast<std::size_t>(i)] = platform::WideFromSlot(kDriverNames[i], kTableChars);
        m_strVersions[static_cast<std::size_t>(i)] =
            VersionText(info->dwFileVersionMS, info->dwFileVersionLS);
        read = TRUE;
    }
    return read;
}

// Entries outside 0 to kEntryCount - 1 give empty rows, so a last page that is only partly filled
// shows blanks below its last entry.
void CDriverDlg::ShowPage(int first) {
    for (int r = 0; r < kRowsPerPage; ++r) {
        const int entry = first + r;
        const bool inList = entry >= 0 && entry < kEntryCount;
        m_strRows[static_cast<std::size_t>(2 * r)] =
            inList ? m_strNames[static_cast<std::size_t>(entry)] : u"";
        m_strRows[static_cast<std::size_t>(2 * r + 1)] =
            inList ? m_strVersions[static_cast<std::size_t>(entry)] : u"";
    }
    UpdateData(false);
}

void CDriverDlg::OnNextPage() {
    // Two states only: from page 0 the first press moves to the entries from kRowsPerPage on, and
    // any later press closes the page.
    if (m_nPage == 0) {
        ShowPage(kRowsPerPage);
        m_nPage = 1;
        SetDlgItemText(IDC_NEXT_PAGE, platform::WideFromSlot(kDriverNames[19], kTableChars));
        return;
    }
    EndDialog(IDOK);
}
