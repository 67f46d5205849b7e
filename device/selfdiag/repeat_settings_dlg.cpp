/*
 * Builds the Repeat Settings dialog from an in-code template and moves two check boxes and two
 * unsigned numbers between the controls and the public fields. The constructor registers the
 * template before DoModal can look it up by kRepeatSettingsDialogId.
 */
#include "device/selfdiag/repeat_settings_dlg.h"

#include <mutex>

#include "platform/ui/resources.h"

namespace {

void RegisterRepeatSettingsTemplate() {
    static std::once_flag once;
    // call_once registers the template a single time, even when dialogs are built repeatedly or
    // from several threads.
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kRepeatSettingsDialogId,
            u"Repeat Settings",
            {0, 0, 148, 137},
            {ui::Static(-1, {4, 3, 138, 18},
                        u"Test flow will stop if one of the following checked condition is "
                        u"matched:"),
             ui::CheckBox(IDC_REPEAT_TIMES, {7, 25, 62, 10}, u"Repeat times:"),
             ui::Edit(IDC_TIMES, {72, 24, 27, 12}),
             ui::CheckBox(IDC_RUNNING_AFTER, {7, 43, 60, 10}, u"Running after:"),
             ui::Edit(IDC_MINUTES, {71, 41, 32, 12}),
             ui::Static(-1, {19, 55, 41, 8}, u"minutes later"),
             ui::Button(IDOK, {9, 97, 40, 14}, u"OK"),
             ui::Button(IDCANCEL, {59, 97, 40, 14}, u"Cancel")}});
    });
}

}  // namespace

CRepeatSettingsDlg::CRepeatSettingsDlg(HWND /*parent*/) : CDialog(kRepeatSettingsDialogId) {
    RegisterRepeatSettingsTemplate();
}

bool CRepeatSettingsDlg::DoDataExchange(bool save) {
    DdxCheck(save, IDC_RUNNING_AFTER, m_bRunningAfter);
    DdxCheck(save, IDC_REPEAT_TIMES, m_bRepeatTimes);
    // The check boxes always transfer. Minutes are exchanged before times, and && skips the times
    // exchange when the minutes exchange returns false.
    return DdxUInt(save, IDC_MINUTES, m_nMinutes) && DdxUInt(save, IDC_TIMES, m_nTimes);
}
