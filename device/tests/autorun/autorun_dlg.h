// Autorun's copy dialog (template 102): copies the card folder into the suite folder on a worker
// thread and shows its progress; "Abort" stops the copy before the next file.
//
//   CAutorunDlg dlg;
//   dlg.SetSource(u"\\CF Card\\2577\\", u"2:\\CF Card\\2577\\");
//   if (dlg.DoModal() == IDOK) ...   // the copy ended and was not aborted
//
// The dialog ends only once its worker has ended: OK (the timer's, or the Enter key's) does nothing
// while the worker copies, and Esc or the close box abort as "Abort" does. So the worker never
// outlives the dialog it reports to, and the suite is never started half-copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "device/tests/autorun/autorun_app.h"
#include "device/tests/autorun/file_item.h"
#include "platform/ui/ui.h"

inline constexpr int kAutorunDialogId = 102;
inline constexpr int IDC_PROGRESS = 1002;
inline constexpr int IDC_VERSION = 1003;
inline constexpr int IDC_DATE = 1004;
inline constexpr int IDC_FILE_LIST = 1005;
inline constexpr int IDC_CURRENT_FILE = 1006;
inline constexpr int IDC_STATUS = 1007;
inline constexpr int IDC_ABORT = 1008;
inline constexpr int IDC_SOURCE = 1009;
inline constexpr int IDC_FROM = 1010;
inline constexpr UINT_PTR kCopyTimerId = 1026;
inline constexpr UINT kCopyTimerPeriod = 20;        // ms
inline constexpr DWORD kDoneWaitAtFullBar = 10000;  // ms

// Registers dialog template 102 (once).
void RegisterAutorunTemplate();

class CAutorunDlg : public CDialog {
  public:
    CAutorunDlg();
    // Waits for the worker should it still run (the dialog never ends before it).
    ~CAutorunDlg() override;

    // The card folder (with its trailing backslash) and the text shown beside "From: ".
    void SetSource(std::u16string folder, std::u16string text);

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    // Ends the dialog (IDCANCEL when aborted, else IDOK) once the worker has ended; before that it
    // does nothing.
    void OnOK() override;
    // Esc and the close box: the same as "Abort".
    void OnCancel() override;
    void OnAbort();

    bool Aborted() const { return m_bAbort.load(); }

  private:
    friend DWORD CopyThreadProc(LPVOID dialog);

    bool WorkerEnded();

    std::atomic<bool> m_bAbort{false};
    std::u16string m_strTarget = kSuiteFolder;
    std::u16string m_strSource;
    std::u16string m_strSourceText = u"-1: VETA.EXE Not found";
    HICON m_hIcon = nullptr;
    UINT_PTR m_nTimer = 0;

    // Shared with the worker: it sets the progress event after each file and the done event as
    // its last act, and keeps the two byte counts (whole file sizes).
    HANDLE m_hProgress = nullptr;
    HANDLE m_hDone = nullptr;
    HANDLE m_hWorker = nullptr;
    bool m_bDoneSeen = false;
    std::atomic<std::uint64_t> m_nTotalBytes{0};
    std::atomic<std::uint64_t> m_nDoneBytes{0};
};

// The copy worker: lists the card folder and copies each entry into the suite folder. Exit code 1
// when the card folder could not be listed, else 0.
DWORD CopyThreadProc(LPVOID dialog);
