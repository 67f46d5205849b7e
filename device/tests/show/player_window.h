// show: the suite's video playback test. A window "Video Player" with Play, Pause, Stop and Exit,
// four labels (play time, the clip's duration, "FPS:" and the frames-per-second figure) and the
// media player component, which plays "\VETA\SHOW.WMV". The test ends at the clip's end, on Exit
// or on a stopped state it does not ignore, and writes item "Video Play": 0x80060000, or
// 0x80060001 when nothing could play (no player, a display setting refused, a clip that did not
// load).
//
//   return ShowMain();
#pragma once

#include <memory>

#include "platform/ce/media_player.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kVideoPlayItem[] = u"Video Play";
inline constexpr char16_t kShowClip[] = u"\\VETA\\SHOW.WMV";
inline constexpr int IDC_PLAY = 1001, IDC_PAUSE = 1002, IDC_STOP = 1003, IDC_SEEK_BACK = 1004,
                     IDC_SEEK_FORWARD = 1005, IDC_EXIT = 1010, IDC_PLAY_TIME = 1011,
                     IDC_DURATION = 1012, IDC_FPS_LABEL = 1013, IDC_FPS = 1014, IDC_HOST = 1000;
inline constexpr UINT_PTR kRefreshTimer = 119, kFrontTimer = 112;
// The player's play state, handed from the player's thread to the window's.
inline constexpr UINT WM_PLAY_STATE = 0x8000 + 17;  // WM_APP + 17

// The frames-per-second figure of a refresh tick: while frames advance (`frames` is not the last
// tick's count) frames / (played + 4 s); a count that stands still gives frames / (duration - 6 s)
// on a clip longer than 10 s, else frames / played, else the duration itself. Times in seconds.
double FramesPerSecondFigure(LONG frames, LONG lastFrames, double duration, double played);
// Whether a tick finds the clip at its end: more than its duration less one second played. A
// clip of no length (none loaded) has no end to wait for: the window stays until Exit.
bool ClipAtItsEnd(double duration, double played);

class CPlayerWindow {
  public:
    CPlayerWindow();
    ~CPlayerWindow();
    CPlayerWindow(const CPlayerWindow&) = delete;
    CPlayerWindow& operator=(const CPlayerWindow&) = delete;

    HWND Create();
    HWND m_hWnd = nullptr;
    // Whether the set-up failed (the result is then the fail code).
    bool SetupFailed() const { return m_bSetupFailed; }

    LRESULT ProcessWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnCreate();
    void OnDestroy();
    void OnTimer(UINT_PTR id);
    void OnOK();
    void OnPlay();
    void OnPause();
    void OnStop();
    void OnSeek(double step);
    void OnExit();
    BOOL LoadAndPlay(const char16_t* file, double position);
    void OnPlayStateChange(LONG state);

    // The event object the player calls, on its own thread.
    class Events : public ce::media::PlayerEvents {
      public:
        explicit Events(CPlayerWindow& owner) : m_owner(owner) {}
        HRESULT GetTypeInfoCount(UINT*) override { return ce::media::kNotImplemented; }
        HRESULT GetIDsOfNames() override { return ce::media::kNotImplemented; }
        HRESULT Invoke(LONG eventId, const ce::media::EventArgs* args) override;

      private:
        CPlayerWindow& m_owner;
    };

  private:
    void ReleaseConnection();
    void KillTimers();
    void EmptyLabels();
    void SetLabel(int id, const char16_t* text);

    HWND m_hHost = nullptr;
    std::shared_ptr<ce::media::MediaPlayer> m_player;
    Events m_events{*this};
    DWORD m_cookie = 0;
    bool m_connected = false;
    UINT_PTR m_refreshTimer = static_cast<UINT_PTR>(-1);
    int m_ticks = 0;
    int m_ignoreStop = 1;
    int m_stopRequested = 0;
    LONG m_lastFrames = 0;
    double m_lastPlayed = 0;
    bool m_bSetupFailed = false;
};

int ShowMain();
