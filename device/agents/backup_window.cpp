// The backup window: a full-screen dialog that tells the user a ROM backup is running, with a
// spinner that the desktop advances, while the handheld's GPIO interrupts are masked.
//
// No message loop runs for the window (the exports run one after another on the agent host's
// thread): every export that alters it calls UpdateWindow, and the handheld's screen frontend
// draws it from there.

#include <mutex>

#include "device/agents/handheld_display.h"
#include "device/agents/zelk_invoke.h"
#include "device/agents/zelk_invoke_device.h"
#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

namespace zelk {
namespace {

// The two texts' ids (they need none but to be found again).
constexpr int kTitleControl = 1001;
constexpr int kCopyingControl = 1002;

constexpr DWORD kFullScreenState = SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_HIDESTARTICON;

// The window procedure's own spinner (WM_USER + 1), which nothing of the system sends.
const char16_t* const kOwnSpinner[] = {u"\\", u"|", u"/", u"--"};

void RegisterBackupTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::DialogTemplate t;
        t.id = kBackupDialogId;
        t.caption = u"Backup ROM";
        t.rect = {0, 0, 143, 149};
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.controls = {
            ui::Static(kTitleControl, {44, 24, 47, 8}, u"Image Backup"),
            ui::Static(kCopyingControl, {19, 48, 111, 8}, u"Copying and saving ROM image..."),
            ui::Static(kSpinnerControl, {58, 80, 20, 9}, u"/", SS_CENTER),
        };
        ui::RegisterDialogTemplate(std::move(t));
    });
}

void BringToFront(HWND hwnd) {
    SHFullScreen(hwnd, kFullScreenState);
    SetForegroundWindow(hwnd);
    UpdateWindow(hwnd);
}

INT_PTR BackupDlgProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    static int ownStep = 0;
    switch (msg) {
        case WM_INITDIALOG: {
            SHINITDLGINFO info;
            info.dwMask = SHIDIM_FLAGS;
            info.hDlg = hwnd;
            info.dwFlags = SHIDIF_FULLSCREENNOMENUBAR;
            SHInitDialog(&info);
            CentreAcrossScreen(hwnd, {kTitleControl, kCopyingControl, kSpinnerControl});
            SetDlgItemTextW(hwnd, kSpinnerControl, u"");
            return TRUE;
        }
        case WM_ACTIVATE:
            BringToFront(hwnd);
            return TRUE;
        case WM_SETTINGCHANGE:
            // The screen turned: the whole of it again (over the task bar), the texts centred.
            MoveWindow(hwnd, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                       TRUE);
            CentreAcrossScreen(hwnd, {kTitleControl, kCopyingControl, kSpinnerControl});
            UpdateWindow(hwnd);
            return TRUE;
        case WM_USER + 1:
            SetDlgItemTextW(hwnd, kSpinnerControl, kOwnSpinner[ownStep++ & 3]);
            UpdateWindow(hwnd);
            return TRUE;
        default:
            return FALSE;
    }
}

HWND WindowOf(DWORD handle) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

void ChangeInterruptMask(bool mask) {
    DWORD icmr = 0;
    if (!ce::Read32(kRegICMR, &icmr)) return;
    ce::Write32(kRegICMR, mask ? icmr & ~kBackupInterruptBits : icmr | kBackupInterruptBits);
}

}  // namespace

const char16_t* SpinnerText(DWORD step) {
    static const char16_t* const kTexts[] = {u"\\", u"|", u"/", u"-"};
    return kTexts[step & 3];
}

}  // namespace zelk

extern "C" HRESULT FnStartBackup(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                                 IRAPIStream*) {
    zelk::ReleaseInput(cbInput, pInput);
    auto* answer = static_cast<BYTE*>(LocalAlloc(LPTR, 4));
    if (!answer) return E_FAIL;
    OutputDebugStringA("FnStartBackup\r\n");

    zelk::RegisterBackupTemplate();
    ui::screen::StartScreenFrontend(zelk::HandheldDisplay());
    HWND hwnd = CreateDialogParamW(static_cast<HINSTANCE>(zelk::g_hInstance), zelk::kBackupDialogId,
                                   nullptr, zelk::BackupDlgProc, 0);
    if (hwnd) {
        ShowWindow(hwnd, SW_SHOW);
        zelk::BringToFront(hwnd);
        // Over the task bar: up by its height, as much taller.
        RECT r;
        if (GetWindowRect(hwnd, &r))
            MoveWindow(hwnd, r.left, r.top - ui::screen::kTaskBarHeight, r.right,
                       r.bottom + ui::screen::kTaskBarHeight, TRUE);
        UpdateWindow(hwnd);
    }
    // A window handle of this layer is a small number: it travels as the 32-bit record.
    le::Put32(answer, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(hwnd)));
    *ppOutput = answer;
    *pcbOutput = 4;
    zelk::ChangeInterruptMask(true);
    return S_OK;
}

extern "C" HRESULT FnBackupProgress(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    // The request is the window and the step: nothing is read from a shorter block.
    if (!pInput || cbInput < sizeof(BackupProgressRequest) ||
        IsBadReadPtr(pInput, sizeof(BackupProgressRequest))) {
        zelk::ReleaseInput(cbInput, pInput);
        return E_FAIL;
    }
    HWND hwnd = zelk::WindowOf(le::Get32(pInput));
    const DWORD step = le::Get32(pInput + 4);
    zelk::ReleaseInput(cbInput, pInput);
    SetDlgItemTextW(hwnd, zelk::kSpinnerControl, zelk::SpinnerText(step));
    SHFullScreen(hwnd, zelk::kFullScreenState);
    UpdateWindow(hwnd);
    return S_OK;
}

extern "C" HRESULT FnStopBackup(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    const bool haveRequest = pInput && cbInput >= sizeof(BackupStopRequest) &&
                             !IsBadReadPtr(pInput, sizeof(BackupStopRequest));
    HWND hwnd = haveRequest ? zelk::WindowOf(le::Get32(pInput)) : nullptr;
    zelk::ReleaseInput(cbInput, pInput);

    // The interrupts come back in every case, a bad request included.
    ce::Write32(kRegGEDR0, 1);
    zelk::ChangeInterruptMask(false);
    SystemIdleTimerReset();
    if (!haveRequest) return E_FAIL;

    if (IsWindow(hwnd)) {
        SetDlgItemTextW(hwnd, zelk::kSpinnerControl, u"Done!");
        UpdateWindow(hwnd);
        ShowWindow(hwnd, SW_HIDE);
        EndDialog(hwnd, 1);
        // No modal loop ends this window: it goes now rather than stay hidden until the host ends.
        DestroyWindow(hwnd);
    }
    return S_OK;
}
