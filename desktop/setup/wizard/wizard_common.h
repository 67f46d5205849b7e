// What every page of Setup's wizard shares: the dialog results, the wizard mode, the timer ids,
// the watch of the connection, and the launchers of the shared dialogs and message boxes.
//
// A page is a modal dialog without an owner. It reports its outcome only by its dialog result:
// IDOK, IDCANCEL, IDCHECKFAILED (a check failed and the page has told the user), IDDISCONNECTED
// (the connection was lost and the page has shown the connection-lost dialog) or the id of the
// button that ended it. A page runs its checks on WM_START_CHECK, posted to itself once it is on
// screen, and watches g_bRapiConnected with timer IDT_WATCH while it waits for the user.
#pragma once

#include <array>
#include <string>

#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/package/image_header.h"
#include "desktop/setup/wizard/wizard_messages.h"
#include "platform/core/types.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

// Dialog results of a page beyond IDOK and IDCANCEL.
inline constexpr int IDCHECKFAILED = 3;
inline constexpr int IDDISCONNECTED = 4;

// Which procedure runs: it picks the headings of the reason and connection-lost dialogs.
using WizardMode = DWORD;
inline constexpr WizardMode WIZARD_MODE_UPDATE = 0;
inline constexpr WizardMode WIZARD_MODE_BACKUP = 1;
inline constexpr WizardMode WIZARD_MODE_RESTORE = 2;

// Timer ids of a page window.
inline constexpr UINT_PTR IDT_WATCH = 100;    // the connection watch
inline constexpr UINT_PTR IDT_START = 200;    // the notice page's one-shot start of its check
inline constexpr UINT_PTR IDT_SPINNER = 300;  // the progress pages' text spinner
inline constexpr UINT_PTR IDT_AGREEMENT = 400;
inline constexpr UINT kWatchIntervalMs = 500;
inline constexpr UINT kNoticeWatchIntervalMs = 1000;

// The button ids that end pages (the pages' own results).
inline constexpr int IDC_SYSINFO_NEXT = 1003;
inline constexpr int IDC_SYSINFO_BACK = 1004;
inline constexpr int IDC_NOTICE_NEXT = 1026;
inline constexpr int IDC_CHOICE_BACKUP = 1037;
inline constexpr int IDC_CHOICE_RESTORE = 1038;
inline constexpr int IDC_RESTORE_BACK = 1065;
inline constexpr int IDC_RESTORE_START = 1066;
inline constexpr int IDC_RESTORE_EXIT = 1067;

// The watch timer of a page and the flag beside it: every handler that ends the page or opens a
// modal dialog of its own stops it first; a handler after which the page stays open starts it
// again.
class WatchTimer {
  public:
    void Start(HWND page, UINT intervalMs = kWatchIntervalMs);
    void Stop(HWND page);
    bool Running() const { return running_; }

  private:
    bool running_ = false;
};

// True when the remote-API connection is up (g_bRapiConnected is 1).
bool IsRapiConnected();

// --- Message boxes -----------------------------------------------------------------------------
// Text and caption ("Caution") from the string table; MB_OK; the window passed is the owner.
int ShowConnectDeviceBox();
int ShowCopyIncompleteBox(HWND owner);
int ShowPackageCorruptBox(HWND owner);
int ShowImageMissingBox(HWND owner);
int ShowImageCorruptBox(HWND owner);
// Fixed English texts, caption "Error", no owner.
int ShowMemoryErrorBox();
int ShowThreadErrorBox();
int ShowNotificationErrorBox();
int ShowColdResetErrorBox();
int ShowResetToBootErrorBox();

// --- The reason dialog -------------------------------------------------------------------------
// The lines it can list, in the order it lists them.
enum class ReasonLine {
    Unsupported,
    NoAc,
    Battery,
    Language,
    SameRom,
    Model,
    Downgrade,
    OsChange,
    OtherDevice,
    DiskSpace,
};
inline constexpr std::size_t kReasonLineCount = 10;

// Substitutes the "%s" of a format loaded from the string table, in order, with `values`; "%%"
// gives "%"; any other '%' sequence, and a "%s" beyond the values, stays as written. A format
// that comes from a resource module therefore can never read past the values it is given.
std::string FormatReasonLine(const std::string& format, const std::array<std::string, 4>& values);

// The filter of a file dialog from a string-table text whose parts are separated by '|'
// ("ROM Image Saved File(*.RIS)|*.RIS||"): the parts ended by NULs, the list by an empty part.
std::string FileDialogFilter(UINT stringId);

// The user's documents folder ("Personal" of the shell folders), asked for its size first, then
// read; empty when either call fails.
std::string MyDocumentsFolder();

// The four texts of the downgrade and OS-change lines: the handheld's OS name ("2002" for OS
// major 3, else "2003"), its ROM name, the image's OS name ("2002" for generation 2, else "2003")
// and the image's ROM name (at most its 8 characters). Each is held as the dialog's 16-byte text
// buffers hold it: at most 15 characters, a longer one is cut.
std::array<std::string, 4> OsChangeValues(const PdaInfo& pda, const RomImageHeader& header);

class CReasonDlg : public CDialog {
  public:
    CReasonDlg();
    void SetMode(WizardMode mode) { mode_ = mode; }
    void Raise(ReasonLine line) { flags_[static_cast<std::size_t>(line)] = 1; }
    void SetPdaInfo(const PdaInfo& info) { pda_ = info; }
    void SetImageHeader(const RomImageHeader& header) { header_ = header; }
    // The folder the disk-space line is about (a backup that ran out of room on the way); shown
    // below the line when given.
    void SetFolder(std::string folder) { folder_ = std::move(folder); }
    // The heading and the reason text, as OnInitDialog puts them into the dialog.
    std::string HeadingText() const;
    std::string ReasonText() const;

    BOOL OnInitDialog() override;
    void OnCancel() override { EndDialog(IDCANCEL); }

  private:
    PdaInfo pda_{};
    RomImageHeader header_{};
    std::array<DWORD, kReasonLineCount> flags_{};
    WizardMode mode_ = WIZARD_MODE_UPDATE;
    std::string folder_;
};

class CConnectionLostDlg : public CDialog {
  public:
    CConnectionLostDlg();
    void SetMode(WizardMode mode) { mode_ = mode; }
    BOOL OnInitDialog() override;
    void OnPaint(HDC dc) override;

  private:
    WizardMode mode_ = WIZARD_MODE_UPDATE;
};

class CFormatNoticeDlg : public CDialog {
  public:
    CFormatNoticeDlg();
    BOOL OnInitDialog() override;
    void OnCancel() override { EndDialog(IDCANCEL); }
};

// Only OK closes it: Esc and the close box do nothing.
class CUnsupportedDlg : public CDialog {
  public:
    CUnsupportedDlg();
    void OnCancel() override {}
};

// --- Launchers of the shared dialogs -----------------------------------------------------------
// Each runs its dialog modally without an owner (the window argument is not used as one) and
// returns the dialog's result.
INT_PTR ShowReasonNoAc(HWND window, WizardMode mode);
INT_PTR ShowReasonBattery(HWND window, WizardMode mode);
INT_PTR ShowReasonLanguage(HWND window, WizardMode mode);
INT_PTR ShowReasonSameRom(HWND window, WizardMode mode);
INT_PTR ShowReasonModel(HWND window, WizardMode mode);
INT_PTR ShowReasonDowngrade(HWND window, WizardMode mode, const PdaInfo& pda,
                            const RomImageHeader& header);
INT_PTR ShowReasonOsChange(HWND window, WizardMode mode, const PdaInfo& pda,
                           const RomImageHeader& header);
INT_PTR ShowReasonOtherDevice(HWND window, WizardMode mode);
INT_PTR ShowReasonDiskSpace(HWND window, WizardMode mode);
// The disk-space line with the folder that ran out of room named below it.
INT_PTR ShowReasonDiskSpace(HWND window, WizardMode mode, const std::string& folder);
// "The file <path> writing error" (caption "caution"): a backup file that could not be written.
INT_PTR ShowFileWriteErrorBox(const std::string& path);
// All the lines a compatibility check raised, when it blocked: AC adapter, battery, language,
// same ROM and model. Nothing is shown (result 0) when it did not block.
INT_PTR ShowReasonForCompat(HWND window, WizardMode mode, const CompatResult& result);
INT_PTR ShowConnectionLost(HWND window, WizardMode mode);
INT_PTR ShowUnsupportedDevice(HWND window);
// Both forms show the same notice whatever the values.
INT_PTR ShowFormatNotice(HWND window, BOOL isPocketPc2002, DWORD reserved);
INT_PTR ShowFormatNoticeRestore(HWND window, BOOL isPocketPc2002, DWORD reserved);
