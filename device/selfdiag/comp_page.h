// The Component page: the first tab of Veta's sheet and the suite's test runner.
//
// On its first activation the page lists, ticked, every item of TestItemTable whose program is
// present. "Start" (OnStartTests) runs the ticked rows from top to bottom, one process each, and
// shows in each row the code the program left in the result store, with a pass or fail image;
// the failures go to "\VETA\Result.TXT" and the run ends with the full-screen verdict
// (ShowTestResult). The small menu button beside "Start" ticks, unticks or inverts all rows.
//
//     CCompPage page;
//     page.SetHost(&mainDialog);     // hidden around each program; its Trace gets the page's lines
//     sheet.AddPage(&page);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/selfdiag/host_link.h"
#include "device/selfdiag/page_host.h"
#include "device/selfdiag/test_items.h"
#include "platform/ui/bitmap_button.h"
#include "platform/ui/property_sheet.h"

inline constexpr int kCompPageDialogId = 130;
inline constexpr int IDC_TEST_LIST = 1000;
inline constexpr int IDC_START_TESTS = 1003;
inline constexpr int IDC_CHECK_MENU = 1048;
inline constexpr int kCheckMenuId = 167;
inline constexpr int kCheckMenuBitmap = 168;
inline constexpr UINT ID_CHECK_ALL = 32774;
inline constexpr UINT ID_UNCHECK_ALL = 32775;
inline constexpr UINT ID_INVERSE_CHECK = 32776;
inline constexpr UINT ID_REPEAT_SETTINGS = 32777;
inline constexpr UINT ID_SHOW_RESULT = 1357;
inline constexpr UINT_PTR kKeepAwakeTimer = 401;
// Posted to the page to bring the host link in once the page stands (the test build).
inline constexpr UINT WM_START_HOST_LINK = WM_USER + 0x141;
// How long the profile tool may take before it is ended (ms).
inline constexpr DWORD kProfileToolLimit = 5000;
inline constexpr UINT kKeepAwakePeriod = 50000;  // ms

// The images of the result column, indexes in the page's image list.
inline constexpr int kImageNotRun = 0;
inline constexpr int kImagePass = 1;
inline constexpr int kImageFail = 3;

// The file a run writes its failures to, whatever TestProgramDir is.
inline constexpr const char16_t* kResultFile = u"\\VETA\\Result.TXT";

// The time of a timed stop, in milliseconds, without wrapping at 32 bits.
std::uint64_t StopTimeMs(DWORD stopMinutes);

// The ticks of the Repeat Settings dialog, carried from one opening to the next for the whole
// process (both clear at start).
extern BOOL g_bRepeatTimesMemory;
extern BOOL g_bRunningAfterMemory;

class CCompPage : public CPropertyPage {
  public:
    CCompPage();
    ~CCompPage() override;

    void SetHost(CPageHost* host) { m_pHost = host; }

    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    // Runs the ticked rows; returns once the verdict has been shown.
    void OnStartTests();
    void OnMenuButton();
    BOOL CollectPresentItems();
    void SetListMode(int mode);
    BOOL FillList(const std::vector<std::unique_ptr<CTestEntry>>& entries);
    void ClearResults();
    // ID_CHECK_ALL, ID_UNCHECK_ALL or ID_INVERSE_CHECK, on the list's ticks only.
    BOOL SetAllChecks(UINT command);
    // The Repeat Settings dialog (command ID_REPEAT_SETTINGS); its OK sets the repeat settings
    // below, Cancel leaves them.
    BOOL OnRepeatSettings();
    // Starts the table row's program with the command line, waits for it to end and returns the
    // code it left under its item (RC_NO_RESULT when it left none this time).
    TestResultCode RunTestItem(int tableIndex, const std::u16string& commandLine);

    // The configuration file "VETACFG" of the suite folder into the configuration entries; TRUE
    // when at least one line named a test.
    BOOL ReadTestConfig();
    // The configuration file read again (the configuration page saved it); the list shows it only
    // in mode 2, the configuration alone.
    void ReloadConfig();
    void KillLinkTimer();
    const std::vector<std::unique_ptr<CTestEntry>>& ConfigEntries() const {
        return m_configEntries;
    }

    // The host link (the test build): the port it is brought in on, set before the page stands.
    void SetHostLinkPort(std::u16string port) { m_strHostPort = std::move(port); }
    // Opens the port, waits for the station's greeting and starts the poll; FALSE when the port
    // cannot be opened or the greeting was cancelled.
    BOOL StartHostLink();
    // A station's message, as the poll hands it on.
    void HandleHostCommand(const std::string& message);
    void SendTestList();
    void DoTest(const HostCommand& command);
    void SendDeviceInfo();
    BOOL LinkOpen() const { return m_bLinkOpen; }

    // The verdict of the last run (TRUE only when a program ran and every row passed).
    BOOL LastVerdict() const { return m_bLastVerdict; }

    // Repeat settings: passes (0 = no limit), timed stop in minutes (0 = none), " /S" and beeps.
    DWORD m_nPassLimit = 1;
    DWORD m_nStopMinutes = 0;
    BOOL m_bRepeat = FALSE;
    DWORD m_nWid = 65535;

  protected:
    // The run's verdict to the operator; the full-screen result dialog.
    virtual void ShowTestResult(BOOL passed);

  private:
    void Trace(std::u16string_view line);
    void BuildImageList();
    void FitList();
    void WriteResultFile(const std::u16string& summary);
    HWND List() const { return GetDlgItem(IDC_TEST_LIST); }
    CTestEntry* RowEntry(int row) const;
    std::u16string RowText(int row, int column) const;
    void SetRowResult(int row, std::u16string_view text, int image);

    void PollHostLink();

    CPageHost* m_pHost = nullptr;
    CHostLinkPort m_port;
    BOOL m_bLinkOpen = FALSE;
    BOOL m_bHostPollBusy = FALSE;
    UINT_PTR m_nLinkTimer = 0;
    int m_nRunDepth = 0;  // a test program runs (its wait serves the poll's timer too)
    std::u16string m_strHostPort;
    std::vector<std::unique_ptr<CTestEntry>> m_configEntries;
    HIMAGELIST m_hImages = nullptr;
    int m_nListMode = 0;
    CBitmapButton m_menuButton;
    std::vector<std::unique_ptr<CTestEntry>> m_presentEntries;
    UINT_PTR m_nKeepAwakeTimer = 0;
    BOOL m_bLastVerdict = FALSE;
};
