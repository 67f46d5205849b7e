// The USB Link tab: whether the cradle's cable is plugged in (GPLR0 bit 10 clear) and whether the
// sync link holds "COM2:", checked once a second after the page opens and after each "Test"; the
// operator judges the report with PASS or FAIL ("USB Sync Test Fail" goes to Result.TXT).
// Two variants with one logic: USBSync (dialog 227) and USBSync_FarEast (dialog 232, its own
// texts), the latter on a Japanese, Korean or Simplified Chinese system.
//
//     auto page = IsFarEastLanguage(GetSystemDefaultLangID())
//                     ? std::unique_ptr<CUsbSyncBase>(new USBSync_FarEast)
//                     : std::unique_ptr<CUsbSyncBase>(new USBSync);
//     sheet.AddPage(page.get());
#pragma once

#include <string>

#include "platform/ui/property_sheet.h"

inline constexpr int kUsbSyncDialogId = 227;
inline constexpr int kUsbSyncFarEastDialogId = 232;
inline constexpr int IDC_USB_TEST = 1066;
inline constexpr int IDC_USB_PASS = 1084;
inline constexpr int IDC_USB_FAIL = 1067;
inline constexpr int IDC_USB_CABLE = 1087;
inline constexpr int IDC_USB_LINK = 1072;
inline constexpr UINT_PTR kUsbCheckTimer = 116;
inline constexpr UINT kUsbCheckDelay = 1000;  // ms
// The board's status word whose bit 10 is the cradle's cable sense (clear: plugged in).
inline constexpr DWORD kCableSenseAddress = 0xACE00000;
inline constexpr DWORD kCableSenseBit = 0x400;

// Japanese (1041), Korean (1042) or Simplified Chinese (2052).
bool IsFarEastLanguage(LANGID language);

class CSelfDiagDlg;

class CUsbSyncBase : public CPropertyPage {
  public:
    // The texts of one variant, as its table says.
    struct Texts {
        const char16_t* cableOut;     // bit 10 set
        const char16_t* linkOut;      // bit 10 set
        const char16_t* cableIn;      // bit 10 clear
        const char16_t* portOpens;    // "COM2:" opens: no link holds it
        const char16_t* portTaken;    // the link holds it
    };
    // The link text after an open of "COM2:": `opened`, or its failure `error`; an error the
    // table does not name leaves `before`.
    static std::u16string LinkTextAfterOpen(const Texts& texts, bool opened, DWORD error,
                                            const std::u16string& before);
    static const Texts kUsbTexts;
    static const Texts kFarEastTexts;

    void SetMainDialog(CSelfDiagDlg* dlg) { m_pMainDlg = dlg; }
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    void OnTest();
    void OnPass();
    void OnFail();
    // One check: the cable, then the port; both texts shown.
    void CheckUsb();

    const std::u16string& CableText() const { return m_strCable; }
    const std::u16string& LinkText() const { return m_strLink; }

  protected:
    CUsbSyncBase(int dialogId, const Texts& texts);

  private:
    UINT_PTR m_nTimer = 0;
    CSelfDiagDlg* m_pMainDlg = nullptr;
    std::u16string m_strCable;
    std::u16string m_strLink;
    const Texts& m_texts;
};

class USBSync : public CUsbSyncBase {
  public:
    USBSync();
};

class USBSync_FarEast : public CUsbSyncBase {
  public:
    USBSync_FarEast();
};
