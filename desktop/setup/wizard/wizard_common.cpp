/*
 * Implements the wizard's shared dialogs and message boxes. Anything that loads from the string
 * table calls RegisterSetupResources first, so it works even when it is the first string-table use
 * in the process. The reason dialog is filled in steps: a launcher sets the mode, raises lines and
 * hands over the device data, header or folder. When the dialog initializes, ReasonText assembles
 * the raised lines. WatchTimer pairs the IDT_WATCH timer with a flag, so a page can stop it
 * without tracking whether it runs.
 */
#include "desktop/setup/wizard/wizard_common.h"

#include <algorithm>
#include <cstring>

#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "desktop/setup/wizard/text_format.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

// The flag is set here so that a later Stop knows a KillTimer is due for this page.
void WatchTimer::Start(HWND page, UINT intervalMs) {
    ::SetTimer(page, IDT_WATCH, intervalMs, nullptr);
    running_ = true;
}

// Kills the timer only while the flag is set, so a second Stop does nothing.
void WatchTimer::Stop(HWND page) {
    if (running_) {
        ::KillTimer(page, IDT_WATCH);
        running_ = false;
    }
}

// Only the value 1 counts as connected; zero or any other value reads as down.
bool IsRapiConnected() {
    return g_bRapiConnected.load() == 1;
}

namespace {

// Registers before loading, so both the text and the IDS_CAUTION caption resolve; returns
// MessageBoxA's result.
int StringBox(HWND owner, UINT textId) {
    RegisterSetupResources();
    std::string text = ui::LoadTextA(textId);
    std::string caption = ui::LoadTextA(IDS_CAUTION);
    return MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK);
}

int ErrorBox(const char* text) {
    return MessageBoxA(nullptr, text, "Error", MB_OK);
}

}  // namespace

int ShowConnectDeviceBox() {
    return StringBox(nullptr, IDS_CONNECT_DEVICE);
}
int ShowCopyIncompleteBox(HWND owner) {
    return StringBox(owner, IDS_COPY_INCOMPLETE);
}
int ShowPackageCorruptBox(HWND owner) {
    return StringBox(owner, IDS_PACKAGE_CORRUPT);
}
int ShowImageMissingBox(HWND owner) {
    return StringBox(owner, IDS_IMAGE_MISSING);
}
int ShowImageCorruptBox(HWND owner) {
    return StringBox(owner, IDS_IMAGE_CORRUPT);
}
int ShowMemoryErrorBox() {
    return ErrorBox("Memory Allocate Faile");
}
int ShowThreadErrorBox() {
    return ErrorBox("Thread Create Failed..");
}
int ShowNotificationErrorBox() {
    return ErrorBox(
        "Zelk6 register device notification faile !\r\n If next step still fail in progress "
        "please reboot yor PDA and try again..");
}
int ShowColdResetErrorBox() {
    return ErrorBox("Zelk6 cold reset faile \r\n Please try again..");
}
int ShowResetToBootErrorBox() {
    return ErrorBox("Zelk6 reset to Eboot faile \r\n Please try again..");
}

// --- reason dialog ------------------------------------------------------------------------------

std::string FormatReasonLine(const std::string& format, const std::array<std::string, 4>& values) {
    // All four values are texts, so only text conversions ("%s", "%ls", "%S", and "%c" for a
    // one-character value) take them; a number conversion stays as written.
    return FormatStringTableText(format, {values[0], values[1], values[2], values[3]});
}

// Each '|' becomes a NUL and two NULs are added: "Any|*.*" gives the 9 bytes "Any\0*.*\0\0".
std::string FileDialogFilter(UINT stringId) {
    RegisterSetupResources();
    std::string filter = ui::LoadTextA(stringId);
    for (char& c : filter)
        if (c == '|') c = '\0';
    // The list always ends with an empty part, also when the text lacks its closing "||".
    filter.push_back('\0');
    filter.push_back('\0');
    return filter;
}

// Asks for the size with a null buffer, then reads into a buffer rounded up to a multiple of 16
// with at least 16 spare bytes: a size of 37 gives (2 + 2) * 16 = 64.
std::string MyDocumentsFolder() {
    DWORD size = 0;
    if (!GetMyDocumentsPath(nullptr, &size) || size == 0) return {};
    DWORD capacity = (size / 16 + 2) * 16;
    std::string buffer(capacity, '\0');
    if (!GetMyDocumentsPath(buffer.data(), &capacity)) return {};
    // Cuts at the first NUL, dropping the unused tail of the buffer.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

namespace {

// The dialog keeps each value in a 16-byte buffer.
constexpr std::size_t kValueBuffer = 16;

// Keeps at most 15 characters, leaving the 16th byte for the terminator; 19 characters become
// their first 15.
std::string Fit(std::string text) {
    if (text.size() > kValueBuffer - 1) text.resize(kValueBuffer - 1);
    return text;
}

}  // namespace

// The order fits formats like "%s(%s) to %s(%s)": handheld OS, handheld ROM, image OS, image ROM.
// The image name ends at its first NUL or at the end of achRomName, so a name that fills the field
// is taken whole.
std::array<std::string, 4> OsChangeValues(const PdaInfo& pda, const RomImageHeader& header) {
    std::u16string romName = platform::WideFromSlot(pda.szRomName, 20);
    std::size_t nameLen = 0;
    while (nameLen < sizeof header.achRomName && header.achRomName[nameLen] != '\0') ++nameLen;
    return {Fit(pda.dwOSMajor == 3 ? "2002" : "2003"), Fit(platform::WideToAnsi(romName)),
            Fit(header.bOsGeneration == 2 ? "2002" : "2003"),
            Fit(std::string(header.achRomName, nameLen))};
}

CReasonDlg::CReasonDlg() : CDialog(IDD_REASON) {
    RegisterSetupResources();
}

// A mode other than the three known ones keeps IDS_LOST_HEADING_UPDATE, the connection-lost update
// heading, so mode 7 shows that text.
std::string CReasonDlg::HeadingText() const {
    UINT id = IDS_LOST_HEADING_UPDATE;
    switch (mode_) {
        case WIZARD_MODE_UPDATE:
            id = IDS_REASON_HEADING_UPDATE;
            break;
        case WIZARD_MODE_BACKUP:
            id = IDS_REASON_HEADING_BACKUP;
            break;
        case WIZARD_MODE_RESTORE:
            id = IDS_REASON_HEADING_RESTORE;
            break;
        default:
            break;
    }
    return ui::LoadTextA(id);
}

// kLineStrings is indexed by the ReasonLine value, so raised lines come in the enum's order
// whatever order Raise was called in. Lines are joined as they stand; any break between them is
// the string's own. Downgrade and OsChange read pda_ and header_, which stay zeroed when never
// set.
std::string CReasonDlg::ReasonText() const {
    static constexpr UINT kLineStrings[kReasonLineCount] = {
        IDS_REASON_UNSUPPORTED,  IDS_REASON_NO_AC,     IDS_REASON_BATTERY,   IDS_REASON_LANGUAGE,
        IDS_REASON_SAME_ROM,     IDS_REASON_MODEL,     IDS_REASON_DOWNGRADE, IDS_REASON_OS_CHANGE,
        IDS_REASON_OTHER_DEVICE, IDS_REASON_DISK_SPACE};
    std::string text;
    for (std::size_t i = 0; i < kReasonLineCount; ++i) {
        if (!flags_[i]) continue;
        std::string line = ui::LoadTextA(kLineStrings[i]);
        auto which = static_cast<ReasonLine>(i);
        if (which == ReasonLine::Downgrade || which == ReasonLine::OsChange)
            line = FormatReasonLine(line, OsChangeValues(pda_, header_));
        text += line;
        // Added only after the disk-space line and only when a folder was set; the folder fills
        // its "%s".
        if (which == ReasonLine::DiskSpace && !folder_.empty())
            text += FormatStringTableText(ui::LoadTextA(IDS_REASON_DISK_FOLDER), {folder_});
    }
    return text;
}

BOOL CReasonDlg::OnInitDialog() {
    SetDlgItemText(IDC_REASON_HEADING, std::string_view(HeadingText()));
    SetDlgItemText(IDC_REASON_TEXT, std::string_view(ReasonText()));
    return TRUE;
}

// --- connection lost, format notice, unsupported model ----------------------------------------

CConnectionLostDlg::CConnectionLostDlg() : CDialog(IDD_CONNECTION_LOST) {
    RegisterSetupResources();
}

// Backup and restore pick their headings; every other mode keeps the update heading.
BOOL CConnectionLostDlg::OnInitDialog() {
    UINT id = IDS_LOST_HEADING_UPDATE;
    if (mode_ == WIZARD_MODE_BACKUP) id = IDS_LOST_HEADING_BACKUP;
    if (mode_ == WIZARD_MODE_RESTORE) id = IDS_LOST_HEADING_RESTORE;
    SetDlgItemText(IDC_LOST_HEADING, std::string_view(ui::LoadTextA(id)));
    return TRUE;
}

// Draws a red frame one pixel outside the hint control. The control's rectangle is in screen
// coordinates, so both corners are converted to client coordinates first. Nothing is drawn when
// the control or its rectangle is missing.
void CConnectionLostDlg::OnPaint(HDC dc) {
    HWND hint = GetDlgItem(IDC_LOST_HINT);
    RECT r;
    if (!hint || !GetWindowRect(hint, &r)) return;
    InflateRect(&r, 1, 1);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(m_hWnd, &tl);
    ScreenToClient(m_hWnd, &br);
    RECT frame{tl.x, tl.y, br.x, br.y};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FrameRect(dc, &frame, red);
    DeleteObject(red);
}

CFormatNoticeDlg::CFormatNoticeDlg() : CDialog(IDD_FORMAT_NOTICE) {
    RegisterSetupResources();
}

BOOL CFormatNoticeDlg::OnInitDialog() {
    SetDlgItemText(IDC_FORMAT_TEXT, std::string_view(ui::LoadTextA(IDS_FORMAT_NOTICE)));
    // The caption is replaced with IDS_CAUTION's text.
    SetWindowText(std::string_view(ui::LoadTextA(IDS_CAUTION)));
    return TRUE;
}

CUnsupportedDlg::CUnsupportedDlg() : CDialog(IDD_UNSUPPORTED) {
    RegisterSetupResources();
}

// --- launchers ----------------------------------------------------------------------------------

namespace {

// Raises one line. The device data and header are copied only when given; otherwise the lines that
// format them see zeroed values.
INT_PTR RunReason(WizardMode mode, ReasonLine line, const PdaInfo* pda = nullptr,
                  const RomImageHeader* header = nullptr) {
    CReasonDlg dlg;
    dlg.SetMode(mode);
    dlg.Raise(line);
    if (pda) dlg.SetPdaInfo(*pda);
    if (header) dlg.SetImageHeader(*header);
    return dlg.DoModal();
}

}  // namespace

INT_PTR ShowReasonNoAc(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::NoAc);
}
INT_PTR ShowReasonBattery(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::Battery);
}
INT_PTR ShowReasonLanguage(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::Language);
}
INT_PTR ShowReasonSameRom(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::SameRom);
}
INT_PTR ShowReasonModel(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::Model);
}
INT_PTR ShowReasonDowngrade(HWND, WizardMode mode, const PdaInfo& pda,
                            const RomImageHeader& header) {
    return RunReason(mode, ReasonLine::Downgrade, &pda, &header);
}
INT_PTR ShowReasonOsChange(HWND, WizardMode mode, const PdaInfo& pda,
                           const RomImageHeader& header) {
    return RunReason(mode, ReasonLine::OsChange, &pda, &header);
}
INT_PTR ShowReasonOtherDevice(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::OtherDevice);
}
INT_PTR ShowReasonDiskSpace(HWND, WizardMode mode) {
    return RunReason(mode, ReasonLine::DiskSpace);
}

// Like the other disk-space launcher, but with the folder that ReasonText names below the line.
INT_PTR ShowReasonDiskSpace(HWND, WizardMode mode, const std::string& folder) {
    CReasonDlg dlg;
    dlg.SetMode(mode);
    dlg.Raise(ReasonLine::DiskSpace);
    dlg.SetFolder(folder);
    return dlg.DoModal();
}

// The path fills the string's "%s"; the caption is fixed and the box has no owner.
INT_PTR ShowFileWriteErrorBox(const std::string& path) {
    std::string text = FormatStringTableText(ui::LoadTextA(IDS_BACKUP_WRITE_ERROR), {path});
    return MessageBoxA(nullptr, text.c_str(), "caution", MB_OK);
}

// Returns 0 without a dialog when dwBlocked is zero, whatever else is set. Only five fields raise
// lines; a blocked result with none of them set shows the heading over an empty text.
INT_PTR ShowReasonForCompat(HWND, WizardMode mode, const CompatResult& result) {
    if (!result.dwBlocked) return 0;
    CReasonDlg dlg;
    dlg.SetMode(mode);
    if (result.dwNoAcLine) dlg.Raise(ReasonLine::NoAc);
    if (result.dwBatteryLow) dlg.Raise(ReasonLine::Battery);
    if (result.dwLanguageMismatch) dlg.Raise(ReasonLine::Language);
    if (result.dwSameRom) dlg.Raise(ReasonLine::SameRom);
    if (result.dwModelMismatch) dlg.Raise(ReasonLine::Model);
    return dlg.DoModal();
}

INT_PTR ShowConnectionLost(HWND, WizardMode mode) {
    CConnectionLostDlg dlg;
    dlg.SetMode(mode);
    return dlg.DoModal();
}

// CUnsupportedDlg ignores Esc and the close box.
INT_PTR ShowUnsupportedDevice(HWND) {
    CUnsupportedDlg dlg;
    return dlg.DoModal();
}

// Both arguments are ignored; the restore form runs the same dialog.
INT_PTR ShowFormatNotice(HWND, BOOL, DWORD) {
    CFormatNoticeDlg dlg;
    return dlg.DoModal();
}

INT_PTR ShowFormatNoticeRestore(HWND, BOOL, DWORD) {
    CFormatNoticeDlg dlg;
    return dlg.DoModal();
}
