// The update progress page (dialog 129): the last page of the update flow and of the restore flow.
//
// It reads the image or backup file's header once more, makes sure the handheld still answers,
// copies the wait screen onto it and sends it into its boot loader, stops the connection monitor
// and the desktop sync programs, waits for the boot loader's USB serial port to arrive, runs the
// download thread (UsbDownloadThreadProc) and shows its progress on two bars and a percentage,
// and ends once the handheld, having flashed, takes that port off the bus.
//
//     CUpdateProgressDlg page;
//     page.SetUpdateMode();                 // or SetRestoreMode(): picks the texts only
//     page.SetImagePath(path);
//     page.SetPdaInfo(pda);                 // its hardware id is checked against the loader's
//     INT_PTR r = page.DoModal();
//
// Results: 1 the update is complete ("Update Complete!" was shown); 2 a failure (the page said
// what; a boot loader whose port has not come within kBootLoaderArrivalWaitMs is one);
// IDDISCONNECTED the connection was down when the page started; 0 the window was closed before any
// download thread ran. While the download thread runs, Enter, Esc and the close box do nothing, and
// the desktop sync programs are started again on every way out once the page stopped them.
#pragma once

#include <memory>
#include <string>

#include "desktop/setup/download/download.h"
#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/wizard/wizard_common.h"
#include "platform/core/sync.h"

inline constexpr int IDD_UPDATE_PROGRESS = 129;
inline constexpr UINT_PTR IDT_PROGRESS_FIRST_STEP = 100;    // 100 ms after opening, once
inline constexpr UINT_PTR IDT_PROGRESS_START_THREAD = 200;  // 500 ms after an arrival, once
inline constexpr UINT kSpinnerIntervalMs = 200;
// How long the page waits for the boot loader's port once it has sent the handheld on its way:
// five minutes, many times the wait screen's 10.5 s, its reboot requests (100, 100 ms apart) and
// the boot loader's start together, so a slow handheld is never given up on. A handheld that has
// not come by then (it lost its power, or restarted into its OS) will not: the page says the
// connection is lost and gives the sync programs back.
inline constexpr DWORD kBootLoaderArrivalWaitMs = 300000;

// Strings of the page.
inline constexpr UINT IDS_UPDATE_COPY_COMPLETE = 109;
inline constexpr UINT IDS_UPDATE_UPGRADING = 110;
inline constexpr UINT IDS_RESTORE_RESTORING = 111;
inline constexpr UINT IDS_COPYING_FILES = 132;
inline constexpr UINT IDS_UPDATE_TITLE = 151;
inline constexpr UINT IDS_UPDATE_HEADING = 152;
inline constexpr UINT IDS_UPDATE_NOTE = 153;
inline constexpr UINT IDS_RESTORE_TITLE = 155;
inline constexpr UINT IDS_RESTORE_HEADING = 156;
inline constexpr UINT IDS_RESTORE_NOTE = 157;
inline constexpr UINT IDS_UPDATE_TITLE_WRITTEN = 175;
inline constexpr UINT IDS_RESTORE_TITLE_WRITTEN = 178;
inline constexpr UINT IDS_RESTORE_CAUTION = 202;
inline constexpr UINT IDS_UPDATE_CAUTION = 203;
inline constexpr UINT IDS_UPDATE_COMPLETE_TEXT = 204;
inline constexpr UINT IDS_UPDATE_COMPLETE = 205;
inline constexpr UINT IDS_RESTORE_COMPLETE_TEXT = 206;
inline constexpr UINT IDS_RESTORE_COMPLETE = 207;

class CUpdateProgressDlg : public CDialog {
  public:
    CUpdateProgressDlg();
    ~CUpdateProgressDlg() override;

    void SetImagePath(const std::string& path) { imagePath_ = path; }
    void SetPdaInfo(const PdaInfo& pda) { pda_ = pda; }
    void SetUpdateMode() { updateMode_ = true; }
    void SetRestoreMode() { updateMode_ = false; }

    BOOL OnInitDialog() override;
    void OnOK() override {}      // the page has no OK of its own
    void OnCancel() override {}  // Esc does nothing
    void OnClose() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    // The number n of the port "\\.\wceusbsh00<n>" the download thread opened; -1 until then
    // (safe from any thread).
    int OpenedPort() const { return job_ ? job_->openedPort.load() : -1; }

  private:
    enum class Prepared { Ready, Ended, WithoutArrivalNotice };
    Prepared PrepareDevice();
    void ShowSpinnerStep();
    void StartDownloadThread();
    bool DownloadThreadRunning() const;
    void OnArrival();
    void OnRemoval(const DEV_BROADCAST_DEVICEINTERFACE_A* device);
    void OnPartProgress(DWORD done, DWORD total);
    void OnTotalProgress(DWORD done, DWORD total);
    void OnTransferDone();
    void OnTransferFailed();
    void OnDriverProblem();
    void OnIntegrityFailed();
    void Complete();
    void RestartSyncPrograms();
    void StopPendingTimer();
    void GiveUpWaitingForTheLoader();
    UINT Text(UINT updateId, UINT restoreId) const { return updateMode_ ? updateId : restoreId; }

    std::string imagePath_;
    PdaInfo pda_{};
    bool updateMode_ = true;

    // One showing's state.
    bool finished_ = false;      // the data is written (first WM_TRANSFER_DONE)
    int transferDones_ = 0;      // WM_TRANSFER_DONE posts so far (the second: finish sent)
    bool portRemoved_ = false;   // the loader's own port has left the bus
    UINT_PTR pendingTimer_ = 0;  // 100 or 200 while one waits
    DWORD lastTotal_ = 0;        // wParam of the latest WM_TOTAL_PROGRESS
    DWORD spinnerStep_ = 0;
    DWORD sentAt_ = 0;          // GetTickCount when the handheld was sent to its boot loader
    bool syncStopped_ = false;  // the sync programs were stopped and not started again yet
    HDEVNOTIFY notification_ = nullptr;
    std::shared_ptr<UsbDownloadJob> job_;
    platform::UniqueHandle downloadThread_;
};
