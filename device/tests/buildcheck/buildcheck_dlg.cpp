/*
 * Fills the OS and system information page and keeps its pass or fail flag. The constructor
 * registers the template once and maps Exit. OnInitDialog resets the flag, gathers every row
 * except the checksum into the string members, pushes them to the controls with UpdateData(false),
 * then starts a one-shot timer. That timer's tick computes the flash checksum and pushes the texts
 * again. Only the clock and language lookups clear the flag, which the caller reads after the page
 * has ended.
 */
#include "device/tests/buildcheck/buildcheck_dlg.h"

#include <mutex>

#include "device/tests/buildcheck/system_info.h"
#include "device/tests/common/full_screen.h"
#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"
#include "shared/device_records.h"

namespace {

constexpr char16_t kUnknown[] = u"Unknown";
constexpr DWORD kFlashBank0 = 0xA0000000;
constexpr DWORD kFlashBank1 = kFlashBank0 + kFlashBankSize;

ui::DialogTemplate BuildcheckTemplate() {
    ui::DialogTemplate t;
    t.id = kBuildcheckDialogId;
    t.caption = u"OS Version";
    t.rect = {0, 0, 160, 184};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    // Each row is a fixed label plus an empty value static carrying the row's id; DoDataExchange
    // fills the value later.
    auto row = [&t](int y, const char16_t* label, int id) {
        t.controls.push_back(ui::Static(-1, {6, y, 54, 10}, label));
        t.controls.push_back(ui::Static(id, {62, y, 94, 10}, u""));
    };
    t.controls.push_back(ui::GroupBox(-1, {2, 2, 156, 24}, u"PDA Info"));
    row(12, u"Model", IDC_MODEL);
    t.controls.push_back(ui::GroupBox(-1, {2, 30, 156, 46}, u"Software"));
    row(40, u"OS version", IDC_OS_VERSION);
    row(51, u"Language", IDC_LANGUAGE);
    row(62, u"Check Sum", IDC_CHECKSUM);
    t.controls.push_back(ui::GroupBox(-1, {2, 80, 156, 46}, u"Hardware"));
    row(90, u"CPU Speed", IDC_CPU_SPEED);
    row(101, u"RAM", IDC_MEMORY);
    row(112, u"FlashROM", IDC_FLASH_SIZE);
    t.controls.push_back(ui::Static(-1, {4, 134, 152, 10}, u"Press \"Exit\" to exit", SS_CENTER));
    t.controls.push_back(ui::Button(IDC_BUILDCHECK_EXIT, {55, 150, 50, 16}, u"Exit"));
    return t;
}

// A bank's identifier word: read-identifier at its first word, the word at offset 4, read-array
// again. None when the flash has no such bank (nothing is touched there).
std::optional<DWORD> FlashBankId(DWORD bank) {
    // The area check comes first, so no command is written to an address the device does not map.
    if (!ce::FindArea(bank, 8)) return std::nullopt;
    if (!ce::Write32(bank, kFlashReadIdentifier)) return std::nullopt;
    DWORD id = 0;
    const bool read = ce::Read32(bank + 4, &id);
    // Read-array is written back even when the read failed, leaving the flash readable as plain
    // memory for the checksum that comes later.
    ce::Write32(bank, kFlashReadArray);
    if (!read) return std::nullopt;
    return id;
}

}  // namespace

void RegisterBuildcheckTemplate() {
    // call_once registers the template a single time however many pages are built, and from any
    // thread.
    static std::once_flag once;
    std::call_once(once, [] { ui::RegisterDialogTemplate(BuildcheckTemplate()); });
}

CBuildcheckDlg::CBuildcheckDlg() : CDialog(kBuildcheckDialogId) {
    RegisterBuildcheckTemplate();
    MapCommand(IDC_BUILDCHECK_EXIT, [this] { OnExit(); });
}

bool CBuildcheckDlg::DoDataExchange(bool save) {
    if (save) return true;  // the page only shows its texts
    SetDlgItemText(IDC_CPU_SPEED, m_strCpuSpeed);
    SetDlgItemText(IDC_FLASH_SIZE, m_strFlashSize);
    SetDlgItemText(IDC_MODEL, m_strModel);
    SetDlgItemText(IDC_MEMORY, m_strMemory);
    SetDlgItemText(IDC_OS_VERSION, m_strOsVersion);
    SetDlgItemText(IDC_LANGUAGE, m_strLanguage);
    SetDlgItemText(IDC_CHECKSUM, m_strCheckSum);
    return true;
}

BOOL CBuildcheckDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    FullScreenOpen(m_hWnd);
    // The flag is reset before the lookups, so a page shown again starts out valid.
    m_bValid = TRUE;
    GatherSystemInfo();
    // The checksum over 26 MB is left to the timer, so the page first appears with
    // "Calculating..." in that row.
    SetTimer(kChecksumTimerId, kChecksumDelay);
    return TRUE;
}

void CBuildcheckDlg::GatherSystemInfo() {
    ShowMemorySize();
    ShowOemInfo();
    ShowBspVersion();
    ShowCpuSpeed();
    ShowLanguage();
    ShowFlashSize();
    m_strCheckSum = u"Calculating...";
    UpdateData(false);
}

void CBuildcheckDlg::OnTimer(UINT_PTR id) {
    if (id != kChecksumTimerId) return;
    // Killing the timer first makes this tick run only once.
    KillTimer(kChecksumTimerId);
    ShowRomChecksum();
    UpdateData(false);
}

void CBuildcheckDlg::OnExit() {
    EndDialog(IDCANCEL);
}

void CBuildcheckDlg::ShowMemorySize() {
    ULARGE_INTEGER free{};
    // A failed query counts as no free space.
    if (!GetDiskFreeSpaceExW(u"\\", &free, nullptr, nullptr)) free.QuadPart = 0;
    MEMORYSTATUS memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    // Both sizes are in whole megabytes (shifted by 20). The test's cases show 20 + 11 as "32MB"
    // and 21 + 11 as "64MB".
    m_strMemory = MemoryClass(free.QuadPart >> 20, memory.dwTotalPhys >> 20);
}

void CBuildcheckDlg::ShowOemInfo() {
    // Only the first character is a space and the rest are zero; a failed query leaves a single
    // space.
    WCHAR text[kOemInfoChars] = {u' '};
    if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof text, text, 0)) {
        text[0] = u' ';
        text[1] = 0;
    }
    // Forcing the last slot to zero cuts a longer text to 255 characters.
    text[kOemInfoChars - 1] = 0;
    m_strModel = text;
}

void CBuildcheckDlg::ShowBspVersion() {
    std::uint8_t answer[160] = {};
    std::uint8_t request[4];
    le::Put32(request, SPI_GETBSPVERSION);
    DWORD returned = 0;
    std::u16string name, version;
    if (KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, request, sizeof request, answer, sizeof answer,
                        &returned)) {
        // Each text ends within its 40 characters, terminated or not.
        const BspVersionInfo bsp = DecodeBspVersionInfo(std::span<const std::uint8_t, 160>(answer));
        name = platform::WideFromSlot(bsp.szRomName, 40);
        version = platform::WideFromSlot(bsp.szRomVersion, 40);
    }
    // When the query fails, both parts stay empty and the row reads "()".
    m_strOsVersion = name + u"(" + version + u")";
}

void CBuildcheckDlg::ShowCpuSpeed() {
    DWORD cccr = 0;
    // A failed register read and a zero clock are handled alike. The test's register with L 16 and
    // 2N 6 gives 624.
    const DWORD mhz = ce::Read32(kRegCCCR, &cccr) ? CpuMhzFromCccr(cccr) : 0;
    if (mhz == 0) {
        m_strCpuSpeed = kUnknown;
        m_bValid = FALSE;
        return;
    }
    m_strCpuSpeed = platform::Utf8ToWide(std::to_string(mhz));
}

void CBuildcheckDlg::ShowLanguage() {
    const auto name = LanguageName(GetSystemDefaultLangID());
    if (!name) {
        m_strLanguage = kUnknown;
        m_bValid = FALSE;
        return;
    }
    m_strLanguage = *name;
}

void CBuildcheckDlg::ShowFlashSize() {
    const auto bank0 = FlashBankId(kFlashBank0);
    // An unknown bank 0 ends the probe without touching bank 1 and leaves the flag alone.
    if (!bank0 || !IsKnownFlashId(*bank0)) {
        m_strFlashSize = kUnknown;
        return;
    }
    // A flash without a second bank is the smaller one.
    const auto bank1 = FlashBankId(kFlashBank1);
    m_strFlashSize = bank1 && IsLargeFlashId(*bank1) ? u"64MB" : u"32MB";
}

void CBuildcheckDlg::ShowRomChecksum() {
    const auto sum = RomChecksum(kChecksumStart, kChecksumLength);
    // No sum, as with a flash smaller than the range, shows "Unknown" and leaves the flag
    // unchanged.
    m_strCheckSum = sum ? platform::Utf8ToWide(std::to_string(*sum)) : std::u16string(kUnknown);
}
