/*
 * Builds the backup page's template once, with the four value fields hidden, and fills them from
 * the handheld's information on opening. OnInitDialog deploys the agent and queries PdaInfo; only
 * when both return 0 are the values shown, Save enabled and the connection watch started. Save,
 * Cancel and a lost connection each stop the watch before ending the dialog; Save's result is
 * whatever ChooseBackupTarget returns.
 */
#include "desktop/setup/pages/backup_dlg.h"

#include <mutex>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/pages/backup_target.h"
#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "platform/ui/resources.h"

namespace {

// ModelText gets true only when dwComboFlag equals this value exactly; any other flag gives the
// false text.
constexpr DWORD kComboModel = 0x0C000000;

void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterPageTexts();
        using namespace ui;
        DialogTemplate t{
            IDD_BACKUP,
            u"Vesk Zelk ROM Backup",
            {0, 0, 260, 150},
            {Static(-1, {10, 8, 240, 18},
                    u"The program is about to save your device's current System ROM to an image "
                    u"file."),
             GroupBox(-1, {10, 30, 240, 66}, u"Current System Information:"),
             Static(IDC_BACKUP_MODEL_LABEL, {18, 44, 60, 8}, u"Model :"),
             Static(IDC_BACKUP_MODEL, {80, 44, 164, 8}, u""),
             Static(IDC_BACKUP_ROM_VERSION_LABEL, {18, 56, 60, 8}, u"ROM Version :"),
             Static(IDC_BACKUP_ROM_VERSION, {80, 56, 164, 8}, u""),
             Static(IDC_BACKUP_OS_VERSION_LABEL, {18, 68, 60, 8}, u"OS Version :"),
             Static(IDC_BACKUP_OS_VERSION, {80, 68, 164, 8}, u""),
             Static(IDC_BACKUP_LANGUAGE_LABEL, {18, 80, 60, 8}, u"Language :"),
             Static(IDC_BACKUP_LANGUAGE, {80, 80, 164, 8}, u""),
             Static(-1, {10, 104, 240, 10}, u"Click [Save] to back up your current ROM image."),
             DefButton(IDC_BACKUP_CANCEL, {140, 126, 50, 14}, u"Cancel"),
             Button(IDC_BACKUP_SAVE, {198, 126, 50, 14}, u"&Save")}};
        // The value fields start hidden so that a failed query leaves only the labels;
        // OnInitDialog shows them once they are filled.
        for (ControlTemplate& c : t.controls)
            if (c.id == IDC_BACKUP_MODEL || c.id == IDC_BACKUP_ROM_VERSION ||
                c.id == IDC_BACKUP_OS_VERSION || c.id == IDC_BACKUP_LANGUAGE)
                c.hidden = true;
        RegisterDialogTemplate(std::move(t));
    });
}

}  // namespace

CBackupDlg::CBackupDlg() : CDialog(IDD_BACKUP) {
    RegisterResources();
    MapCommand(IDC_BACKUP_SAVE, [this] { OnSave(); });
    MapCommand(IDC_BACKUP_CANCEL, [this] { OnCancel(); });
}

BOOL CBackupDlg::OnInitDialog() {
    EnableItem(IDC_BACKUP_SAVE, false);
    // Without the handheld's answer there is nothing to save: only Cancel leaves the page.
    if (DeployDeviceAgent() != 0 || QueryPdaInfo(&pda_) != 0) return TRUE;
    SetDlgItemText(IDC_BACKUP_MODEL, std::string_view(ModelText(pda_.dwComboFlag == kComboModel)));
    std::string language = LanguageNameText(pda_.dwLangId);
    // An empty name from LanguageNameText falls back to the English string.
    if (language.empty()) language = ui::LoadTextA(IDS_LANGUAGE_ENGLISH);
    SetDlgItemText(IDC_BACKUP_LANGUAGE, std::string_view(language));
    SetDlgItemText(IDC_BACKUP_ROM_VERSION, std::string_view(DeviceRomVersionText(pda_)));
    SetDlgItemText(IDC_BACKUP_OS_VERSION, std::string_view(OsNameText(pda_.dwOSMajor)));
    for (int id :
         {IDC_BACKUP_MODEL, IDC_BACKUP_LANGUAGE, IDC_BACKUP_ROM_VERSION, IDC_BACKUP_OS_VERSION})
        ShowItem(id, true);
    EnableItem(IDC_BACKUP_SAVE, true);
    // Started only after a successful query, so a page that could not read the handheld never ends
    // itself on a disconnect.
    watch_.Start(m_hWnd, kWatchIntervalMs);
    return TRUE;
}

void CBackupDlg::OnSave() {
    // The watch stops first so that no tick can end the page while ChooseBackupTarget runs.
    watch_.Stop(m_hWnd);
    EndDialog(ChooseBackupTarget(m_hWnd, pda_, &path_));
}

void CBackupDlg::OnCancel() {
    watch_.Stop(m_hWnd);
    EndDialog(IDCANCEL);
}

// The id is ignored: any tick checks the connection, does nothing while it is up, and otherwise
// reports the loss and ends the page with IDDISCONNECTED.
void CBackupDlg::OnTimer(UINT_PTR) {
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_RESTORE);
    EndDialog(IDDISCONNECTED);
}

HBRUSH CBackupDlg::OnCtlColor(HDC dc, HWND control, UINT) {
    int id = GetDlgCtrlID(control);
    // 1040 to 1047 covers the ROM-version, model, language and OS values and their labels, so all
    // of them are drawn red.
    if (id >= IDC_BACKUP_ROM_VERSION && id <= IDC_BACKUP_OS_VERSION)
        SetTextColor(dc, RGB(255, 0, 0));
    return nullptr;
}
