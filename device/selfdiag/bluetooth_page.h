// The Bluetooth page, the sheet's second tab ("Bluetooth "): whether the radio is on, the
// handheld's Bluetooth address, a Test that explores the piconet and lists the addresses that
// answered, and an LED Test. Its Bluetooth work goes through Linkprobe (it is a CLinkprobe), its
// radio questions to the stack's tray window.
//
//     Bluetooth page;          // lives as long as the main dialog
//     sheet.AddPage(&page);
//
// Linkprobe's callbacks come on the Bluetooth SDK's thread: the page posts them to its window
// (kMsgExploreDone, kMsgConnectionDone) and acts there. The files btid.txt and abtid.txt are read
// where the library wrote them (its location rule: a storage card first, else "\VETA").
// Destroying the page stops a running inquiry first.
#pragma once

#include <atomic>
#include <string>

#include "device/linkprobe/linkprobe.h"
#include "device/selfdiag/page_host.h"
#include "platform/ui/property_sheet.h"

inline constexpr int kBluetoothPageDialogId = 190;
inline constexpr int IDC_BT_POWER = 1088;
inline constexpr int IDC_BT_ADDRESS = 1045;
inline constexpr int IDC_BT_RESULT = 1091;
inline constexpr int IDC_BT_LIST = 1106;
inline constexpr int IDC_BT_TEST = 1090;
inline constexpr int IDC_BT_LED_TEST = 1089;
inline constexpr UINT_PTR kBluetoothTimer = 1940;
inline constexpr UINT kBluetoothTimerPeriod = 1000;  // ms
// The library's callbacks, posted to the page's window (wParam: the status).
inline constexpr UINT kMsgExploreDone = WM_USER + 0x150;
inline constexpr UINT kMsgConnectionDone = WM_USER + 0x151;

inline constexpr const char* kBluetoothLogDir = "\\VETA";

// Set once a DiagInit of the Test button found servers; cleared when Test finds the radio off.
extern BOOL g_bServerListRead;

class Bluetooth : public CPropertyPage, public CLinkprobe {
  public:
    Bluetooth();
    ~Bluetooth() override;

    void SetHost(CPageHost* host) { m_pHost = host; }

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    // 1 on, 0 off, -1 unknown, as the tray answers.
    virtual int GetRadioState();
    // A second storage card is in and can be found.
    virtual BOOL IsSecondCardPresent();
    // Reads the handheld's address (btid.txt) into the address field.
    void ShowBluetoothAddress();
    void OnTest();
    void OnLedTest();

    // On the SDK's thread: handed to the page's window.
    void OnExplorePiconetComplete(DIAG_STATUS_CODE status) override;
    void OnConnectionStatusChange(DIAG_STATUS_CODE status) override;

    // The connection verdict of the last connection test; its end is signalled on m_hConnected.
    BOOL m_bConnectionPassed = FALSE;
    HANDLE m_hConnected = nullptr;

  protected:
    // The LED question and the verdict, as a person answers them.
    virtual INT_PTR RunLedDialog();
    virtual void ShowVerdict(BOOL passed);

  private:
    void OnExploreDone();
    void OnConnectionDone(DIAG_STATUS_CODE status);
    void EnableButtons(bool enable);
    void Post(UINT msg, WPARAM wParam);

    CPageHost* m_pHost = nullptr;
    std::atomic<HWND> m_hPostTo{nullptr};
};
