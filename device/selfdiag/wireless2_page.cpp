/*
 * Runs the 802.11b test pages in two variants that differ only in dialog template and in the
 * power-class name used to ask whether the adapter is on. Start pulls the dialog into the fields.
 * It stops with a status line when the card detect value is 1 or the adapter is off. Otherwise it
 * fills the MAC, the TCP/IP values and the link state from the driver, the registry and a reverse
 * look-up, and pushes the fields back with UpdateData(false). The public fields are the page's
 * state, and DoDataExchange moves them to and from the controls.
 */
#include "device/selfdiag/wireless2_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "device/selfdiag/radio_support.h"
#include "device/selfdiag/self_diag_dlg.h"
#include "device/selfdiag/wireless_page.h"
#include "device/tests/common/wlan_card.h"
#include "platform/ce/ce.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/resources.h"

namespace {

constexpr char16_t kCanNotDetect[] = u"Can not Detect";

ui::DialogTemplate Wireless2Template(int id, const char16_t* startText) {
    // The sheet sizes itself to its largest page: this one keeps to about the Wireless tab's size,
    // so the sheet still fits the handheld's screen.
    return ui::DialogTemplate{
        id,
        u"802.11b",
        {0, 0, 143, 143},
        {ui::GroupBox(-1, {2, 0, 139, 24}, u"PDA Lan MAC"),
         ui::Static(IDC_W2_MAC_LABEL, {4, 10, 40, 10}, u"Lan MAC"),
         ui::Static(IDC_W2_MAC, {47, 10, 91, 10}, u""),
         ui::GroupBox(-1, {2, 25, 139, 62}, u"Test Result"),
         ui::Static(1073, {4, 35, 40, 10}, u"IP"), ui::Static(IDC_W2_IP, {47, 35, 91, 10}, u""),
         ui::Static(1075, {4, 45, 40, 10}, u"Domain"),
         ui::Static(IDC_W2_DOMAIN, {47, 45, 91, 10}, u""),
         ui::Static(1077, {4, 55, 40, 10}, u"GateWay"),
         ui::Static(IDC_W2_GATEWAY, {47, 55, 91, 10}, u""),
         ui::Static(1079, {4, 65, 40, 10}, u"IP Type"),
         ui::Static(IDC_W2_IP_TYPE, {47, 65, 91, 10}, u""),
         ui::Static(1081, {4, 75, 40, 10}, u"Link"), ui::Static(IDC_W2_LINK, {47, 75, 91, 10}, u""),
         // Three lines of instruction above Start.
         ui::Static(-1, {4, 88, 137, 28},
                    u"Click \"Start\" to test. Tick \"LED Test\" first to test the LED too."),
         ui::Button(IDC_W2_START, {6, 117, 50, 13}, startText),
         ui::CheckBox(IDC_W2_LED_TEST, {76, 118, 60, 12}, u"LED Test"),
         ui::Static(IDC_W2_STATUS, {4, 131, 137, 10}, u"")},
        WS_CHILD};
}

void RegisterWireless2Templates() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(Wireless2Template(kWireless2DialogId, u"Start"));
        ui::RegisterDialogTemplate(Wireless2Template(kWireless2FarEastDialogId, u"start"));
    });
}

// A text value of the TCP/IP key (64 bytes at most); empty when it cannot be read.
std::u16string TcpIpText(HKEY key, LPCWSTR name) {
    // A missing or unreadable value gives the empty string, so the field is overwritten with empty
    // rather than left as it was.
    return ReadRegistryText(key, name, kRegistryTextBytes).value_or(u"");
}

// Sets the named event that the platform's backlight handling follows.
void SignalBackLightChange() {
    // Creating an auto-reset event of an existing name opens that event, so the signal lands on
    // the shared one even though the handle is closed right after.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kBackLightEvent);
    if (!event) return;
    SetEvent(event);
    CloseHandle(event);
}

}  // namespace

CWireless2Base::CWireless2Base(int dialogId, LPCWSTR powerName)
    : CPropertyPage(dialogId), m_powerName(powerName) {
    RegisterWireless2Templates();
    MapCommand(IDC_W2_START, [this] { OnStart(); });
}

wireless2::wireless2() : CWireless2Base(kWireless2DialogId, kStargPowerName) {}

wireless2_FarEast::wireless2_FarEast()
    : CWireless2Base(kWireless2FarEastDialogId, kStargPowerNameFarEast) {}

BOOL CWireless2Base::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    return TRUE;
}

// With save true, each control's text goes into its field; with save false, the fields go to the
// controls. One list serves both directions, so a new text field needs one entry here.
bool CWireless2Base::DoDataExchange(bool save) {
    const std::pair<int, std::u16string*> texts[] = {
        {IDC_W2_MAC, &m_strMac},        {IDC_W2_IP, &m_strIp},
        {IDC_W2_DOMAIN, &m_strDomain},  {IDC_W2_GATEWAY, &m_strGateway},
        {IDC_W2_IP_TYPE, &m_strIpType}, {IDC_W2_LINK, &m_strLink},
        {IDC_W2_STATUS, &m_strStatus}};
    for (const auto& [id, field] : texts) {
        if (save)
            *field = GetDlgItemText(id);
        else
            SetDlgItemText(id, *field);
    }
    DdxCheck(save, IDC_W2_LED_TEST, m_bLedTest);
    return true;
}

HBRUSH CWireless2Base::OnCtlColor(HDC dc, HWND control, UINT) {
    if (GetDlgCtrlID(control) == IDC_W2_STATUS) SetTextColor(dc, RGB(255, 0, 0));
    return nullptr;
}

void CWireless2Base::OnStart() {
    // Reads the check box into m_bLedTest first; otherwise the UpdateData(false) calls below would
    // push a stale value back onto the box.
    UpdateData(true);
    const bool ledWanted = m_bLedTest != 0;
    // An "nCF_CD" that cannot be read counts as a card there.
    const DWORD card = ReadCardDetect();
    const bool adapterOn = WlanAdapterOn(m_powerName);
    // Both states are read before either is tested, and the card check wins, so with both failing
    // only the wireless message shows.
    if (card == 1) {
        m_strStatus = u"Please Power ON Wireless ";
        UpdateData(false);
        return;
    }
    if (!adapterOn) {
        m_strStatus = u"Please Power ON Radio";
        UpdateData(false);
        return;
    }
    m_strStatus = u"Detect Wireless ";
    UpdateData(false);

    // The MAC is read before the registry, so it is shown even when the key fails to open; then
    // only IP shows "Test Fail" and the other fields keep their earlier text.
    ReadMac();
    SignalBackLightChange();

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStargTcpIpKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        m_strIp = u"Test Fail";
        UpdateData(false);
        return;
    }
    ReadTcpIp(key);
    RegCloseKey(key);
    CheckLink();
    UpdateData(false);
    // The LED test runs last, after the fields are on screen and only when ticked, even when the
    // link failed.
    if (ledWanted) RunWlanLedTest(m_hWnd);
}

void CWireless2Base::ReadMac() {
    const auto mac = QueryAdapterMac();
    m_strMac = mac ? MacText(*mac) : kCanNotDetect;
}

void CWireless2Base::ReadTcpIp(HKEY key) {
    // The address as 8-bit text for the link check, cut to its buffer.
    const std::string ip = platform::WideToAnsi(TcpIpText(key, u"DhcpIPAddress"));
    // Example: a 60-byte address text is cut to 49 bytes with the terminator in the last byte;
    // m_strIp is built from the cut copy, so the screen and the link check use the same text.
    const std::size_t length = std::min(ip.size(), kIpTextBytes - 1);
    std::memcpy(m_szIpText, ip.data(), length);
    m_szIpText[length] = '\0';
    m_strIp = platform::AnsiToWide(m_szIpText);
    m_strDomain = TcpIpText(key, u"Domain");
    m_strIpType = IsDhcpEnabled(key) ? u"DHCP Mode" : u"Not DHCP Mode";
    // Each character shown by its low byte, as the gateway is an address.
    const std::u16string gateway = TcpIpText(key, u"DhcpDefaultGateway");
    m_strGateway.clear();
    // Example: a 30-character gateway shows its first 25 characters, each reduced to its low byte.
    for (std::size_t i = 0; i < gateway.size() && i < kGatewayChars; ++i)
        m_strGateway.push_back(static_cast<char16_t>(gateway[i] & 0xFF));
}

void CWireless2Base::CheckLink() {
    // On success only the link field changes; on failure the IP, gateway, domain and type fields
    // are overwritten and a note is appended, while the MAC stays.
    if (CheckLinkByReverseLookup(m_szIpText)) {
        m_strLink = u"Link OK";
        return;
    }
    m_strLink = u"Link Fail";
    m_strGateway = kCanNotDetect;
    m_strIp = kCanNotDetect;
    m_strDomain.clear();
    m_strIpType.clear();
    AppendResultNote(u"Wireless IP Test Fail");
}
