// Power: the handheld's power settings applet, "\Windows\Power.exe". A plain window-procedure
// program: a hidden main window whose creation runs one full-screen property sheet with four pages
// (Battery, Advanced, Processor, WLAN), built from the portrait or the landscape page set and
// rebuilt from the other set when the screen turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/sync.h"
#include "platform/core/types.h"
#include "platform/ui/graphics.h"
#include "platform/ui/pocket_sheet.h"
#include "platform/ui/ui.h"

// --- Resources ----------------------------------------------------------------------------------

inline constexpr UINT IDS_TITLE = 1;            // "Settings"
inline constexpr UINT IDS_CLASS = 3;            // "POWER"
inline constexpr UINT IDS_SHEET_TITLE = 10001;  // "Power"
inline constexpr UINT IDS_BATTERY = 10010;
inline constexpr UINT IDS_ADVANCED = 10011;
inline constexpr UINT IDS_PROCESSOR = 10013;
inline constexpr UINT IDS_WLAN = 705;
inline constexpr UINT IDS_LINK = 40011;
inline constexpr UINT IDS_FONT_FACE = 40007;
inline constexpr UINT IDS_FONT_POINTS = 40008;
inline constexpr int IDI_POWER = 101;
inline constexpr int IDR_MENUBAR = 102;
inline constexpr int IDD_ABOUT = 103;
inline constexpr int IDR_ACCEL = 3;
inline constexpr WORD IDM_ABOUT_MENU = 40001;
inline constexpr WORD IDM_EXIT = 40002;
inline constexpr WORD IDM_ABOUT = 40003;
inline constexpr WORD IDM_CLOSE = 40013;
inline constexpr UINT WM_RAISE_SHEET = 0x812C;  // WM_APP + 300
inline constexpr UINT WM_SHEET_OK = 0x3FF;

// Page dialogs: portrait and landscape.
inline constexpr int IDD_BATTERY = 201, IDD_BATTERY_WIDE = 164;
inline constexpr int IDD_ADVANCED = 204, IDD_ADVANCED_WIDE = 165;
inline constexpr int IDD_PROCESSOR = 206, IDD_PROCESSOR_WIDE = 166;
inline constexpr int IDD_WLAN = 169, IDD_WLAN_WIDE = 170;

// Registers the program's strings, dialogs, accelerators and bitmaps.
void RegisterPowerResources();

// --- The frame ----------------------------------------------------------------------------------

extern HINSTANCE g_hInst;
extern HWND g_hMainWnd;
extern HWND g_hMenuBar;
extern HWND g_hSheet;
extern HPROPSHEETPAGE g_ahPages[4];
extern LANGID g_wLangId;
extern DWORD g_bClearType;
extern HFONT g_hFontBold;
extern HFONT g_hFontClearTypeBold;
extern HFONT g_hFontClearTypeNormal;

int PowerMain(HINSTANCE instance);
BOOL InitPowerInstance(HINSTANCE instance);
ATOM RegisterPowerClass(HINSTANCE instance, LPCWSTR className);
LRESULT PowerWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT OnPowerCreate(HWND hwnd);
int RebuildForOrientation(HWND hwnd);
BOOL CreatePowerSheet(HWND parent, int count, const int* dialogs, const UINT* titles,
                      const DLGPROC* procs);
void SwapSheetPages(int count, const int* dialogs, const UINT* titles, const DLGPROC* procs);
UINT PowerPageCallback(HWND hwnd, UINT msg, PROPSHEETPAGEW* page);
int PowerSheetCallback(HWND sheet, UINT msg, LPARAM lParam);
LRESULT SheetSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void ShowPowerHelp();
INT_PTR AboutDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
HFONT LoadLabelFont(LONG weight);
HFONT LoadClearTypeFont(LONG weight);
HFONT CreateLabelFont(int points, LONG weight, LPCWSTR face);
HFONT CreateClearTypeFont(int points, LONG weight, LPCWSTR face);
// The languages whose pages get the label fonts.
bool LanguageTakesLabelFonts(LANGID language);

// --- Battery page -------------------------------------------------------------------------------

inline constexpr UINT WM_BATTERY_START_TIMER = 0x8302;
extern BYTE g_bBatteryFlag, g_bBatteryPercent, g_bBackupFlag;
extern volatile LONG g_nSpeedClass;

INT_PTR BatteryPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
void DrawBatteryBar(HWND page, HDC dc, int percent);

// The percentage shown for a reading: 255 (unknown) as 0, above 100 as 100.
int ShownPercent(int percent);
// The string of the status line for a battery flag, and of the backup level and explanation.
UINT BatteryStatusString(BYTE flag);
struct BackupStrings {
    UINT level;
    UINT explain;  // 0: an empty explanation
};
BackupStrings BackupStatusStrings(BYTE flag);
// The speed class of the boot-shared page's class byte: its low four bits when 3 to 6, else 0.
LONG SpeedClassOf(BYTE classByte);

// The bar: the fill's width and colour set for a rectangle W pixels wide and a percentage, and the
// three pieces' boxes (a piece under 1 pixel wide is left out).
enum class BarColour { None, Green, Yellow, Red };
struct BarPiece {
    int bitmap = 0;
    RECT box;
};
struct BarLayout {
    int fill = 0;
    BarColour colour = BarColour::None;
    std::optional<BarPiece> left, middle, right;
};
BarLayout LayOutBar(RECT rect, int percent);

// --- Advanced page ------------------------------------------------------------------------------

extern DWORD g_dwBattTimeout, g_dwACTimeout;
extern bool g_bBattTimeoutKnown, g_bACTimeoutKnown;
extern int g_nBattIndex, g_nACIndex;

INT_PTR AdvancedPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
void GetPowerRegistry(HWND page);
void SetPowerRegistry();
inline constexpr DWORD kBattTimeouts[5] = {30, 60, 180, 300, 900};
inline constexpr DWORD kACTimeouts[5] = {60, 180, 300, 900, 1800};
// The first index whose entry equals the value, else 2.
int TimeoutIndex(const DWORD (&table)[5], DWORD seconds);

// --- Processor page -----------------------------------------------------------------------------

inline constexpr UINT WM_SPEED_TEXT = 0x8303;  // from the page's speed watch: wParam the MHz
extern int g_nChosenMode, g_nAppliedMode;

INT_PTR ProcessorPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL ApplyCpuMode(HWND page);
DWORD SpeedWatchThread(LPVOID param);
// The mode index of an OEM mode code (17, 34, 68, 51), or -1 for any other code.
int ModeIndexOfCode(DWORD code);
// The class speed in MHz: class x 104 for 3 to 6, else 0.
int ClassSpeed(LONG speedClass);
inline constexpr int kLowSpeed = 208;
// How many speed watches run now, and how many have started since the program started (tests).
int RunningSpeedWatches();
int StartedSpeedWatches();

// --- WLAN page ----------------------------------------------------------------------------------

INT_PTR WirelessPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL EnsureWlanPowerKey();
DWORD ReadWlanPowerSetting();
BOOL WriteWlanPowerSetting(DWORD value);
