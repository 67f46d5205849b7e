#include "desktop/setup/wizard/pending_pages.h"

#include <utility>
#include <vector>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/wizard/setup_resources.h"

namespace {

struct PageButton {
    int id;
    std::u16string text;
};

// A stand-in page: a note, an optional "save the ROM first" box, and one button per result.
class PendingPage : public CDialog {
  public:
    PendingPage(std::u16string caption, std::vector<PageButton> buttons, bool watches,
                WizardMode lostMode, bool withSaveRom = false)
        : CDialog(BuildTemplate(std::move(caption), buttons, withSaveRom)),
          watches_(watches),
          lostMode_(lostMode) {
        for (const PageButton& b : buttons)
            if (b.id != IDOK && b.id != IDCANCEL) MapCommand(b.id, [this, id = b.id] { End(id); });
    }

    void SetSaveRom(bool checked, bool enabled) {
        saveRom_ = checked;
        saveRomEnabled_ = enabled;
    }
    bool SaveRom() const { return saveRom_; }

    BOOL OnInitDialog() override {
        if (HWND box = GetDlgItem(IDC_PENDING_SAVE_ROM)) {
            CheckItem(IDC_PENDING_SAVE_ROM, saveRom_);
            EnableWindow(box, saveRomEnabled_);
        }
        if (watches_) {
            if (!IsRapiConnected()) {
                PostMessage(WM_TIMER, IDT_WATCH, 0);
            } else {
                watch_.Start(m_hWnd, kWatchIntervalMs);
            }
        }
        return TRUE;
    }
    void OnOK() override { End(IDOK); }
    void OnCancel() override { End(IDCANCEL); }
    void OnTimer(UINT_PTR id) override {
        if (id != IDT_WATCH || IsRapiConnected()) return;
        watch_.Stop(m_hWnd);
        ShowConnectionLost(m_hWnd, lostMode_);
        EndDialog(IDDISCONNECTED);
    }
    void OnDestroy() override {
        watch_.Stop(m_hWnd);
        if (GetDlgItem(IDC_PENDING_SAVE_ROM)) saveRom_ = IsItemChecked(IDC_PENDING_SAVE_ROM);
    }

  private:
    void End(int result) {
        watch_.Stop(m_hWnd);
        EndDialog(result);
    }

    static ui::DialogTemplate BuildTemplate(std::u16string caption,
                                            const std::vector<PageButton>& buttons,
                                            bool withSaveRom) {
        ui::DialogTemplate t;
        t.id = IDD_PENDING_PAGE;
        t.caption = std::move(caption);
        int width = std::max<int>(200, 8 + static_cast<int>(buttons.size()) * 58);
        t.rect = {0, 0, width, 80};
        t.controls.push_back(ui::Static(IDC_PENDING_NOTE, {8, 8, width - 16, 24},
                                        u"This page is not built yet. Choose how it ends."));
        if (withSaveRom)
            t.controls.push_back(ui::CheckBox(IDC_PENDING_SAVE_ROM, {8, 36, width - 16, 10},
                                              u"Save the current ROM first"));
        int x = 8;
        for (const PageButton& b : buttons) {
            t.controls.push_back(b.id == IDOK ? ui::DefButton(b.id, {x, 58, 52, 14}, b.text)
                                              : ui::Button(b.id, {x, 58, 52, 14}, b.text));
            x += 58;
        }
        return t;
    }

    bool watches_;
    WizardMode lostMode_;
    bool saveRom_ = true;
    bool saveRomEnabled_ = true;
    WatchTimer watch_;
};

class PendingUpdatePages : public UpdateWizardPages {
  public:
    INT_PTR ShowNotice() override { return notice_.DoModal(); }
    INT_PTR ShowSystemInfo(BOOL backupDone) override {
        if (backupDone) info_.SetSaveRom(info_.SaveRom(), false);
        INT_PTR r = info_.DoModal();
        if (r == IDC_SYSINFO_NEXT) ::QueryPdaInfo(&pda_);
        return r;
    }
    PdaInfo SystemInfoPdaInfo() override { return pda_; }
    std::string SystemInfoImagePath() override { return {}; }
    bool SystemInfoSaveRomChecked() override { return info_.SaveRom(); }
    INT_PTR ShowCaution(WizardMode) override { return caution_.DoModal(); }
    INT_PTR ShowPreUpdateBackup(const PdaInfo&) override { return preBackup_.DoModal(); }
    std::string PreUpdateBackupPath() override { return {}; }
    INT_PTR ShowBackupProgressBeforeUpdate(const std::string&, const PdaInfo&) override {
        return backupProgress_.DoModal();
    }
    HRESULT QueryPdaInfo(PdaInfo* pda) override { return ::QueryPdaInfo(pda); }
    INT_PTR ShowUpdateProgress(const std::string&, const PdaInfo&) override {
        return updateProgress_.DoModal();
    }

  private:
    PdaInfo pda_{};
    PendingPage notice_{
        u"Update notice (page not built yet)",
        {{IDC_UPDATE_ROM, u"< Back"}, {IDC_NOTICE_NEXT, u"Next >"}, {IDCANCEL, u"Cancel"}},
        true,
        WIZARD_MODE_UPDATE};
    PendingPage info_{
        u"System information (page not built yet)",
        {{IDC_SYSINFO_BACK, u"< Back"}, {IDC_SYSINFO_NEXT, u"Next >"}, {IDCANCEL, u"Cancel"}},
        true,
        WIZARD_MODE_UPDATE,
        true};
    PendingPage caution_{u"Caution (page not built yet)",
                         {{IDOK, u"Continue"}, {IDCANCEL, u"Cancel"}},
                         false,
                         WIZARD_MODE_UPDATE};
    PendingPage preBackup_{u"Back up before the update (page not built yet)",
                           {{IDOK, u"Save"}, {IDCANCEL, u"Cancel"}},
                           true,
                           WIZARD_MODE_UPDATE};
    PendingPage backupProgress_{u"Backup progress (page not built yet)",
                                {{IDOK, u"Done"}, {IDCANCEL, u"Failed"}},
                                false,
                                WIZARD_MODE_BACKUP};
    PendingPage updateProgress_{
        u"Update progress (page not built yet)", {{IDOK, u"Finish"}}, false, WIZARD_MODE_UPDATE};
};

class PendingBackupRestorePages : public BackupRestoreWizardPages {
  public:
    INT_PTR ShowChoice() override { return choice_.DoModal(); }
    std::string ChoiceRestorePath() override { return {}; }
    INT_PTR ShowBackup() override { return backup_.DoModal(); }
    std::string BackupPath() override { return {}; }
    INT_PTR ShowCaution(WizardMode, bool) override { return caution_.DoModal(); }
    INT_PTR ShowBackupProgressStandalone(const std::string&) override {
        return backupProgress_.DoModal();
    }
    INT_PTR ShowRestore(const std::string&) override { return restore_.DoModal(); }
    PdaInfo RestorePdaInfo() override { return {}; }
    INT_PTR ShowRestoreProgress(const std::string&, const PdaInfo&) override {
        return restoreProgress_.DoModal();
    }

  private:
    PendingPage choice_{
        u"Backup or restore (page not built yet)",
        {{IDC_CHOICE_BACKUP, u"Backup"}, {IDC_CHOICE_RESTORE, u"Restore"}, {IDCANCEL, u"Cancel"}},
        true,
        WIZARD_MODE_UPDATE};
    PendingPage backup_{u"Backup (page not built yet)",
                        {{IDOK, u"Save"}, {IDCANCEL, u"Cancel"}},
                        true,
                        WIZARD_MODE_BACKUP};
    PendingPage caution_{u"Caution (page not built yet)",
                         {{IDOK, u"Continue"}, {IDCANCEL, u"Cancel"}},
                         false,
                         WIZARD_MODE_UPDATE};
    PendingPage backupProgress_{u"Backup progress (page not built yet)",
                                {{IDOK, u"Done"}, {IDCANCEL, u"Failed"}},
                                false,
                                WIZARD_MODE_BACKUP};
    PendingPage restore_{u"Restore (page not built yet)",
                         {{IDC_RESTORE_BACK, u"< Back"},
                          {IDC_RESTORE_START, u"Restore"},
                          {IDC_RESTORE_EXIT, u"Exit"},
                          {IDCANCEL, u"Cancel"}},
                         true,
                         WIZARD_MODE_UPDATE};
    PendingPage restoreProgress_{
        u"Restore progress (page not built yet)", {{IDOK, u"Finish"}}, false, WIZARD_MODE_RESTORE};
};

}  // namespace

std::unique_ptr<UpdateWizardPages> MakePendingUpdatePages() {
    return std::make_unique<PendingUpdatePages>();
}

std::unique_ptr<BackupRestoreWizardPages> MakePendingBackupRestorePages() {
    return std::make_unique<PendingBackupRestorePages>();
}
