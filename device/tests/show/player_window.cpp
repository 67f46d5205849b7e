/*
 * Runs the video test. ShowMain either raises an existing "Video Player" window or creates a
 * CPlayerWindow, whose window procedure passes each message to the object kept in the window's
 * user data. On creation, the window makes the host and the player, connects the event object,
 * sets four display options and starts the clip. A one-second timer then updates the labels,
 * repaints the host and closes the window once the clip reaches its end. Play-state events arrive
 * on the player's thread and are posted back as WM_PLAY_STATE; a stop that is not ignored ends the
 * message loop, after which ShowMain writes the pass or fail code.
 */
#include "device/tests/show/player_window.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "device/tests/common/result_store.h"
#include "device/tests/show/player_host.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace {

constexpr char16_t kWindowClass[] = u"CPlayerWindow";
constexpr char16_t kPlayerClassId[] = u"{22D6F312-B0F6-11D0-94AB-0080C74C7E95}";
constexpr TestResultCode kShowPass = MakeTestResultCode(6, false);
constexpr TestResultCode kShowFail = MakeTestResultCode(6, true);

// WM_CREATE is the first message handled by the object: the pointer comes from CreateWindowExW's
// last argument, is stored in the user data and sets m_hWnd before OnCreate runs. Messages that
// arrive before it go to the default procedure.
LRESULT PlayerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CPlayerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_CREATE) {
        self = static_cast<CPlayerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = hwnd;
    }
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->ProcessWindowMessage(msg, wParam, lParam);
}

// Two decimals, at least three characters wide: 7.5 becomes "7.50".
std::u16string Format(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%3.2f", value);
    return platform::Utf8ToWide(text);
}

}  // namespace

// Worked cases: 60 frames advancing from 30 after 8 s played give 60 / 12 = 5. A count standing at
// 84 on a 20 s clip gives 84 / 14 = 6. With nothing played on a clip of 8 s, the figure is 8.
double FramesPerSecondFigure(LONG frames, LONG lastFrames, double duration, double played) {
    if (frames != lastFrames) return frames / (played + 4.0);
    if (duration > 10.0) return frames / (duration - 6.0);
    if (played > 0.0) return frames / played;
    return duration;
}

bool ClipAtItsEnd(double duration, double played) {
    return duration > 0.0 && played > duration - 1.0;
}

CPlayerWindow::CPlayerWindow() = default;

CPlayerWindow::~CPlayerWindow() { ReleaseConnection(); }

// Passes this object as the creation parameter that PlayerWindowProc picks up; a null result tells
// ShowMain the window was not made.
HWND CPlayerWindow::Create() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlayerWindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    return CreateWindowExW(0, kWindowClass, u"Video Player", WS_VISIBLE, 0, 26, 240, 268, nullptr,
                           nullptr, nullptr, this);
}

LRESULT CPlayerWindow::ProcessWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            return OnCreate();
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_PLAY_STATE:
            OnPlayStateChange(static_cast<LONG>(wParam));
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: OnOK(); return 0;
                case IDC_PLAY: OnPlay(); return 0;
                case IDC_PAUSE: OnPause(); return 0;
                case IDC_STOP: OnStop(); return 0;
                case IDC_SEEK_BACK: OnSeek(-5.0); return 0;
                case IDC_SEEK_FORWARD: OnSeek(5.0); return 0;
                case IDC_EXIT:
                // Command 40002 is handled the same way as Exit.
                case 40002: OnExit(); return 0;
            }
            break;
    }
    // Unlisted commands and all other messages go to the default procedure.
    return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

LRESULT CPlayerWindow::OnCreate() {
    RegisterPlayerHostClass();
    // While m_ignoreStop is 1, OnPlayStateChange passes over the next stopped state instead of
    // ending the program.
    m_ignoreStop = 1;
    m_hHost = CreateWindowExW(0, kPlayerHostClass, kPlayerClassId, WS_CHILD | WS_VISIBLE, 0, 254,
                              240, 14, m_hWnd, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(IDC_HOST)),
                              nullptr, nullptr);
    // No player, or one that refuses its display settings: nothing can play, so the program
    // ends at once with the fail code.
    auto setupFailed = [this] {
        // ShowMain reads this flag after the loop to choose the fail code. The quit message ends
        // that loop, and returning 0 still lets the window's creation succeed.
        m_bSetupFailed = true;
        PostQuitMessage(0);
        return 0;
    };
    if (!m_hHost || FAILED(ce::media::MediaPlayer::Create(&m_player))) return setupFailed();
    SetPlayerHostPlayer(m_hHost, m_player.get());
    // The events are a help, not a need: without them the clip's end is still seen by the
    // refresh timer, so a refused connection is no failure.
    m_connected = SUCCEEDED(m_player->Advise(&m_events, &m_cookie));
    // Each option is set to 0. The first refusal ends the set-up after the event connection is
    // already made, and the destructor releases it once.
    for (int option : {30, 36, 26, 38})
        if (FAILED(m_player->put_DisplayOption(option, 0))) return setupFailed();

    const struct {
        int id;
        const char16_t* text;
        int x, y;
    } buttons[] = {{IDC_PLAY, u"Play", 0, 0},      {IDC_PAUSE, u"Pause", 60, 0},
                   {IDC_STOP, u"Stop", 120, 0},    {IDC_EXIT, u"Exit", 180, 0},
                   {IDC_PLAY_TIME, u"", 0, 20},    {IDC_DURATION, u"", 60, 20},
                   {IDC_FPS_LABEL, u"", 120, 20},  {IDC_FPS, u"", 180, 20}};
    // The labels are buttons too, empty until the timer fills them; every control is 60 by 20
    // pixels at the listed position.
    for (const auto& b : buttons)
        CreateWindowExW(0, u"Button", b.text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, b.x, b.y, 60, 20,
                        m_hWnd, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(b.id)), nullptr,
                        nullptr);

    // -1 means no refresh timer; OnPlay checks for that value before starting one again.
    m_refreshTimer = static_cast<UINT_PTR>(-1);
    m_ticks = 0;
    m_stopRequested = 0;
    m_refreshTimer = SetTimer(m_hWnd, kRefreshTimer, 1000, nullptr);
    // A clip that fails to load marks the set-up as failed but keeps the window open behind a
    // message box. Its duration of 0 means ClipAtItsEnd never fires, so the window stays until
    // Exit or a stop.
    if (!LoadAndPlay(kShowClip, 0.0)) {
        m_bSetupFailed = true;
        MessageBoxW(m_hWnd, u"Play failed", u"ERR", MB_OK);
    }
    // The front timer brings "Video Player" forward at the first tick that finds it, then kills
    // itself.
    SetTimer(m_hWnd, kFrontTimer, 1000, nullptr);
    // Play-state events are requested only now, after the clip has been started.
    m_player->put_SendPlayStateChangeEvents(1);
    return 0;
}

// Stop, no auto-start, the file, the position, then a duration above zero: any failure returns
// FALSE before play is called.
BOOL CPlayerWindow::LoadAndPlay(const char16_t* file, double position) {
    if (!m_player) return FALSE;
    if (FAILED(m_player->stop()) || FAILED(m_player->put_AutoStart(0)) ||
        FAILED(m_player->put_URL(file)) || FAILED(m_player->put_CurrentPosition(position)))
        return FALSE;
    // A clip of no length is no clip to play.
    double duration = 0;
    if (FAILED(m_player->get_Duration(&duration)) || duration <= 0.0) return FALSE;
    return SUCCEEDED(m_player->play());
}

void CPlayerWindow::SetLabel(int id, const char16_t* text) {
    SetWindowTextW(GetDlgItem(m_hWnd, id), text);
}

void CPlayerWindow::EmptyLabels() {
    for (int id : {IDC_PLAY_TIME, IDC_DURATION, IDC_FPS_LABEL, IDC_FPS}) SetLabel(id, u"");
}

void CPlayerWindow::KillTimers() {
    KillTimer(m_hWnd, kRefreshTimer);
    KillTimer(m_hWnd, kFrontTimer);
    m_refreshTimer = static_cast<UINT_PTR>(-1);
}

void CPlayerWindow::ReleaseConnection() {
    // Released once, whichever end comes first.
    if (!m_connected || !m_player) return;
    m_connected = false;
    m_player->Unadvise(m_cookie);
}

// Both timers come here: m_ticks counts every tick, and a front-timer tick also does the full
// refresh.
void CPlayerWindow::OnTimer(UINT_PTR id) {
    ++m_ticks;
    if (id == kFrontTimer) {
        if (HWND front = FindWindowW(nullptr, u"Video Player")) {
            KillTimer(m_hWnd, kFrontTimer);
            SetForegroundWindow(front);
        }
    }
    if (!m_player) return;
    double d = 0, p = 0;
    LONG f = 0;
    // A failed read leaves 0, which shows as "0.00" and counts as no clip for ClipAtItsEnd.
    m_player->get_Duration(&d);
    SetLabel(IDC_DURATION, Format(d).c_str());
    SetLabel(IDC_PLAY_TIME, u"PlayTime");
    m_player->get_TimePlayed(&p);
    m_player->get_FramesShown(&f);
    SetLabel(IDC_FPS, Format(FramesPerSecondFigure(f, m_lastFrames, d, p)).c_str());
    if (m_hHost) InvalidateRect(m_hHost, nullptr, FALSE);  // the picture follows the clip
    m_lastFrames = f;
    m_lastPlayed = p;
    // At the end, the timers and labels are cleared, the player is stopped and the connection
    // released. WM_CLOSE then falls to the default handling, which destroys the window so that
    // OnDestroy posts the quit message.
    if (ClipAtItsEnd(d, p)) {
        KillTimers();
        EmptyLabels();
        m_player->stop();
        ReleaseConnection();
        SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return;
    }
    SetLabel(IDC_FPS_LABEL, u"FPS:");
}

// A user stop sets m_ignoreStop, so the program keeps running. Because m_stopRequested is never
// reset here, every later stop is ignored too. Any other stop releases the connection and ends the
// loop.
void CPlayerWindow::OnPlayStateChange(LONG state) {
    if (state == ce::media::kStateStopped) {
        if (m_stopRequested == 1) m_ignoreStop = 1;
        // Every stop returns the host to its 14-pixel strip at the bottom.
        if (m_hHost) MoveWindow(m_hHost, 0, 254, 240, 14, TRUE);
        if (m_ignoreStop == 1) {
            m_ignoreStop = 0;
            return;
        }
        ReleaseConnection();
        KillTimers();
        PostQuitMessage(0);
    } else if (state == ce::media::kStatePlaying) {
        LONG h = 0;
        if (m_player) m_player->get_ImageSourceHeight(&h);
        // Playing sizes the host to the picture height plus 14, at most 200, with its bottom kept
        // at 268: a 144-pixel source gives 158 pixels starting at y 110.
        if (h != 0) {
            h = std::min<LONG>(h + 14, 200);
            if (m_hHost) MoveWindow(m_hHost, 0, 268 - h, 240, h, TRUE);
        }
    }
}

void CPlayerWindow::OnPlay() {
    if (!m_player) return;
    m_player->play();
    // The refresh timer is restarted only if pause, stop or the clip's end killed it.
    if (m_refreshTimer == static_cast<UINT_PTR>(-1))
        m_refreshTimer = SetTimer(m_hWnd, kRefreshTimer, 1000, nullptr);
    SetTimer(m_hWnd, kFrontTimer, 1000, nullptr);
}

// Pausing also stops the refresh, so the labels stay empty until Play.
void CPlayerWindow::OnPause() {
    if (m_player) m_player->pause();
    KillTimers();
    EmptyLabels();
}

void CPlayerWindow::OnStop() {
    // Marks the stop as the user's, so the stopped state it causes is ignored.
    m_stopRequested = 1;
    if (m_player) m_player->stop();
    KillTimers();
    EmptyLabels();
}

void CPlayerWindow::OnSeek(double step) {
    if (!m_player) return;
    double position = 0, duration = 0;
    if (FAILED(m_player->get_CurrentPosition(&position)) ||
        FAILED(m_player->get_Duration(&duration)))
        return;
    // A step that would reach or pass the duration is dropped; a step back before 0 is passed on
    // unchanged.
    const double next = position + step;
    if (next < duration) m_player->put_CurrentPosition(next);
}

void CPlayerWindow::OnExit() {
    // Destroying the window runs OnDestroy, which releases the connection and ends the loop.
    if (m_player) m_player->close();
    DestroyWindow(m_hWnd);
}

void CPlayerWindow::OnOK() {
    // 0 is the inactive state for WM_ACTIVATE; the window then closes the same way as at the
    // clip's end.
    SendMessageW(m_hWnd, WM_ACTIVATE, 0 /* WA_INACTIVE */, 0);
    SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CPlayerWindow::OnDestroy() {
    ReleaseConnection();
    KillTimers();
    PostQuitMessage(0);
}

// Answers like an automation Invoke: missing arguments are a pointer error, and named arguments
// are refused before the event id is checked.
HRESULT CPlayerWindow::Events::Invoke(LONG eventId, const ce::media::EventArgs* args) {
    if (!args) return ce::media::kPointer;
    if (args->named != 0) return ce::media::kNoNamedArgs;
    switch (eventId) {
        // Events 8 and 12 pause the player, if there is one.
        case 8:
        case 12:
            if (m_owner.m_player) m_owner.m_player->pause();
            return S_OK;
        case ce::media::kEventPlayStateChange:
            // The new state must be the first value; if it is missing, that is a pointer error.
            if (args->count < 1 || !args->values) return ce::media::kPointer;
            // The window acts on it on its own thread.
            PostMessageW(m_owner.m_hWnd, WM_PLAY_STATE, static_cast<WPARAM>(args->values[0]), 0);
            return S_OK;
        default:
            return ce::media::kMemberNotFound;
    }
}

int ShowMain() {
    // A second start only brings the running window forward and writes no result.
    if (HWND running = FindWindowW(nullptr, u"Video Player")) {
        SetForegroundWindow(running);
        return 0;
    }
    bool failed = false;
    {
        // The window lives in its own scope, so its destructor releases any connection before the
        // result is written.
        CPlayerWindow window;
        if (!window.Create()) {
            failed = true;
        } else {
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                // The device's Enter (its action key) is the window's OK, whichever of its
                // buttons has the focus.
                if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
                    PostMessageW(window.m_hWnd, WM_COMMAND, IDOK, 0);
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // The flag is read before the window goes away; a window that still exists after the
            // loop, as after a set-up failure, is destroyed here.
            failed = window.SetupFailed();
            if (IsWindow(window.m_hWnd)) DestroyWindow(window.m_hWnd);
        }
    }
    const TestResultCode code = failed ? kShowFail : kShowPass;
    // The direct write, only where the item's key opened.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Video Play", 0, KEY_ALL_ACCESS,
                      &key) == ERROR_SUCCESS) {
        const DWORD value = code;
        RegSetValueExW(key, u"RESULT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(key);
    }
    // The result store gets the code whether or not the key existed, and the exit status is 0
    // either way.
    WriteResult(kVideoPlayItem, code);
    return 0;
}
