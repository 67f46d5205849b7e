// Setup's ties to the desktop: stopping and restarting the desktop sync programs around the
// download (so they do not take the boot loader's USB port), their USB connection type, the
// notice of the boot loader's USB port arriving, "My Documents", and the help location in the
// browser.
//
// The sync programs are "wcescomm.exe" (the connection manager, window class "DccMan Class") and
// "wcesmgr.exe" (the sync manager, window class "SyncMgrUI", event "Microsoft Windows CE Services
// Manager Event"); their paths are the default values of the App Paths keys in the desktop hive.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/ui.h"

inline constexpr char kSyncSettingsKey[] = "Software\\Microsoft\\Windows CE Services";
inline constexpr char kConnectTypesValue[] = "ConnectTypesAllowed";
inline constexpr DWORD kUsbConnectType = 8;
inline constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
inline constexpr char kSyncManagerEvent[] = "Microsoft Windows CE Services Manager Event";

// 0 when the connection manager is not running (nothing done), else 1.
BOOL StopActiveSync();
// 1 when a sync program was started.
BOOL StartActiveSync();
// StopActiveSync notes in the desktop hive which Setup stopped the programs, StartActiveSync
// forgets it. When the Setup that stopped them no longer runs (it was killed before it could
// start them again), this starts them (StartActiveSync) and says true; Setup asks at its start.
bool RestartSyncProgramsLeftStopped();
// Clears the USB bit of "ConnectTypesAllowed" when it is set; sets it. ERROR_SUCCESS or the
// registry's error; a key or value that cannot be read leaves the setting as it was.
LONG DisableUsbSyncType();
LONG EnableUsbSyncType();
// Puts the USB connection type back when this process took it away and has not given it back
// yet; called on every way out of Setup (also registered with atexit once the bit is cleared).
void RestoreUsbSyncType();
// True while this process has the USB type switched off.
bool UsbSyncTypeTakenAway();

// Device-interface notification: WM_DEVICECHANGE with DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE is posted to the window when the boot loader's USB port arrives or
// goes; lParam points to a DEV_BROADCAST_DEVICEINTERFACE_A that lives until the registration is
// undone.
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
// {25DBCE51-6C8F-4A72-8A6D-B54C2B4FC835}
inline constexpr GUID kUsbBootLoaderInterface = {
    0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};
struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[260];
};
using HDEVNOTIFY = void*;
BOOL RegisterUsbArrival(HWND window, HDEVNOTIFY* notification);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

// "Personal" of the Shell Folders key: with a null buffer only the size is answered.
BOOL GetMyDocumentsPath(LPSTR buffer, DWORD* size);

// Opens a web address in the desktop's browser: the program named by ZELK_BROWSER when set, else
// xdg-open, started as StartDesktopProgram starts a program, with the address as its one argument.
// Only http and https addresses and existing local files are opened; anything else is refused
// (E_INVALIDARG) and nothing is started.
HRESULT OpenInBrowser(LPCSTR location);

// The system's text of an error code put into the format's "%s", in a box captioned "Error"; 1
// (0 for no format). Every code gets a box: one the system has no text for shows as
// "Unknown error <code>.".
int ShowSystemErrorBox(LPCSTR format, DWORD errorCode);

// Starts a program without a shell (the path and its arguments as given), in a process group of
// its own, with every signal at its default and none blocked; the new process's id, or 0 with
// the last error set.
DWORD StartDesktopProgram(const std::string& path, const std::vector<std::string>& args);
