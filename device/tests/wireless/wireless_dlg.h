// Wireless's main page (template 130, "802.11B Wireless Test"): whether the WLAN module in the CF
// slot is switched on ("nCF_CD"), its MAC address from the driver's stream device "SCP1:", the
// adapter's TCP/IP values (HKLM "Comm\Zoraz1\Parms\TcpIp") and whether the network names the
// adapter's IP address. Every text is shown as soon as it is known; a fail says why in the page.
//
// "Exit" (IDCANCEL) stays disabled until a test failed, so a passing card ends only through the
// LED question ("Test Next Item", IDOK); after a fail the IDOK button reads "Retest" for good.
#pragma once

#include <string>

#include "platform/ui/ui.h"

inline constexpr int kWirelessTestDialogId = 130;
inline constexpr int IDC_WIRELESS_MAC = 1004;
inline constexpr int IDC_WIRELESS_IP = 1005;
inline constexpr int IDC_WIRELESS_DOMAIN = 1006;
inline constexpr int IDC_WIRELESS_IP_TYPE = 1007;
inline constexpr int IDC_WIRELESS_GATEWAY = 1008;
inline constexpr int IDC_WIRELESS_LINK = 1009;
inline constexpr int IDC_WIRELESS_STATUS = 1011;

inline constexpr const char16_t* kWirelessTcpIpKey = u"Comm\\Zoraz1\\Parms\\TcpIp";
// The room of every registry text the page reads, and of the IP address's 8-bit text.
inline constexpr DWORD kWirelessTextBytes = 50;

inline constexpr char16_t kPowerOnText[] = u"Please Power ON Wireless ";
inline constexpr char16_t kDetectText[] = u"Detect Wireless ";

class CWirelessDlg : public CDialog {
  public:
    CWirelessDlg();

    BOOL OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    // "Test Next Item" after a pass, else "Retest".
    void OnOK() override;
    // "Exit": the fail code, then the page ends with IDOK.
    void OnCancel() override { OnExit(); }
    void OnExit();

    // The test; TRUE on a pass. Each text it learns is shown at once.
    BOOL RunWirelessTest();
    // The MAC text from "SCP1:", or "Can not Detect"; TRUE when the driver answered.
    BOOL ReadMacAddress();
    // Whether the network names the IP address read last (an empty one or 0.0.0.0 never asked).
    BOOL CheckLink();

    // The seven texts as the page shows them.
    std::u16string m_strIp;
    std::u16string m_strDomain;
    std::u16string m_strIpType;
    std::u16string m_strGateway;
    std::u16string m_strLink;
    std::u16string m_strMac;
    std::u16string m_strStatus;
    // The IP address as read, 8-bit, always ended within its 50 bytes.
    char m_szIpAddress[kWirelessTextBytes] = {};
    BYTE m_bPassed = FALSE;

  protected:
    // Runs the LED question modally over this page; its end code.
    virtual INT_PTR RunLedTest();

  private:
    void ShowFailure();
};

// The low bytes of the first 15 characters of a registry text, up to the first that is 0 (how
// the page shows the domain and the gateway).
std::u16string LowBytes15(std::u16string_view text);

// Registers template 130 (once).
void RegisterWirelessTemplate();
