/*
 * Runs the Wireless tab. A periodic timer shows the card's power state from the registry's
 * card-detect value. Test blanks the results, disables the buttons, brings the radio and adapter
 * up as needed, and shows IP, domain, gateway and DHCP mode from one of two TCP/IP keys. The link
 * comes from a network scan, run only when an IP was found, and the MAC comes from the WLAN
 * library. The library is loaded by name into the shared g_WlApi table around each use and freed
 * again, with connect and disconnect bracketing the calls.
 */
#include "device/selfdiag/wireless_page.h"

#include <cstdio>
#include <mutex>

#include "device/selfdiag/radio_support.h"
#include "device/selfdiag/self_diag_dlg.h"
#include "device/selfdiag/stack_messages.h"
#include "device/tests/common/result_store.h"
#include "platform/core/le.h"
#include "platform/registry/registry.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

// Entry i names the export that LoadWlApi resolves into slot i of g_WlApi; an entry whose index
// reaches WL_FunctionCount goes into the WL_NICIdentityGet slot instead.
const std::array<const char16_t*, 65> kWlResolveOrder = {
    u"WLLog", u"WLNICIdentityGet", u"WLConnect", u"WLDisconnect", u"WLPortTypeGet",
    u"WLPortTypeSet", u"WLChannelGet", u"WLChannelSet", u"WLPMEnabledGet", u"WLPMEnabledSet",
    u"WLTXRateControlGet", u"WLTXRateControlSet", u"WLRadioStatusGet", u"WLRadioStatusSet",
    u"WLPortStatusGet", u"WLCurrentTXRateGet", u"WLOwnMACAddressGet", u"WLCurrentBSSIDGet",
    u"WLOwnNameGet", u"WLDesiredSSIDGet", u"WLDesiredSSIDSet", u"WLCurrentSSIDGet",
    u"WLNICSerialNumberGet", u"WLSTAIdentityGet", u"WLDRVIdentityGet", u"WLDAIIdentityGet",
    u"WLSTASupRangeGet", u"WLDRVSupRangeGet", u"WLDAISupRangeGet", u"WLDAICompatibilityGet",
    u"WLCardProfileGet", u"WLCommunicationsQualityGet", u"WLScanAPGet", u"WLScanAPResultGet",
    u"WLScanNetworkGet", u"WLScanNetworkResultGet", u"WLInitializeProfiles",
    u"WLCurrentProfileNumberGet", u"WLFirstProfileHandleGet", u"WLNextProfileHandleGet",
    u"WLConfigNameGet", u"WLProfileIns", u"WLProfileDel", u"WLActiveProfileGet",
    u"WLActiveProfileSet", u"WLCurrentProfileGet", u"WLCurrentProfileSet",
    u"WLCurrentProfileNameGet", u"WLCurrentProfileNameSet", u"WLCurrentProfileOwnNameGet",
    u"WLCurrentProfileDesiredSSIDGet", u"WLCurrentProfileDesiredSSIDSet",
    u"WLCurrentProfileEncryptedGet", u"WLCurrentProfileEncryptedSet",
    u"WLCurrentProfileEncryptionGet", u"WLCurrentProfileEncryptionSet",
    u"WLCurrentProfilePortTypeGet", u"WLCurrentProfilePortTypeSet",
    u"WLCurrentProfilePMEnabledGet", u"WLCurrentProfilePMEnabledSet",
    u"WLCurrentProfileRadioStatusGet", u"WLCurrentProfileRadioStatusSet",
    u"WLCurrentProfileCreateIBSSGet", u"WLCurrentProfileCreateIBSSSet",
    u"WLNICIdentityGet"};

// Process-wide table of the library's exports, valid only between LoadWlApi and FreeWlApi. Both
// clear it, and the callers here check each pointer for null before calling.
std::array<FARPROC, WL_FunctionCount> g_WlApi{};

namespace {

using WlPlain = DWORD (*)();
using WlMacGet = DWORD (*)(BYTE*);
using WlScanGet = DWORD (*)(DWORD*);
using WlScanResultGet = DWORD (*)(BYTE*, DWORD);

// The scan-result request: 32-bit 10, 32-bit 112 (its size), 32-bit 0, then 100 zero bytes.
constexpr DWORD kScanRequestSize = 112;

// Casts the slot to the function type the caller names; that type has to match the export's real
// signature.
template <typename F>
F Wl(WlFunction f) {
    return reinterpret_cast<F>(g_WlApi[f]);
}

void RegisterWirelessTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::ControlTemplate power = ui::Button(IDC_WL_POWER_BUTTON, {100, 8, 38, 12}, u"Turn ON");
        power.hidden = true;  // defined without the visible style: nothing shows it
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kWirelessDialogId,
            u"Wireless",
            {0, 0, 143, 139},
            {ui::GroupBox(-1, {2, 0, 139, 44}, u"PDA LAN MAC Addr"),
             ui::Static(-1, {6, 10, 76, 10}, u"Wireless Power"),
             ui::Static(IDC_WL_POWER, {92, 10, 24, 10}, u""),
             power,
             ui::Static(-1, {6, 20, 50, 10}, u"MAC Addr"),
             ui::Static(IDC_WL_MAC, {14, 30, 120, 10}, u""),
             // Labels and values in two columns with a blank between them.
             ui::GroupBox(-1, {2, 46, 139, 76}, u"Test Result"),
             ui::Static(-1, {6, 56, 40, 10}, u"IP"),
             ui::Static(IDC_WL_IP, {50, 56, 88, 10}, u""),
             ui::Static(-1, {6, 66, 40, 10}, u"Domain"),
             ui::Static(IDC_WL_DOMAIN, {50, 66, 88, 10}, u""),
             ui::Static(-1, {6, 76, 40, 10}, u"GateWay"),
             ui::Static(IDC_WL_GATEWAY, {50, 76, 88, 10}, u""),
             ui::Static(-1, {6, 86, 40, 10}, u"IP Type"),
             ui::Static(IDC_WL_DHCP, {50, 86, 88, 10}, u""),
             ui::Static(-1, {6, 96, 40, 10}, u"Link"),
             ui::Static(IDC_WL_LINK, {50, 96, 88, 10}, u""),
             ui::Button(IDC_WL_TEST, {10, 124, 50, 13}, u"Test"),
             ui::Button(IDC_WL_LED_TEST, {76, 124, 56, 13}, u"LED Test")},
            WS_CHILD});
    });
}

// The first TCP/IP key that opens, of the two in the order given; null when neither does.
HKEY OpenTcpIp(LPCWSTR first, LPCWSTR second) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, first, 0, KEY_READ, &key) == ERROR_SUCCESS) return key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, second, 0, KEY_READ, &key) == ERROR_SUCCESS) return key;
    return nullptr;
}

}  // namespace

CWirlessCombo::CWirlessCombo() : CPropertyPage(kWirelessDialogId) {
    RegisterWirelessTemplate();
    MapCommand(IDC_WL_TEST, [this] { OnTest(); });
    MapCommand(IDC_WL_LED_TEST, [this] { OnLedTest(); });
    MapCommand(IDC_WL_POWER_BUTTON, [this] { OnPowerButton(); });
}

CWirlessCombo::~CWirlessCombo() {
    // Releases a library still loaded if the page goes away between a load and its free.
    if (m_hWlApi) FreeLibrary(m_hWlApi);
}

BOOL CWirlessCombo::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_bIpFound = FALSE;
    const BOOL present = IsWlanCardPresent();
    ShowPowerField(present);
    // The MAC is read only with the card present; otherwise its field stays empty until a Test.
    if (present) ShowMac();
    // The timer is periodic: OnTimer does not kill it, so the power field is refreshed every
    // kWirelessPeriod until OnDestroy.
    SetTimer(kWirelessTimer, kWirelessPeriod);
    return TRUE;
}

void CWirlessCombo::ShowPowerField(BOOL present) {
    SetDlgItemText(IDC_WL_POWER, std::u16string_view(present ? u"ON" : u"OFF"));
    SetDlgItemText(IDC_WL_POWER_BUTTON, std::u16string_view(present ? u"Turn OFF" : u"Turn ON"));
}

void CWirlessCombo::OnTimer(UINT_PTR) {
    ForcePortrait();
    ShowPowerField(IsWlanCardPresent());
}

void CWirlessCombo::OnDestroy() {
    KillTimer(kWirelessTimer);
}

BOOL CWirlessCombo::LoadWlApi() {
    // The table is cleared first, so after a failed load every slot is null; a library already
    // held is released before loading again.
    g_WlApi.fill(nullptr);
    if (m_hWlApi) FreeLibrary(m_hWlApi);
    m_hWlApi = LoadLibraryW(kWlanLibrary);
    if (!m_hWlApi) {
        MessageBoxW(m_hWnd, u"LoadLibrary failed", u"DllLoad", MB_OK);
        return FALSE;
    }
    for (std::size_t i = 0; i < kWlResolveOrder.size(); ++i) {
        const int slot = i < WL_FunctionCount ? static_cast<int>(i) : WL_NICIdentityGet;
        // A name the library lacks leaves its slot null, and the load still counts as a success.
        g_WlApi[slot] = GetProcAddressW(m_hWlApi, kWlResolveOrder[i]);
    }
    return TRUE;
}

BOOL CWirlessCombo::FreeWlApi() {
    const HMODULE module = m_hWlApi;
    // The member and the table are cleared before FreeLibrary, so they are empty even when freeing
    // fails.
    m_hWlApi = nullptr;
    g_WlApi.fill(nullptr);
    if (!FreeLibrary(module)) {
        MessageBoxW(m_hWnd, u"Free Library failed", u"DllFree", MB_OK);
        return FALSE;
    }
    return TRUE;
}

BOOL CWirlessCombo::IsWlanCardPresent() {
    CRegistryKey key;
    // The value starts at 1, so a missing key or value reads as no card; only a stored 0 counts as
    // present.
    DWORD value = 1;
    return key.Open(HKEY_LOCAL_MACHINE, kCardDetectKey) && key.QueryDWORD(u"nCF_CD", &value) &&
           value == 0;
}

BOOL CWirlessCombo::IsAdapterOn() {
    return WlanAdapterOn(kWlanAdapterPowerNamePage) ? TRUE : FALSE;
}

void CWirlessCombo::PowerOn() {
    // PowerOn and PowerOff read the adapter's state first and request only a change.
    if (!IsAdapterOn()) SetWlanAdapterPower(kWlanAdapterPowerNamePage, true);
}

void CWirlessCombo::PowerOff() {
    if (IsAdapterOn()) SetWlanAdapterPower(kWlanAdapterPowerNamePage, false);
}

void CWirlessCombo::RadioOffAndRestart() {
    // Does nothing with the card present; otherwise it sends WIDCOMM_WM_BTRADIO_OFF to the tray
    // twice, powers the adapter off and starts the radio tool, pausing 1 ms between steps.
    if (IsWlanCardPresent()) return;
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(1);
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(1);
    PowerOff();
    Sleep(1);
    StartRadioTool();
}

void CWirlessCombo::RunRadioTool() {
    if (IsWlanCardPresent()) StartRadioTool();
}

void CWirlessCombo::ShowIp(std::u16string& text) {
    HKEY key = OpenTcpIp(kTcpIpKey, kTcpIpKeyOdim);
    const auto ip = ReadRegistryText(key, u"DhcpIPAddress", kRegistryTextBytes);
    if (key) RegCloseKey(key);
    // Whether a value was read sets m_bIpFound, which OnTest uses to decide whether to scan.
    m_bIpFound = ip ? TRUE : FALSE;
    text = ip ? *ip : u"Not connected";
    SetDlgItemText(IDC_WL_IP, text);
}

void CWirlessCombo::ShowDomain() {
    HKEY key = OpenTcpIp(kTcpIpKey, kTcpIpKeyOdim);
    SetDlgItemText(IDC_WL_DOMAIN,
                   ReadRegistryText(key, u"Domain", kRegistryTextBytes).value_or(u""));
    if (key) RegCloseKey(key);
}

void CWirlessCombo::ShowGateway() {
    HKEY key = OpenTcpIp(kTcpIpKey, kTcpIpKeyOdim);
    SetDlgItemText(IDC_WL_GATEWAY,
                   ReadRegistryText(key, u"DhcpDefaultGateway", kRegistryTextBytes).value_or(u""));
    if (key) RegCloseKey(key);
}

void CWirlessCombo::ShowDhcp() {
    // The "ODIM" key first here.
    HKEY key = OpenTcpIp(kTcpIpKeyOdim, kTcpIpKey);
    const bool dhcp = IsDhcpEnabled(key);
    if (key) RegCloseKey(key);
    SetDlgItemText(IDC_WL_DHCP, std::u16string_view(dhcp ? u"DHCP Mode" : u"Not DHCP Mode"));
}

void CWirlessCombo::ShowMac() {
    std::u16string text;
    if (LoadWlApi()) {
        auto connect = Wl<WlPlain>(WL_Connect);
        auto disconnect = Wl<WlPlain>(WL_Disconnect);
        auto macGet = Wl<WlMacGet>(WL_OwnMACAddressGet);
        if (connect) connect();
        BYTE mac[6] = {};
        // Only an address the library gave is shown: a failed query shows none, not zeros.
        if (macGet && macGet(mac) == 0) {
            char buffer[18];
            // Six bytes of two hex digits each, joined by five dots, make 17 characters; with the
            // terminator they fill the 18-byte buffer, e.g. "00.1a.2b.3c.4d.5e".
            std::snprintf(buffer, sizeof buffer, "%02x.%02x.%02x.%02x.%02x.%02x", mac[0], mac[1],
                          mac[2], mac[3], mac[4], mac[5]);
            text.assign(buffer, buffer + 17);
        }
        // Disconnect and free run on every path after a successful load, whatever the query gave.
        if (disconnect) disconnect();
        FreeWlApi();
    }
    SetDlgItemText(IDC_WL_MAC, text);
}

BOOL CWirlessCombo::ScanNetworks() {
    BOOL verdict = FALSE;
    if (!LoadWlApi()) return FALSE;
    auto connect = Wl<WlPlain>(WL_Connect);
    auto disconnect = Wl<WlPlain>(WL_Disconnect);
    auto scan = Wl<WlScanGet>(WL_ScanNetworkGet);
    auto result = Wl<WlScanResultGet>(WL_ScanNetworkResultGet);
    if (connect) connect();
    DWORD count = 0;
    // A scan that fails is no link, also when it left the count at 0.
    if (scan && scan(&count) == 0) {
        // No network at all is a link; so is any network counted, whatever its record says. A
        // negative count is none.
        LONG left = static_cast<LONG>(count);
        if (left == 0) verdict = TRUE;
        // Example: a count of 3, with result returning 0, 0 and then nonzero, makes calls with 3,
        // 2 and 1 and ends with verdict TRUE. With result missing and a positive count, no call is
        // made and verdict stays FALSE.
        while (left > 0 && result) {
            BYTE request[kScanRequestSize] = {};
            le::Put32(request, 10);
            le::Put32(request + 4, kScanRequestSize);
            const DWORD r = result(request, static_cast<DWORD>(left));
            verdict = TRUE;
            --left;
            if (r != 0) break;
        }
    }
    if (disconnect) disconnect();
    FreeWlApi();
    return verdict;
}

void CWirlessCombo::OnTest() {
    // Earlier results are blanked and the three buttons stay disabled for the whole run, then are
    // enabled again at the end.
    for (int id : {IDC_WL_IP, IDC_WL_DOMAIN, IDC_WL_GATEWAY, IDC_WL_DHCP, IDC_WL_LINK})
        SetDlgItemText(id, std::u16string_view(u""));
    for (int id : {IDC_WL_TEST, IDC_WL_LED_TEST, IDC_WL_POWER_BUTTON}) EnableItem(id, false);
    // Card and adapter state are taken before anything changes, so the later steps act on the
    // state found at the start.
    const BOOL present = IsWlanCardPresent();
    const BOOL adapterOn = IsAdapterOn();
    if (!present) RadioOffAndRestart();
    // Shows ON whatever was found; the next timer tick shows the registry's value again.
    ShowPowerField(TRUE);
    if (!adapterOn) PowerOn();
    std::u16string ip;
    ShowIp(ip);
    ShowDomain();
    ShowGateway();
    ShowDhcp();
    // Without an IP the link field stays blank from the clearing above.
    if (m_bIpFound)
        SetDlgItemText(IDC_WL_LINK,
                       std::u16string_view(ScanNetworks() ? u"Link OK " : u"Link Failed"));
    if (!present) Sleep(kModulePowerUpWait);
    ShowMac();
    for (int id : {IDC_WL_TEST, IDC_WL_LED_TEST, IDC_WL_POWER_BUTTON}) EnableItem(id, true);
}

void CWirlessCombo::OnLedTest() {
    RunWlanLedTest(m_hWnd);
}

void CWirlessCombo::OnPowerButton() {
    // With the card present this runs the radio tool and shows OFF; without it, RadioOffAndRestart
    // runs and ON shows. The next timer tick replaces the field with the card state read then.
    if (IsWlanCardPresent()) {
        RunRadioTool();
        ShowPowerField(FALSE);
    } else {
        RadioOffAndRestart();
        ShowPowerField(TRUE);
    }
}
