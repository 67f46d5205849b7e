/*
 * Builds and runs the 802.11b test page. The constructor registers its template, and OnInitDialog
 * runs the test at once. RunWirelessTest checks, in order, the card detect, the MAC address, the
 * TCP/IP registry key, the IP text and the link, and shows each text through UpdateData(false) as
 * soon as it is known. A pass sets m_bPassed, so IDOK opens the LED question; a fail enables Exit
 * and turns IDOK into Retest, which reruns the test on the same page. m_szIpAddress carries the
 * address from the registry read to CheckLink.
 */
#include "device/tests/wireless/wireless_dlg.h"

#include <cstring>
#include <mutex>

#include "device/tests/common/full_screen.h"
#include "device/tests/common/wlan_card.h"
#include "device/tests/wireless/wireless_app.h"
#include "device/tests/wireless/wireless_led_dlg.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/resources.h"

namespace {

constexpr char16_t kUnknown[] = u"Unknown";
constexpr std::size_t kIpShownChars = 30;
constexpr std::size_t kLowByteChars = 15;

ui::DialogTemplate WirelessTemplate() {
    ui::DialogTemplate t;
    t.id = kWirelessTestDialogId;
    t.caption = u"802.11B Wireless Test";
    t.rect = {0, 0, 160, 184};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    // Each row is a fixed label at x 6 and an empty value field at x 62, with the same y.
    // DoDataExchange fills the value field later by its control id.
    auto row = [&t](int y, const char16_t* label, int id) {
        t.controls.push_back(ui::Static(-1, {6, y, 56, 10}, label));
        t.controls.push_back(ui::Static(id, {62, y, 94, 10}, u""));
    };
    t.controls.push_back(ui::GroupBox(-1, {2, 2, 156, 48}, u"PDA -802.11b Info"));
    row(13, u"MAC", IDC_WIRELESS_MAC);
    row(24, u"IP Address", IDC_WIRELESS_IP);
    row(35, u"IP Type", IDC_WIRELESS_IP_TYPE);
    t.controls.push_back(ui::GroupBox(-1, {2, 52, 156, 48}, u"Access Point Info"));
    row(63, u"Status", IDC_WIRELESS_LINK);
    row(74, u"Domain", IDC_WIRELESS_DOMAIN);
    row(85, u"GateWay", IDC_WIRELESS_GATEWAY);
    t.controls.push_back(ui::Static(IDC_WIRELESS_STATUS, {4, 104, 152, 20}, u"", SS_CENTER));
    t.controls.push_back(ui::DefButton(IDOK, {4, 132, 96, 16}, u"Test Next Item"));
    t.controls.push_back(ui::Button(IDCANCEL, {106, 132, 50, 16}, u"Exit"));
    return t;
}

// A DWORD value that reads as 4 bytes of REG_DWORD; none otherwise.
std::optional<DWORD> ReadDword(HKEY key, LPCWSTR name) {
    DWORD value = 0, type = 0, size = sizeof value;
    // The value is rejected if the read fails, if its type is not REG_DWORD, or if it is not
    // exactly 4 bytes long.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

}  // namespace

std::u16string LowBytes15(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size() && i < kLowByteChars; ++i) {
        const char16_t low = text[i] & 0xFF;
        if (low == 0) break;
        out.push_back(low);
    }
    return out;
}

void RegisterWirelessTemplate() {
    static std::once_flag once;
    // call_once registers the template only on the first construction, although tests build many
    // dialogs in one process.
    std::call_once(once, [] { ui::RegisterDialogTemplate(WirelessTemplate()); });
}

CWirelessDlg::CWirelessDlg() : CDialog(kWirelessTestDialogId) {
    RegisterWirelessTemplate();
}

bool CWirelessDlg::DoDataExchange(bool save) {
    // With save true there is nothing to read back. With save false the seven texts are copied
    // into their controls.
    if (save) return true;  // the page only shows its texts
    SetDlgItemText(IDC_WIRELESS_IP, m_strIp);
    SetDlgItemText(IDC_WIRELESS_DOMAIN, m_strDomain);
    SetDlgItemText(IDC_WIRELESS_IP_TYPE, m_strIpType);
    SetDlgItemText(IDC_WIRELESS_GATEWAY, m_strGateway);
    SetDlgItemText(IDC_WIRELESS_LINK, m_strLink);
    SetDlgItemText(IDC_WIRELESS_MAC, m_strMac);
    SetDlgItemText(IDC_WIRELESS_STATUS, m_strStatus);
    return true;
}

BOOL CWirelessDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    FullScreenOpenAnyway(m_hWnd);
    m_bPassed = FALSE;
    // Exit stays disabled while the test runs. Only ShowFailure enables it again.
    EnableItem(IDCANCEL, false);
    // The test runs before the page first shows. A pass leaves IDOK as "Test Next Item"; a fail
    // turns it into "Retest".
    if (RunWirelessTest())
        m_bPassed = TRUE;
    else
        ShowFailure();
    return TRUE;
}

void CWirelessDlg::ShowFailure() {
    EnableItem(IDCANCEL, true);
    SetDlgItemText(IDOK, std::u16string_view(u"Retest"));
    m_bPassed = FALSE;
}

void CWirelessDlg::OnOK() {
    // m_bPassed decides what IDOK means: rerun the test, or open the LED question.
    if (!m_bPassed) {
        // Retest: a pass leaves the button's text as it is.
        if (RunWirelessTest())
            m_bPassed = TRUE;
        else
            ShowFailure();
        return;
    }
    const INT_PTR led = RunLedTest();
    // Only IDOK and IDCANCEL from the LED question write a verdict. Any other end, such as -1,
    // writes nothing, and the page still closes with IDOK.
    if (led == IDOK) WriteResult(kWirelessItem, kWirelessPass);
    if (led == IDCANCEL) WriteResult(kWirelessItem, kWirelessFail);
    CDialog::OnOK();
}

INT_PTR CWirelessDlg::RunLedTest() {
    CWirelessLedDlg led;
    return led.DoModal(m_hWnd);
}

void CWirelessDlg::OnExit() {
    // The button is disabled until a test failed; the dialog manager sends nothing then.
    WriteResult(kWirelessItem, kWirelessFail);
    CDialog::OnOK();
}

BOOL CWirelessDlg::RunWirelessTest() {
    // A card-detect reading of 1 stops the test with the power-on prompt. Nothing else is read and
    // no registry key is opened.
    if (ReadCardDetect() == 1) {
        m_strStatus = kPowerOnText;
        UpdateData(false);
        return FALSE;
    }
    m_strStatus = kDetectText;
    UpdateData(false);
    // If the MAC read fails, the TCP/IP values are never looked at, so the IP and link fields keep
    // their earlier text.
    if (!ReadMacAddress()) return FALSE;

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWirelessTcpIpKey, 0, 0, &key) != ERROR_SUCCESS) {
        m_strIp = u"Test Fail";
        UpdateData(false);
        return FALSE;
    }
    // The address as 8-bit text, ended within its room; a value that cannot be read is empty.
    const std::string ip = platform::WideToAnsi(
        ReadRegistryText(key, u"DhcpIPAddress", kWirelessTextBytes).value_or(u""));
    // The buffer is zeroed and at most 49 bytes are copied, so the text always ends inside its 50
    // bytes. The page then shows at most 30 characters of it.
    std::memset(m_szIpAddress, 0, sizeof m_szIpAddress);
    std::memcpy(m_szIpAddress, ip.data(), std::min(ip.size(), sizeof m_szIpAddress - 1));
    m_strIp = platform::AnsiToWide(std::string_view(m_szIpAddress).substr(0, kIpShownChars));
    UpdateData(false);

    if (CheckLink()) {
        m_strLink = u"Link OK";
        m_strDomain =
            LowBytes15(ReadRegistryText(key, u"Domain", kWirelessTextBytes).value_or(u""));
        // If the value is missing or of the wrong type, the optional is empty and not equal to 1,
        // so the page shows "Not DHCP Mode".
        m_strIpType = ReadDword(key, u"EnableDHCP") == 1u ? u"DHCP Mode" : u"Not DHCP Mode";
        m_strGateway = LowBytes15(
            ReadRegistryText(key, u"DhcpDefaultGateway", kWirelessTextBytes).value_or(u""));
        // The key is closed on both link paths. When it failed to open, the early return above has
        // nothing to close.
        RegCloseKey(key);
        UpdateData(false);
        return TRUE;
    }
    m_strLink = u"Link Fail";
    // On a link fail, every TCP/IP field is replaced by "Unknown", including the IP shown a moment
    // earlier.
    m_strIp = kUnknown;
    m_strDomain = kUnknown;
    m_strIpType = kUnknown;
    m_strGateway = kUnknown;
    RegCloseKey(key);
    UpdateData(false);
    return FALSE;
}

BOOL CWirelessDlg::ReadMacAddress() {
    const auto mac = QueryAdapterMac();
    m_strMac = mac ? MacText(*mac) : u"Can not Detect";
    UpdateData(false);
    return mac ? TRUE : FALSE;
}

// Uses the address kept in m_szIpAddress by the last RunWirelessTest, so it means nothing before
// that read.
BOOL CWirelessDlg::CheckLink() { return CheckLinkByReverseLookup(m_szIpAddress) ? TRUE : FALSE; }
