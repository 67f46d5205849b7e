// The desktop side of the remote API: the link from a desktop program to the handheld in its
// cradle.
//
// The link is a connection to the handheld's remote-API endpoint (a local socket; see
// platform::rapi::Endpoint). The calls keep the form and the results of the desktop remote API:
// handles on the handheld are opaque values, failures return FALSE / INVALID_HANDLE_VALUE /
// an error code, and CeGetLastError tells the handheld's error for the last failed call.
// A call made while no handheld is connected fails and CeRapiGetError reports the broken link.
#pragma once

#include <string>

#include "platform/core/file_types.h"
#include "platform/core/sync.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

struct IRAPIStream;

struct RAPIINIT {
    DWORD cbSize;
    HANDLE heRapiInit;   // set when the connection attempt has ended
    HRESULT hrRapiInit;  // its result
};

struct CEOSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

struct SYSTEM_POWER_STATUS_EX {
    BYTE ACLineStatus;
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE Reserved1;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
    BYTE Reserved2;
    BYTE BackupBatteryFlag;
    BYTE BackupBatteryLifePercent;
    BYTE Reserved3;
    DWORD BackupBatteryLifeTime;
    DWORD BackupBatteryFullLifeTime;
};

// Connection. CeRapiInit blocks until a handheld is connected (S_OK) or the attempt is given up
// (E_FAIL: the thread was abandoned, or the platform's give-up time passed). CeRapiInitEx starts
// the attempt in the background and signals heRapiInit when it ends.
HRESULT CeRapiInit();
HRESULT CeRapiInitEx(RAPIINIT* init);
HRESULT CeRapiUninit();
HRESULT CeRapiGetError();
DWORD CeGetLastError();

// Agent calls in block mode. The input block must come from LocalAlloc; the link owns it from the
// call on and frees it, also when the call fails. The answer block arrives as a LocalAlloc block
// that the caller frees (LocalFree or CeRapiFreeBuffer).
HRESULT CeRapiInvoke(LPCWSTR dllPath, LPCWSTR functionName, DWORD cbInput, BYTE* pInput,
                     DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream** ppIRAPIStream,
                     DWORD reserved);
HRESULT CeRapiFreeBuffer(LPVOID buffer);

// Files and folders on the handheld.
HANDLE CeCreateFile(LPCWSTR fileName, DWORD access, DWORD shareMode, void* security, DWORD creation,
                    DWORD flags, HANDLE templateFile);
BOOL CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void* overlapped);
DWORD CeSetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL CeSetEndOfFile(HANDLE file);
DWORD CeGetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL CeCloseHandle(HANDLE object);
BOOL CeDeleteFile(LPCWSTR fileName);
DWORD CeGetFileAttributes(LPCWSTR fileName);
BOOL CeCreateDirectory(LPCWSTR path, void* security);
BOOL CeRemoveDirectory(LPCWSTR path);
// Folder ids as on the handheld: 7 is the Startup folder.
DWORD CeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer);

// System.
BOOL CeGetVersionEx(CEOSVERSIONINFO* info);
BOOL CeGetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX* status, BOOL update);

// Registry on the handheld (its own hive, through the link).
LONG CeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options,
                      REGSAM sam, void* security, PHKEY result, DWORD* disposition);
LONG CeRegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG CeRegQueryValueEx(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                       DWORD* size);
LONG CeRegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                     DWORD size);
LONG CeRegDeleteValue(HKEY key, LPCWSTR name);
LONG CeRegDeleteKey(HKEY key, LPCWSTR subKey);
LONG CeRegCloseKey(HKEY key);

namespace platform::rapi {

// Where the desktop finds the handheld: the socket named by ZELK_RAPI_SOCKET.
std::string Endpoint();
void SetEndpoint(const std::string& socketPath);

// CeRapiGetError while no handheld is connected (the link is down or broke): the desktop error
// "device not connected" as a result code.
inline constexpr HRESULT kLinkDown = static_cast<HRESULT>(0x8007048Fu);
// hrRapiInit of CeRapiInitEx while the attempt is still running.
inline constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000Au);

// How long CeRapiInit waits for a handheld before it gives up with E_FAIL, in platform
// milliseconds; INFINITE (the default) waits until a handheld accepts or the calling thread is
// abandoned. The environment variable ZELK_RAPI_INIT_GIVEUP_MS sets it for a whole process.
void SetInitGiveUp(DWORD platformMilliseconds);

// True while this process has a link to a handheld (as far as the last call could tell).
bool Connected();

}  // namespace platform::rapi
