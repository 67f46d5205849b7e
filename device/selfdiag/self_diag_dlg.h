// Veta's main dialog: no controls of its own, it hosts the tab sheet (CMyPropertySheet, caption
// "VETA") with the Component page, owns the About page that collects the trace lines, and on
// its way out starts the radio tool when the card state changed and offers to reboot.
//
//     CSelfDiagDlg dlg;
//     dlg.m_nMode = SHEET_MODE_FULL;
//     dlg.m_nStartFlags = kStartSkipIntro;   // "Skipintro" was on the command line
//     dlg.DoModal();
#pragma once

#include <memory>

#include "device/selfdiag/about_page.h"
#include "device/selfdiag/bluetooth_page.h"
#include "device/selfdiag/comp_page.h"
#include "device/selfdiag/config_page.h"
#include "device/selfdiag/page_host.h"
#include "device/selfdiag/usb_sync_page.h"
#include "device/selfdiag/wireless2_page.h"
#include "device/selfdiag/wireless_page.h"
#include "device/tests/common/wlan_card.h"
#include "platform/ui/property_sheet.h"

inline constexpr int kMainDialogId = 129;
inline constexpr DWORD SHEET_MODE_FULL = 0x1212;
inline constexpr DWORD kStartSkipIntro = 1;
inline constexpr const char16_t* kShellKey = u"SOFTWARE\\Microsoft\\Shell\\Keys\\40C6";
inline constexpr const char16_t* kVetaLog = u"\\Veta\\VetaLog.txt";
inline constexpr DWORD IOCTL_HAL_REBOOT = 0x0101003C;

class CSelfDiagDlg;

// The tab sheet; its end ends the main dialog.
class CMyPropertySheet : public CPropertySheet {
  public:
    CMyPropertySheet() : CPropertySheet(u"VETA", nullptr, 0) {}
    CSelfDiagDlg* m_pOwner = nullptr;

  protected:
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class CSelfDiagDlg : public CDialog, public CPageHost {
  public:
    CSelfDiagDlg();
    ~CSelfDiagDlg() override;

    HWND GetSafeHwnd() const override { return CDialog::GetSafeHwnd(); }
    // Appends the line to the About page's trace list (lost while that list has no window).
    void Trace(std::u16string_view line) override;

    BOOL OnInitDialog() override;
    void OnDestroy() override;
    LRESULT OnPageRequest(WPARAM wParam, LPARAM lParam);

    CMyPropertySheet& Sheet() { return m_sheet; }
    CCompPage* CompPage() const { return m_pCompPage.get(); }
    CAboutPage* AboutPage() const { return m_pAboutPage.get(); }
    Bluetooth* BluetoothPage() const { return m_pBluetoothPage.get(); }
    CConfigPage* ConfigPage() const { return m_pConfigPage.get(); }
    CWirlessCombo* WirelessPage() const { return m_pWirelessPage.get(); }
    CUsbSyncBase* UsbSyncPage() const { return m_pUsbSync.get(); }
    CUsbSyncBase* UsbSyncFarEastPage() const { return m_pUsbSyncFarEast.get(); }
    CWireless2Base* Wireless2Page() const { return m_pWireless2.get(); }
    CWireless2Base* Wireless2FarEastPage() const { return m_pWireless2FarEast.get(); }

    DWORD m_nStartFlags = 0;
    BOOL m_bCardFlag = FALSE;
    DWORD m_nMode = 0;
    // The test build: its sheet also shows the configuration and About pages, and its Component
    // page brings the host link in on this port when one is given ("COM1:").
    bool m_bEngineering = false;
    std::u16string m_strHostPort;

  private:
    // The pages the sheet does not show (the test build adds them to it); engineering_pages.cpp.
    // The 802.11b pages are made with the others, before it.
    void MakeEngineeringPages();

    CMyPropertySheet m_sheet;
    std::unique_ptr<CCompPage> m_pCompPage;
    std::unique_ptr<CAboutPage> m_pAboutPage;
    std::unique_ptr<Bluetooth> m_pBluetoothPage;
    std::unique_ptr<CConfigPage> m_pConfigPage;
    std::unique_ptr<CUsbSyncBase> m_pUsbSync;
    std::unique_ptr<CUsbSyncBase> m_pUsbSyncFarEast;
    std::unique_ptr<CWirlessCombo> m_pWirelessPage;
    std::unique_ptr<CWireless2Base> m_pWireless2;
    std::unique_ptr<CWireless2Base> m_pWireless2FarEast;
    bool m_bSheetMade = false;  // the sheet's window and its first page stand
};

// Sets the shell key's "Flags" when the key exists.
void SetShellKeyFlags(DWORD flags);
