// The Wireless tab (CWirlessCombo, dialog 229): whether the WLAN module in the CF slot is
// powered ("nCF_CD" 0), its MAC address through the vendor library WAAGS46.DLL, and after a Test
// the adapter's TCP/IP values from the registry with a link verdict from a network scan; its LED
// Test asks the operator about the WLAN LED (CWlanLedDlg).
//
// The library is loaded only for one ShowMac or ScanNetworks; a library that is missing, or lacks
// a function, is never called through a null address: the MAC field stays empty and the link
// says "Link Failed".
//
//     CWirlessCombo page;
//     page.SetMainDialog(&mainDialog);
//     sheet.AddPage(&page);
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/ce/ce.h"
#include "platform/ce/library.h"
#include "platform/registry/registry.h"
#include "device/tests/common/wlan_card.h"
#include "platform/ui/property_sheet.h"

inline constexpr int kWirelessDialogId = 229;
inline constexpr int IDC_WL_POWER = 1093;
inline constexpr int IDC_WL_POWER_BUTTON = 1100;
inline constexpr int IDC_WL_MAC = 1105;
inline constexpr int IDC_WL_IP = 1095;
inline constexpr int IDC_WL_DOMAIN = 1103;
inline constexpr int IDC_WL_GATEWAY = 1096;
inline constexpr int IDC_WL_DHCP = 1098;
inline constexpr int IDC_WL_LINK = 1101;
inline constexpr int IDC_WL_TEST = 1066;
inline constexpr int IDC_WL_LED_TEST = 1084;
inline constexpr UINT_PTR kWirelessTimer = 121;
inline constexpr UINT kWirelessPeriod = 1250;  // ms
inline constexpr DWORD kModulePowerUpWait = 7500;  // ms, after the radio tool was started

inline constexpr const char16_t* kTcpIpKey = u"Comm\\WLAGS46b1\\Parms\\TcpIp";
inline constexpr const char16_t* kTcpIpKeyOdim = u"Comm\\ODIM\\WLAGS46b1\\Parms\\TcpIp";
inline constexpr const char16_t* kWlanLibrary = u"WAAGS46.DLL";
// A registry text the page reads takes at most this many bytes, terminator included.
inline constexpr DWORD kRegistryTextBytes = 64;

// The vendor library's functions as LoadWlApi resolves them, process-wide until the next load.
enum WlFunction : int {
    WL_Log, WL_NICIdentityGet, WL_Connect, WL_Disconnect, WL_PortTypeGet, WL_PortTypeSet,
    WL_ChannelGet, WL_ChannelSet, WL_PMEnabledGet, WL_PMEnabledSet, WL_TXRateControlGet,
    WL_TXRateControlSet, WL_RadioStatusGet, WL_RadioStatusSet, WL_PortStatusGet,
    WL_CurrentTXRateGet, WL_OwnMACAddressGet, WL_CurrentBSSIDGet, WL_OwnNameGet,
    WL_DesiredSSIDGet, WL_DesiredSSIDSet, WL_CurrentSSIDGet, WL_NICSerialNumberGet,
    WL_STAIdentityGet, WL_DRVIdentityGet, WL_DAIIdentityGet, WL_STASupRangeGet,
    WL_DRVSupRangeGet, WL_DAISupRangeGet, WL_DAICompatibilityGet, WL_CardProfileGet,
    WL_CommunicationsQualityGet, WL_ScanAPGet, WL_ScanAPResultGet, WL_ScanNetworkGet,
    WL_ScanNetworkResultGet, WL_InitializeProfiles, WL_CurrentProfileNumberGet,
    WL_FirstProfileHandleGet, WL_NextProfileHandleGet, WL_ConfigNameGet, WL_ProfileIns,
    WL_ProfileDel, WL_ActiveProfileGet, WL_ActiveProfileSet, WL_CurrentProfileGet,
    WL_CurrentProfileSet, WL_CurrentProfileNameGet, WL_CurrentProfileNameSet,
    WL_CurrentProfileOwnNameGet, WL_CurrentProfileDesiredSSIDGet,
    WL_CurrentProfileDesiredSSIDSet, WL_CurrentProfileEncryptedGet,
    WL_CurrentProfileEncryptedSet, WL_CurrentProfileEncryptionGet,
    WL_CurrentProfileEncryptionSet, WL_CurrentProfilePortTypeGet, WL_CurrentProfilePortTypeSet,
    WL_CurrentProfilePMEnabledGet, WL_CurrentProfilePMEnabledSet,
    WL_CurrentProfileRadioStatusGet, WL_CurrentProfileRadioStatusSet,
    WL_CurrentProfileCreateIBSSGet, WL_CurrentProfileCreateIBSSSet, WL_FunctionCount
};
// The names in the order of resolution (WLNICIdentityGet is asked for twice).
extern const std::array<const char16_t*, 65> kWlResolveOrder;
// The addresses of the last load (null: absent, or not loaded).
extern std::array<FARPROC, WL_FunctionCount> g_WlApi;


class CSelfDiagDlg;

class CWirlessCombo : public CPropertyPage {
  public:
    CWirlessCombo();
    ~CWirlessCombo() override;
    void SetMainDialog(CSelfDiagDlg* dlg) { m_pMainDlg = dlg; }

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    virtual BOOL LoadWlApi();
    virtual BOOL FreeWlApi();
    virtual BOOL IsWlanCardPresent();
    virtual BOOL IsAdapterOn();
    virtual BOOL ScanNetworks();
    virtual void RadioOffAndRestart();
    virtual void RunRadioTool();
    virtual void PowerOn();
    virtual void PowerOff();
    virtual void ShowIp(std::u16string& text);
    virtual void ShowDomain();
    virtual void ShowGateway();
    virtual void ShowDhcp();
    virtual void ShowMac();

    void OnTest();
    void OnLedTest();
    void OnPowerButton();

    BOOL m_bIpFound = FALSE;

  private:
    void ShowPowerField(BOOL present);

    CSelfDiagDlg* m_pMainDlg = nullptr;
    HMODULE m_hWlApi = nullptr;
};
