// The backup progress page (dialog 145): saves the handheld's ROM into a ".RIS" file.
//
// It prepares the handheld (agent copied, its information read), counts down eight spinner steps
// 500 ms apart (held while the connection is down), then runs the backup worker BackupThreadProc
// (SaveRomToFile, rom_backup.h) and shows its progress; the completion box closes the road.
//
//     CBackupProgressDlg page;
//     page.SetBackupPath(path);
//     page.SetPdaInfo(pda);     // before an update; the stand-alone backup reads it itself
//     page.SetBeforeUpdate();   // or SetStandalone()
//     INT_PTR r = page.DoModal();
//
// Results: IDOK the file is written; IDCANCEL a failure (the page said what: the connection-lost
// box, or, when the file could not be written, the disk-space reason naming the folder or the
// file's writing error); IDDISCONNECTED the
// connection was down when the page started. Enter, Esc and the close box never end the page: it
// ends only by its worker's report or a failed preparation.
#pragma once

#include <string>

#include "desktop/setup/pages/rom_backup.h"
#include "desktop/setup/wizard/wizard_common.h"
#include "platform/core/sync.h"

inline constexpr int IDD_BACKUP_PROGRESS = 145;
inline constexpr UINT IDS_BACKUP_PERCENT = 150;  // "Copying files and saving ROM image ... %2d%%"
inline constexpr UINT IDS_BACKUP_TITLE_UPDATE = 173;
inline constexpr UINT IDS_BACKUP_TITLE_STANDALONE = 174;
// Spinner steps shown before the worker starts, the one of the preparation included.
inline constexpr DWORD kBackupCountdownSteps = 8;

// What the worker works on: copies made when it starts, so it never reads the page again.
struct BackupJob {
    HWND page = nullptr;
    std::string path;
    PdaInfo pda{};
    RomBackupDevice* device = nullptr;  // null: the device agent on the connected handheld
};

// The worker: SaveRomToFile, then WM_TRANSFER_DONE when the file is written and the connection is
// still up; WM_BACKUP_FILE_FAILED (wParam: errno) when the file could not be made or written (a
// full disk); else WM_TRANSFER_FAILED (a file written while the connection dropped stays on disk).
DWORD BackupThreadProc(LPVOID job);

class CBackupProgressDlg : public CDialog {
  public:
    CBackupProgressDlg();
    ~CBackupProgressDlg() override;

    void SetBackupPath(const std::string& path) { path_ = path; }
    void SetPdaInfo(const PdaInfo& pda) {
        pda_ = pda;
        pdaGiven_ = true;
    }
    void SetBeforeUpdate() { beforeUpdate_ = true; }
    void SetStandalone() { beforeUpdate_ = false; }

    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override {}
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

  private:
    bool PrepareDevice();
    void ShowSpinnerStep();
    void StartWorker();
    void OnPartProgress(DWORD done, DWORD total);
    void OnTransferDone();
    void OnTransferFailed();
    void OnFileFailed(int errorCode);
    void StopTimers();

    std::string path_;
    PdaInfo pda_{};
    bool pdaGiven_ = false;  // by the flow, or read by this page's preparation
    bool pdaLoaded_ = false;
    bool beforeUpdate_ = false;
    DWORD partSize_ = 0;
    DWORD spinnerStep_ = 0;
    platform::UniqueHandle worker_;
};
