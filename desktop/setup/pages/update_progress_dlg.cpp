/*
 * Runs the progress page that writes an image to the handheld over the boot loader's USB port. A
 * first-step timer reads the image header, deploys the agent and flasher, resets the handheld into
 * its boot loader and stops the sync programs. An arrival notice or a timer then starts one
 * download thread, which shares a UsbDownloadJob with the page and reports through posted
 * messages. The page completes only after two transfer-done reports and the removal of the opened
 * port, in either order. Every exit restarts the sync programs it stopped.
 */
#include "desktop/setup/pages/update_progress_dlg.h"

#include <mutex>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/pages/progress_controls.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "desktop/setup/wizard/text_format.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/serial/serial.h"
#include "platform/ui/resources.h"

namespace {

// All in milliseconds: the delay to the first step, the delay before the thread starts, the limit
// for stopping the connection monitor, and how long OnDestroy waits for the thread.
constexpr UINT kFirstStepMs = 100;
constexpr UINT kThreadStartMs = 500;
constexpr DWORD kMonitorStopWaitMs = 5000;
constexpr DWORD kThreadEndWaitMs = 2000;

// call_once registers the strings and the template once per process, so later constructions reuse
// them.
void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSetupResources();
        ui::RegisterStrings({
            {IDS_UPDATE_COPY_COMPLETE, u"Copy Complete.\n"},
            {IDS_UPDATE_UPGRADING,
             u"The device is upgrading now and will take about 5 minutes to complete."},
            {IDS_RESTORE_RESTORING,
             u"The ROM is being restored and will take about 5 minutes to complete."},
            {IDS_COPYING_FILES, u"Copying files..."},
            {IDS_UPDATE_TITLE, u"Vesk Zelk System Update"},
            {IDS_UPDATE_HEADING, u"System Update in Progress..."},
            {IDS_UPDATE_NOTE,
             u"The System Update process takes about 15 minutes to complete using a USB "
             u"cradle/cable."},
            {IDS_RESTORE_TITLE, u"Vesk Zelk System ROM Image Restoring"},
            {IDS_RESTORE_HEADING, u"ROM Restore process in progress..."},
            {IDS_RESTORE_NOTE,
             u"The ROM Restore process takes about 15 minutes to complete using a USB "
             u"cradle/cable. "},
            {IDS_UPDATE_TITLE_WRITTEN, u"Vesk Zelk Update Utility"},
            {IDS_RESTORE_TITLE_WRITTEN, u"Vesk Zelk ROM Restore"},
            {IDS_RESTORE_CAUTION,
             u"CAUTION: DO NOT use your system until the restore process is complete! Doing so "
             u"can leave your system in an unbootable state that requires service."},
            {IDS_UPDATE_CAUTION,
             u"CAUTION: DO NOT use your system until the update process is complete! Doing so "
             u"can leave your system in an unbootable state that requires service."},
            {IDS_UPDATE_COMPLETE_TEXT,
             u"NOTE: Tap Start -> Settings -> System Information in your Pocket PC to check your "
             u"operating system version."},
            {IDS_UPDATE_COMPLETE, u"Update Complete!"},
            {IDS_RESTORE_COMPLETE_TEXT,
             u"The system image has been successfully restored to the device."},
            {IDS_RESTORE_COMPLETE, u"Restore Complete!"},
        });
        using namespace ui;
        DialogTemplate t{
            IDD_UPDATE_PROGRESS,
            u"Vesk Zelk System Update",
            {0, 0, 300, 156},
            {Static(IDC_PROGRESS_HEADING, {12, 8, 276, 10}, u""),
             Static(IDC_PROGRESS_NOTE, {12, 24, 276, 18}, u""),
             Static(IDC_PROGRESS_CAUTION, {12, 48, 276, 26}, u""),
             Progress(IDC_PART_BAR, {12, 80, 276, 8}), Progress(IDC_TOTAL_BAR, {12, 96, 276, 8}),
             Static(IDC_PROGRESS_TEXT, {12, 112, 276, 8}, u""),
             Button(IDOK, {176, 132, 50, 14}, u"OK", BS_PUSHBUTTON | WS_DISABLED),
             Button(IDC_PROGRESS_NEXT, {236, 132, 50, 14}, u"&Next >",
                    BS_PUSHBUTTON | WS_DISABLED)},
            WS_POPUP | WS_CAPTION};  // no close box
        // The bars, the percentage text and both buttons start hidden; later steps show the bars
        // and text as the transfer goes on.
        for (ControlTemplate& c : t.controls)
            if (c.id == IDC_PART_BAR || c.id == IDC_TOTAL_BAR || c.id == IDC_PROGRESS_TEXT ||
                c.id == IDOK || c.id == IDC_PROGRESS_NEXT)
                c.hidden = true;
        RegisterDialogTemplate(std::move(t));
    });
}

// Whether one of the ports the download thread looks for is on the bus now.
bool UsbBootLoaderPortPresent() {
    // Tries each of the kUsbPortTries names from UsbPortName and stops at the first one present.
    for (int n = 0; n < kUsbPortTries; ++n)
        if (platform::serial::PortPresent(UsbPortName(n))) return true;
    return false;
}

// "\\.\wceusbsh001" and "\\.\WCEUSBSH001" name one port.
bool SamePortName(std::string_view a, std::string_view b) {
    // Both names are widened and then compared without regard to case.
    return platform::EqualsNoCase(platform::AnsiToWide(a), platform::AnsiToWide(b));
}

}  // namespace

CUpdateProgressDlg::CUpdateProgressDlg() : CDialog(IDD_UPDATE_PROGRESS) {
    RegisterResources();
    RegisterPageTexts();
    // The download thread's reports arrive as posted messages, with done and total counts in
    // WPARAM and LPARAM.
    MapMessage(WM_PART_PROGRESS, [this](WPARAM w, LPARAM l) {
        OnPartProgress(static_cast<DWORD>(w), static_cast<DWORD>(l));
        return 0;
    });
    MapMessage(WM_TOTAL_PROGRESS, [this](WPARAM w, LPARAM l) {
        OnTotalProgress(static_cast<DWORD>(w), static_cast<DWORD>(l));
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
    MapMessage(WM_USB_DRIVER_PROBLEM, [this](WPARAM, LPARAM) {
        OnDriverProblem();
        return 0;
    });
    MapMessage(WM_INTEGRITY_FAILED, [this](WPARAM, LPARAM) {
        OnIntegrityFailed();
        return 0;
    });
    // Only arrival and completed removal are acted on; every device-change message returns TRUE.
    MapMessage(WM_DEVICECHANGE, [this](WPARAM w, LPARAM l) {
        if (w == DBT_DEVICEARRIVAL) OnArrival();
        if (w == DBT_DEVICEREMOVECOMPLETE)
            OnRemoval(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(l));
        return TRUE;
    });
}

CUpdateProgressDlg::~CUpdateProgressDlg() = default;

BOOL CUpdateProgressDlg::OnInitDialog() {
    // Every field is reset so a second showing of the same object starts with no progress, no job
    // and no thread.
    finished_ = false;
    transferDones_ = 0;
    portRemoved_ = false;
    pendingTimer_ = 0;
    lastTotal_ = 0;
    spinnerStep_ = 0;
    syncStopped_ = false;
    notification_ = nullptr;
    job_.reset();
    downloadThread_.reset();

    HICON icon = LoadIconW(nullptr, u"128");
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    for (int bar : {IDC_PART_BAR, IDC_TOTAL_BAR}) {
        SendDlgItemMessageW(m_hWnd, bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SendDlgItemMessageW(m_hWnd, bar, PBM_SETPOS, 0, 0);
    }
    SetWindowText(ui::LoadText(Text(IDS_UPDATE_TITLE, IDS_RESTORE_TITLE)));
    SetDlgItemText(IDC_PROGRESS_HEADING,
                   ui::LoadText(Text(IDS_UPDATE_HEADING, IDS_RESTORE_HEADING)));
    SetDlgItemText(IDC_PROGRESS_NOTE, ui::LoadText(Text(IDS_UPDATE_NOTE, IDS_RESTORE_NOTE)));
    SetDlgItemText(IDC_PROGRESS_CAUTION,
                   ui::LoadText(Text(IDS_UPDATE_CAUTION, IDS_RESTORE_CAUTION)));
    // pendingTimer_ names the one outstanding one-shot timer, so the failure paths and OnDestroy
    // can kill it.
    SetTimer(IDT_PROGRESS_FIRST_STEP, kFirstStepMs);
    pendingTimer_ = IDT_PROGRESS_FIRST_STEP;
    return TRUE;
}

void CUpdateProgressDlg::OnTimer(UINT_PTR id) {
    if (id == IDT_PROGRESS_FIRST_STEP) {
        KillTimer(id);
        pendingTimer_ = 0;
        // Each showing gets a new job, and its header is read from imagePath_.
        job_ = std::make_shared<UsbDownloadJob>();
        if (ReadImageHeader(imagePath_.c_str(), &job_->header) == 0) {
            ShowImageCorruptBox(m_hWnd);
            EndDialog(IDCANCEL);
            return;
        }
        // Ready means the spinner turns until an arrival; WithoutArrivalNotice starts the thread
        // on a timer; Ended means the page has already ended.
        switch (PrepareDevice()) {
            case Prepared::Ready:
                ShowSpinnerStep();
                SetTimer(IDT_SPINNER, kSpinnerIntervalMs);
                break;
            case Prepared::WithoutArrivalNotice:
                // No arrival will be announced: the thread starts on its own and looks for the
                // port itself.
                SetTimer(IDT_PROGRESS_START_THREAD, kThreadStartMs);
                pendingTimer_ = IDT_PROGRESS_START_THREAD;
                break;
            case Prepared::Ended:
                break;
        }
    } else if (id == IDT_SPINNER) {
        KillTimer(id);
        // The spinner keeps turning only until total progress is counted; after that the timer is
        // not set again.
        if (lastTotal_ == 0) {
            // No port yet (nor one on its way): the handheld gets its time, and no more.
            if (!downloadThread_ && pendingTimer_ == 0 &&
                GetTickCount() - sentAt_ >= kBootLoaderArrivalWaitMs) {
                GiveUpWaitingForTheLoader();
                return;
            }
            // Until data flows the sync programs are kept closed.
            StopActiveSync();
            ShowSpinnerStep();
            SetTimer(IDT_SPINNER, kSpinnerIntervalMs);
        }
    } else if (id == IDT_PROGRESS_START_THREAD) {
        KillTimer(id);
        pendingTimer_ = 0;
        StartDownloadThread();
    }
}

CUpdateProgressDlg::Prepared CUpdateProgressDlg::PrepareDevice() {
    if (!IsRapiConnected()) {
        ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
        EndDialog(IDDISCONNECTED);
        return Prepared::Ended;
    }
    // When the agent cannot be copied, the one already on the handheld serves.
    if (DeployDeviceAgent() == 0) {
        PdaInfo scratch{};
        if (QueryPdaInfo(&scratch) != 0) {
            ShowUnsupportedDevice(m_hWnd);
            EndDialog(IDCANCEL);
            return Prepared::Ended;
        }
    }
    DeployFlashgate();
    ResetToBootLoader();
    // The wait is measured from the reset. syncStopped_ records that the sync programs were
    // stopped, so RestartSyncPrograms has something to undo.
    sentAt_ = GetTickCount();
    StopConnectionMonitor(kMonitorStopWaitMs);
    StopActiveSync();
    syncStopped_ = true;
    // On failure notification_ stays null, so OnDestroy has nothing to unregister, and the thread
    // is started on a timer instead.
    if (!RegisterUsbArrival(m_hWnd, &notification_)) {
        notification_ = nullptr;
        ShowNotificationErrorBox();
        return Prepared::WithoutArrivalNotice;
    }
    spinnerStep_ = 0;
    ShowSpinnerStep();
    ShowItem(IDC_PROGRESS_TEXT, true);
    // The notices tell only what comes from now on: a boot loader quicker than the sync programs
    // were to close has its port on the bus already, and no notice will say so.
    if (UsbBootLoaderPortPresent()) OnArrival();
    return Prepared::Ready;
}

void CUpdateProgressDlg::ShowSpinnerStep() {
    // spinnerStep_ advances on every call, so each tick shows the next SpinnerText frame.
    SetDlgItemText(IDC_PROGRESS_TEXT, std::string_view(SpinnerText(spinnerStep_++)));
}

void CUpdateProgressDlg::StartDownloadThread() {
    // One thread per showing: the boot loader's port serves one opener.
    if (downloadThread_ || !job_) return;
    // The job is filled just before the thread starts: the image path, the handheld's hardware id
    // and the window that receives the reports.
    job_->imagePath = imagePath_;
    std::copy(std::begin(pda_.abHardwareId), std::end(pda_.abHardwareId), job_->hardwareId.begin());
    job_->page = m_hWnd;
    // The thread holds its own share of the job, so it never outlives what it reads.
    std::shared_ptr<UsbDownloadJob> job = job_;
    HANDLE thread = platform::StartThread([job] { return UsbDownloadThreadProc(job.get()); });
    if (!thread) {
        ShowThreadErrorBox();
        EndDialog(IDCANCEL);
        return;
    }
    downloadThread_.reset(thread);
    ShowItem(IDC_PART_BAR, true);
    ShowItem(IDC_TOTAL_BAR, true);
    ShowItem(IDC_PROGRESS_TEXT, true);
}

bool CUpdateProgressDlg::DownloadThreadRunning() const {
    // A zero-wait poll: the thread is running while its handle exists and is not yet signalled.
    return downloadThread_ && WaitForSingleObject(downloadThread_.get(), 0) == WAIT_TIMEOUT;
}

void CUpdateProgressDlg::OnArrival() {
    // A further arrival while a thread runs (or after one ran) starts nothing.
    if (finished_ || lastTotal_ != 0 || downloadThread_) return;
    SetTimer(IDT_PROGRESS_START_THREAD, kThreadStartMs);
    pendingTimer_ = IDT_PROGRESS_START_THREAD;
}

void CUpdateProgressDlg::OnRemoval(const DEV_BROADCAST_DEVICEINTERFACE_A* device) {
    // A removal counts only after the first transfer-done report, and only for a device-interface
    // notice.
    if (!finished_ || !job_ || !device || device->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    // Only the boot loader's own port leaving means the handheld has flashed and restarts;
    // another device leaving the bus is no news.
    int port = job_->openedPort.load();
    // The thread sets openedPort; a negative value means it opened no port, so no removal can
    // match.
    if (port < 0 || !SamePortName(device->dbcc_name, UsbPortName(port))) return;
    portRemoved_ = true;
    // Example: done, done, removal completes here; done, removal, done completes in OnTransferDone
    // instead.
    if (transferDones_ >= 2) Complete();
}

void CUpdateProgressDlg::OnPartProgress(DWORD done, DWORD total) {
    SendDlgItemMessageW(m_hWnd, IDC_PART_BAR, PBM_SETPOS, ProgressPercent(done, total), 0);
}

void CUpdateProgressDlg::OnTotalProgress(DWORD done, DWORD total) {
    // lastTotal_ keeps the raw done count. Any nonzero value stops the spinner and keeps later
    // arrivals from starting a thread.
    lastTotal_ = done;
    int p = ProgressPercent(done, total);
    SendDlgItemMessageW(m_hWnd, IDC_TOTAL_BAR, PBM_SETPOS, p, 0);
    // The format gives the copying label followed by the percentage, so p 42 shows the label then
    // "42 %".
    SetDlgItemText(IDC_PROGRESS_TEXT, std::string_view(FormatStringTableText(
                                          "%s%d %%", {ui::LoadTextA(IDS_COPYING_FILES), p})));
}

void CUpdateProgressDlg::OnTransferDone() {
    StopPendingTimer();
    // The data is written: the spinner (which keeps the sync programs closed while it turns) has
    // done its part, so the sync programs started again at the end stay up.
    KillTimer(IDT_SPINNER);
    // finished_ lets OnRemoval act and makes OnArrival return early; completion needs
    // transferDones_ to reach 2.
    finished_ = true;
    ++transferDones_;
    ShowItem(IDC_PART_BAR, false);
    ShowItem(IDC_TOTAL_BAR, false);
    ShowItem(IDC_PROGRESS_TEXT, false);
    SetWindowText(ui::LoadText(Text(IDS_UPDATE_TITLE_WRITTEN, IDS_RESTORE_TITLE_WRITTEN)));
    SetDlgItemText(IDC_PROGRESS_HEADING, ui::LoadText(IDS_UPDATE_COPY_COMPLETE));
    SetDlgItemText(IDC_PROGRESS_NOTE,
                   ui::LoadText(Text(IDS_UPDATE_UPGRADING, IDS_RESTORE_RESTORING)));
    // The port may have gone before the thread's last report arrived.
    if (portRemoved_ && transferDones_ >= 2) Complete();
}

void CUpdateProgressDlg::Complete() {
    // The sync programs are restarted before the box, which blocks until OK and then ends the page
    // with IDOK.
    RestartSyncPrograms();
    std::string text = ui::LoadTextA(Text(IDS_UPDATE_COMPLETE_TEXT, IDS_RESTORE_COMPLETE_TEXT));
    std::string caption = ui::LoadTextA(Text(IDS_UPDATE_COMPLETE, IDS_RESTORE_COMPLETE));
    MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
    EndDialog(IDOK);
}

void CUpdateProgressDlg::OnTransferFailed() {
    // Each failure path kills the pending one-shot and spinner timers first, so none of them fires
    // into a page that is ending.
    StopPendingTimer();
    KillTimer(IDT_SPINNER);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    RestartSyncPrograms();
    EndDialog(IDCANCEL);
}

// The image no longer matches the header that was checked (it changed on the disk since): nothing
// was sent, and the handheld keeps its ROM.
void CUpdateProgressDlg::OnIntegrityFailed() {
    StopPendingTimer();
    KillTimer(IDT_SPINNER);
    ShowPackageCorruptBox(m_hWnd);
    RestartSyncPrograms();
    EndDialog(IDCANCEL);
}

void CUpdateProgressDlg::GiveUpWaitingForTheLoader() {
    OutputDebugStringA("Boot loader port did not arrive\r\n");
    StopPendingTimer();
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    RestartSyncPrograms();
    EndDialog(IDCANCEL);
}

void CUpdateProgressDlg::OnDriverProblem() {
    StopPendingTimer();
    KillTimer(IDT_SPINNER);
    // A warm reset is sent only while the link is still up.
    if (IsRapiConnected()) WarmResetDevice(0);
    RestartSyncPrograms();
    EndDialog(IDCANCEL);
}

void CUpdateProgressDlg::OnClose() {
    // The download thread must report before the page may go.
    if (DownloadThreadRunning()) return;
    EndDialog(0);
}

void CUpdateProgressDlg::StopPendingTimer() {
    // Kills the timer by its stored id; zero means none is pending.
    if (pendingTimer_) KillTimer(pendingTimer_);
    pendingTimer_ = 0;
}

// Acts only once per stop, so the many exits that call it start the sync programs only once.
void CUpdateProgressDlg::RestartSyncPrograms() {
    if (!syncStopped_) return;
    syncStopped_ = false;
    StartActiveSync();
}

void CUpdateProgressDlg::OnDestroy() {
    StopPendingTimer();
    KillTimer(IDT_SPINNER);
    if (downloadThread_) {
        // The thread gets kThreadEndWaitMs to end on its own before it is terminated.
        if (WaitForSingleObject(downloadThread_.get(), kThreadEndWaitMs) != WAIT_OBJECT_0) {
            TerminateThread(downloadThread_.get(), 0);
            Sleep(100);
        }
        downloadThread_.reset();
    }
    // Set only when arrival registration succeeded; otherwise it is null and nothing is
    // unregistered.
    if (notification_) {
        UnregisterDeviceNotification(notification_);
        notification_ = nullptr;
    }
    // Every way out gives the desktop its sync programs back once the page took them away.
    RestartSyncPrograms();
}
