// The 802.11b pages: the earlier test of the WLAN adapter "STARG1". Start reads the adapter's MAC
// address from its driver ("SCP1:"), its TCP/IP values from the registry, checks the link by a
// reverse host look-up of its own address and, when "LED Test" is ticked, asks about its LED
// (CWlanLedDlg). A failed link or LED test is noted in "\VETA\Result.TXT".
// Two variants with one logic: wireless2 (dialog 103) and wireless2_FarEast (dialog 231), which
// asks the power manager under another power class. Veta makes both; only the test build puts one
// on its sheet (the Far-East one on a Japanese, Korean or Simplified Chinese system).
//
//     std::unique_ptr<CWireless2Base> page(new wireless2);
//     page->SetMainDialog(&mainDialog);
//     sheet.AddPage(page.get());
#pragma once

#include <string>

#include "platform/registry/registry.h"
#include "platform/ui/property_sheet.h"

inline constexpr int kWireless2DialogId = 103;
inline constexpr int kWireless2FarEastDialogId = 231;
inline constexpr int IDC_W2_MAC_LABEL = 1071;
inline constexpr int IDC_W2_MAC = 1072;
inline constexpr int IDC_W2_IP = 1074;
inline constexpr int IDC_W2_DOMAIN = 1076;
inline constexpr int IDC_W2_GATEWAY = 1078;
inline constexpr int IDC_W2_IP_TYPE = 1080;
inline constexpr int IDC_W2_LINK = 1082;
inline constexpr int IDC_W2_STATUS = 1083;
inline constexpr int IDC_W2_START = 1066;
inline constexpr int IDC_W2_LED_TEST = 1043;

inline constexpr const char16_t* kStargPowerName =
    u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\STARG1";
inline constexpr const char16_t* kStargPowerNameFarEast =
    u"{6BEAB08A-8914-42fd-B33F-61968B9AAB32}\\STARG1";
inline constexpr const char16_t* kStargTcpIpKey = u"Comm\\Starg1\\Parms\\TcpIp";
inline constexpr const char16_t* kBackLightEvent = u"BackLightChangeEvent";

// The IP address is kept as 8-bit text of at most this many bytes, terminator included.
inline constexpr std::size_t kIpTextBytes = 50;
// The gateway shows at most this many characters.
inline constexpr std::size_t kGatewayChars = 25;

class CSelfDiagDlg;

class CWireless2Base : public CPropertyPage {
  public:
    void SetMainDialog(CSelfDiagDlg* dlg) { m_pMainDlg = dlg; }
    LPCWSTR PowerName() const { return m_powerName; }

    BOOL OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColorMessage) override;

    // Start (button 1066): one run of the test.
    void OnStart();

    std::u16string m_strMac;
    std::u16string m_strIp;
    std::u16string m_strDomain;
    std::u16string m_strGateway;
    std::u16string m_strIpType;
    std::u16string m_strLink;
    std::u16string m_strStatus;
    int m_bLedTest = 0;  // check box 1043

  protected:
    CWireless2Base(int dialogId, LPCWSTR powerName);

  private:
    // The MAC field from the driver: the address, or "Can not Detect".
    void ReadMac();
    // The values of the open TCP/IP key into the fields (one that cannot be read: empty).
    void ReadTcpIp(HKEY key);
    // The link field by a reverse look-up of the IP text; a failed one is noted in Result.TXT.
    void CheckLink();

    CSelfDiagDlg* m_pMainDlg = nullptr;
    char m_szIpText[kIpTextBytes] = {};
    LPCWSTR m_powerName;
};

class wireless2 : public CWireless2Base {
  public:
    wireless2();
};

class wireless2_FarEast : public CWireless2Base {
  public:
    wireless2_FarEast();
};
