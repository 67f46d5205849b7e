/*
 * Runs the ROM backup page. A 100 ms first timer prepares the handheld, and a one-shot 500 ms
 * countdown shows spinner steps until enough have passed with the link up. A worker thread then
 * runs SaveRomToFile and reports back only by posting messages to the page. The handlers of those
 * messages stop every timer, show the outcome and end the dialog. OnDestroy waits for or ends the
 * worker, whose handle worker_ owns.
 */
#include "desktop/setup/pages/backup_progress_dlg.h"

#include <memory>
#include <mutex>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/pages/backup_complete_dlg.h"
#include "desktop/setup/pages/backup_file.h"
#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/pages/progress_controls.h"
#include "desktop/setup/pages/rom_backup.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "desktop/setup/wizard/text_format.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

namespace {

constexpr UINT kFirstStepMs = 100;
constexpr UINT kTickMs = 500;
constexpr DWORD kWorkerEndWaitMs = 2000;
constexpr UINT_PTR IDT_BACKUP_FIRST_STEP = 100;
constexpr UINT_PTR IDT_BACKUP_COUNTDOWN = 200;

void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSetupResources();
        ui::RegisterStrings({
            {IDS_BACKUP_PERCENT, u"Copying files and saving ROM image ... %2d%%"},
            {IDS_BACKUP_TITLE_UPDATE, u"Vesk Zelk ROM Backup"},
            {IDS_BACKUP_TITLE_STANDALONE, u"Vesk Zelk ROM Backup"},
        });
        using namespace ui;
        DialogTemplate t{
            IDD_BACKUP_PROGRESS,
            u"Vesk Zelk ROM Backup",
            {0, 0, 300, 140},
            {Static(IDC_PROGRESS_HEADING, {12, 8, 276, 10}, u"ROM Backup in progress..."),
             Static(IDC_PROGRESS_NOTE, {12, 24, 276, 18},
                    u"The ROM Backup process takes about 15 minutes to complete using a USB "
                    u"cradle/cable. "),
             Static(IDC_PROGRESS_CAUTION, {12, 48, 276, 26},
                    u"CAUTION: DO NOT use your system until the backup process is complete! Doing "
                    u"so can leave your system in an unbootable state that requires service."),
             Progress(IDC_PART_BAR, {12, 82, 276, 8}), Progress(IDC_TOTAL_BAR, {12, 96, 276, 8}),
             Static(IDC_PROGRESS_TEXT, {12, 112, 276, 8}, u"")},
            WS_POPUP | WS_CAPTION};  // no close box
        // The bars and the percentage text start hidden, and PrepareDevice and StartWorker show
        // them as the backup reaches them. The total bar is also disabled, and nothing here shows
        // it.
        for (ControlTemplate& c : t.controls) {
            if (c.id == IDC_PART_BAR || c.id == IDC_TOTAL_BAR || c.id == IDC_PROGRESS_TEXT)
                c.hidden = true;
            if (c.id == IDC_TOTAL_BAR) c.style |= WS_DISABLED;
        }
        RegisterDialogTemplate(std::move(t));
    });
}

}  // namespace

DWORD BackupThreadProc(LPVOID param) {
    // The job is copied at once, so after it starts the worker reads nothing of the page or of the
    // caller's job.
    const BackupJob job = *static_cast<const BackupJob*>(param);
    int fileError = 0;
    HRESULT r = job.device
                    ? SaveRomToFile(job.page, job.path.c_str(), job.pda, *job.device, &fileError)
                    : SaveRomToFile(job.page, job.path.c_str(), job.pda, &fileError);
    // Success needs both a zero result and a link still up when the save returns, so a file
    // written after the connection dropped counts as a failure.
    bool done = r == 0 && IsRapiConnected();
    // On failure, a nonzero fileError reports the disk problem with its code in wParam. Any other
    // failure, including a good save with the link gone, posts WM_TRANSFER_FAILED.
    if (!done && fileError != 0)
        PostMessageA(job.page, WM_BACKUP_FILE_FAILED, static_cast<WPARAM>(fileError), 0);
    else
        PostMessageA(job.page, done ? WM_TRANSFER_DONE : WM_TRANSFER_FAILED, 0, 0);
    return done ? 1 : 0;
}

CBackupProgressDlg::CBackupProgressDlg() : CDialog(IDD_BACKUP_PROGRESS) {
    RegisterResources();
    RegisterPageTexts();
    // Each worker message is handled on the dialog thread, where the timers also run, so these
    // handlers and the timers share the page's state without locks.
    MapMessage(WM_PART_PROGRESS, [this](WPARAM w, LPARAM l) {
        OnPartProgress(static_cast<DWORD>(w), static_cast<DWORD>(l));
        return 0;
    });
    MapMessage(WM_TRANSFER_DONE, [this](WPARAM, LPARAM) {
        OnTransferDone();
        return 0;
    });
    MapMessage(WM_TRANSFER_FAILED, [this](WPARAM, LPARAM) {
        OnTransferFailed();
        return 0;
    });
    MapMessage(WM_BACKUP_FILE_FAILED, [this](WPARAM w, LPARAM) {
        OnFileFailed(static_cast<int>(w));
        return 0;
    });
}

CBackupProgressDlg::~CBackupProgressDlg() = default;

BOOL CBackupProgressDlg::OnInitDialog() {
    // Every field a run changes is reset here, so a page object can be shown again. Information
    // given by SetPdaInfo counts as already loaded.
    partSize_ = 0;
    spinnerStep_ = 0;
    pdaLoaded_ = pdaGiven_;
    worker_.reset();
    SendDlgItemMessageW(m_hWnd, IDC_PART_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendDlgItemMessageW(m_hWnd, IDC_PART_BAR, PBM_SETPOS, 0, 0);
    SetWindowText(
        ui::LoadText(beforeUpdate_ ? IDS_BACKUP_TITLE_UPDATE : IDS_BACKUP_TITLE_STANDALONE));
    SetTimer(IDT_BACKUP_FIRST_STEP, kFirstStepMs);
    return TRUE;
}

void CBackupProgressDlg::OnTimer(UINT_PTR id) {
    if (id == IDT_BACKUP_FIRST_STEP) {
        KillTimer(id);
        if (PrepareDevice()) SetTimer(IDT_BACKUP_COUNTDOWN, kTickMs);
    } else if (id == IDT_BACKUP_COUNTDOWN) {
        // Each countdown timer is one-shot: it is killed here and set again only when the worker
        // is not started. Example: PrepareDevice shows step 0 and leaves spinnerStep_ at 1, and
        // the following ticks bring it to 2 through 8. The seventh tick, about 3.5 s later,
        // therefore starts the worker if the link is up. With the link down the count keeps
        // rising, and the first tick with the link back starts the worker.
        KillTimer(id);
        ShowSpinnerStep();
        // While the connection is down the countdown goes on without end.
        if (IsRapiConnected() && spinnerStep_ >= kBackupCountdownSteps)
            StartWorker();
        else
            SetTimer(IDT_BACKUP_COUNTDOWN, kTickMs);
    } else if (id == IDT_SPINNER) {
        // After the worker starts, the spinner moves only until the first progress report sets a
        // nonzero partSize_. From then on the text shows the percentage.
        if (partSize_ == 0) ShowSpinnerStep();
    }
}

bool CBackupProgressDlg::PrepareDevice() {
    if (!IsRapiConnected()) {
        ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
        EndDialog(IDDISCONNECTED);
        return false;
    }
    // A copied agent means fresh information is read from the handheld. If the copy fails, the
    // page can still go on with information given by SetPdaInfo.
    if (DeployDeviceAgent() == 0) {
        if (QueryPdaInfo(&pda_) != 0) {
            ShowUnsupportedDevice(m_hWnd);
            EndDialog(IDCANCEL);
            return false;
        }
        pdaLoaded_ = true;
    } else if (!pdaLoaded_) {
        // The stand-alone backup has no record of the handheld to build the file's header from.
        ShowCopyIncompleteBox(m_hWnd);
        EndDialog(IDCANCEL);
        return false;
    }
    spinnerStep_ = 0;
    ShowSpinnerStep();
    ShowItem(IDC_PROGRESS_TEXT, true);
    return true;
}

void CBackupProgressDlg::ShowSpinnerStep() {
    SetDlgItemText(IDC_PROGRESS_TEXT, std::string_view(SpinnerText(spinnerStep_++)));
}

void CBackupProgressDlg::StartWorker() {
    // The job lives in a shared_ptr captured by the thread's function, so it outlives this call.
    // Its device stays null, so the agent on the handheld does the reading.
    auto job = std::make_shared<BackupJob>();
    job->page = m_hWnd;
    job->path = path_;
    job->pda = pda_;
    HANDLE thread = platform::StartThread([job] { return BackupThreadProc(job.get()); });
    if (!thread) {
        ShowThreadErrorBox();
        EndDialog(IDCANCEL);
        return;
    }
    worker_.reset(thread);
    ShowItem(IDC_PART_BAR, true);
    ShowItem(IDC_PROGRESS_TEXT, true);
    SetTimer(IDT_SPINNER, kTickMs);
}

void CBackupProgressDlg::OnPartProgress(DWORD done, DWORD total) {
    partSize_ = total;
    int p = ProgressPercent(done, total);
    SetDlgItemText(IDC_PROGRESS_TEXT,
                   std::string_view(FormatStringTableText(ui::LoadTextA(IDS_BACKUP_PERCENT), {p})));
    SendDlgItemMessageW(m_hWnd, IDC_PART_BAR, PBM_SETPOS, p, 0);
}

void CBackupProgressDlg::OnTransferDone() {
    // The timers are stopped before the modal completion box, whose message loop would otherwise
    // keep delivering ticks to this page.
    StopTimers();
    CBackupCompleteDlg complete;
    complete.DoModal();
    EndDialog(IDOK);
}

void CBackupProgressDlg::OnTransferFailed() {
    StopTimers();
    if (IsRapiConnected()) WarmResetDevice(0);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_BACKUP);
    EndDialog(IDCANCEL);
}

void CBackupProgressDlg::OnFileFailed(int errorCode) {
    // The link is fine: the desktop's disk is to blame, and the person is told so, with the folder
    // (not sent to check a cable).
    StopTimers();
    if (IsRapiConnected()) WarmResetDevice(0);
    // When NoRoomFor accepts the code, the disk-space reason names the folder of path_; otherwise
    // the write-error box names the file.
    if (NoRoomFor(errorCode))
        ShowReasonDiskSpace(m_hWnd, WIZARD_MODE_BACKUP, BackupFolder(path_));
    else
        ShowFileWriteErrorBox(path_);
    EndDialog(IDCANCEL);
}

void CBackupProgressDlg::StopTimers() {
    KillTimer(IDT_BACKUP_FIRST_STEP);
    KillTimer(IDT_BACKUP_COUNTDOWN);
    KillTimer(IDT_SPINNER);
}

void CBackupProgressDlg::OnDestroy() {
    StopTimers();
    if (worker_) {
        // The worker is given up to 2000 ms to end. If it has not ended by then, it is terminated
        // and 100 ms pass before its handle is released.
        if (WaitForSingleObject(worker_.get(), kWorkerEndWaitMs) != WAIT_OBJECT_0) {
            TerminateThread(worker_.get(), 0);
            Sleep(100);
        }
        worker_.reset();
    }
}
