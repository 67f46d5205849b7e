// The Button test's dialogs: a picture of the handheld on which each of the 14 keys gets a marker
// once it has been pressed. The test passes at the first once-a-second tick after all 14 were seen
// (IDOK); "Fail and Exit" fails it (IDCANCEL). CButtonDlg (template 103) keeps the key states in
// number labels; CButtonFarEastDlg (template 162, for Japanese, Korean and simplified Chinese
// systems) keeps them as flags and has its own marker places.
//
// Key messages come through the application (button_app.h), which hands WM_KEYDOWN straight to
// the dialog, so Enter is a tested key and never reaches the dialog manager.
#pragma once

#include <array>

#include "device/tests/button/button_keys.h"
#include "device/tests/common/num_text.h"
#include "platform/ui/ui.h"

inline constexpr int kButtonDialogId = 103;
inline constexpr int kButtonFarEastDialogId = 162;
inline constexpr int IDC_BUTTON_TEXT = 1093;
inline constexpr int IDC_BUTTON_RESET = 1070;
inline constexpr int IDC_BUTTON_FAIL = 1069;
inline constexpr UINT_PTR kButtonTimerId = 116;
inline constexpr UINT_PTR kButtonFarEastTimerId = 117;
inline constexpr UINT kButtonTimerPeriod = 1000;  // ms

// What both dialogs share: the keys and their markers.
class CButtonKeysDlg : public CDialog {
  public:
    // Whether the key (index of kButtonKeys) has been seen.
    virtual bool KeySeen(int key) const = 0;
    bool AllKeysSeen() const;

  protected:
    CButtonKeysDlg(int templateId, GpioLevel level);
    virtual void MarkKey(int key) = 0;
    virtual int MarkerId(int key) const = 0;
    void HideMarkers();
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    GpioLevel m_level;
};

class CButtonDlg : public CButtonKeysDlg {
  public:
    explicit CButtonDlg(GpioLevel level = ReadGpioLevel);
    bool KeySeen(int key) const override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnReset();

  protected:
    void MarkKey(int key) override;
    int MarkerId(int key) const override;

  private:
    std::array<CNumText, kButtonKeyCount> m_states;
    UINT_PTR m_nTimer = 0;
};

class CButtonFarEastDlg : public CButtonKeysDlg {
  public:
    explicit CButtonFarEastDlg(GpioLevel level = ReadGpioLevel);
    bool KeySeen(int key) const override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    // The "Reset" button (IDOK): clears the keys; the dialog stays.
    void OnOK() override;

  protected:
    void MarkKey(int key) override;
    int MarkerId(int key) const override;
};

// Registers dialog templates 103 and 162 (once).
void RegisterButtonTemplates();
