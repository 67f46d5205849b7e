// How a run repeats: a pass limit ("Repeat times") and a timed stop ("Running after" so many
// minutes). The caller fills the four fields, runs the dialog and, on IDOK, reads them back; a
// number the edits do not hold keeps the dialog open with the framework's message.
//
//     CRepeatSettingsDlg dlg(page);
//     dlg.m_bRepeatTimes = ...; dlg.m_nTimes = ...;
//     if (dlg.DoModal(page) == IDOK) use(dlg.m_bRepeatTimes, dlg.m_nTimes, ...);
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kRepeatSettingsDialogId = 169;
inline constexpr int IDC_REPEAT_TIMES = 1043;   // check box
inline constexpr int IDC_TIMES = 1049;          // edit
inline constexpr int IDC_RUNNING_AFTER = 1050;  // check box
inline constexpr int IDC_MINUTES = 1051;        // edit

class CRepeatSettingsDlg : public CDialog {
  public:
    explicit CRepeatSettingsDlg(HWND parent = nullptr);

    bool DoDataExchange(bool save) override;

    BOOL m_bRunningAfter = FALSE;
    BOOL m_bRepeatTimes = FALSE;
    DWORD m_nMinutes = 0;  // 0: no timed stop
    DWORD m_nTimes = 1;    // 0: passes without limit
};
