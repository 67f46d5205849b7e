// The registry: keys and values over a durable store.
//
// A hive is one SQLite file; several processes may read and write it at once, and a write that
// returned is on disk. Key and value names compare without regard to case ("RESULT" and "Result"
// are one value); values keep their type (REG_DWORD, REG_SZ, REG_BINARY ...). The handheld and the
// desktop each have their own hive: a process uses the hive named by PLATFORM_REGISTRY_HIVE unless
// it opens another with platform::registry::UseHive. Calls are safe from any thread; a child made
// with fork must exec before it uses the registry (an SQLite connection does not survive a fork).
//
// Wide (W) calls take UTF-16 names and store REG_SZ data as UTF-16 with its NUL; the 8-bit (A)
// calls convert names and REG_SZ data through the ANSI code page.
#pragma once

#include <string>

#include "platform/core/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// A handle whose key was deleted (through another handle or by another process).
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Every call returns ERROR_SUCCESS or an error code (ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA,
// ERROR_NO_MORE_ITEMS, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER ...).
//
// Paths of keys are separated by "\"; empty elements (a leading, doubled or trailing "\") are
// skipped, an element holds at most 255 characters. Access rights (REGSAM) are not checked, as on
// the handheld. An open key handle stays valid while its key exists; a handle of a deleted key
// gives ERROR_KEY_DELETED, a closed or unknown one ERROR_INVALID_HANDLE. Closing a predefined root
// succeeds and does nothing.
//
// When the hive cannot be used the calls return ERROR_BADKEY (no hive, or a damaged file),
// ERROR_TIMEOUT (another process held the hive locked for too long), ERROR_WRITE_FAULT or
// ERROR_READ_FAULT (the disk failed); the reason is written to the debugger output.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options,
                     REGSAM sam, void* security, PHKEY result, DWORD* disposition);
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);  // the key and everything below it
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
// data may be null to ask for the type and size; *size in: buffer size, out: bytes stored.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Enumerations in name order (case-insensitive). Sizes in characters, without the NUL.
// *nameLen in: buffer size in characters (with room for the NUL); a buffer that is too small gives
// ERROR_MORE_DATA with *nameLen set to the length the name needs (without the NUL). lastWrite, when
// not null, receives the key's last write time (8 bytes: 100 ns units since 1601).
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, LPWSTR cls,
                   DWORD* clsLen, void* lastWrite);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size);

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options, REGSAM sam,
                     void* security, PHKEY result, DWORD* disposition);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameLen, DWORD* reserved, LPSTR cls,
                   DWORD* clsLen, void* lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameLen, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size);

namespace platform::registry {

// Makes `path` (an SQLite file, created when missing) the hive of this process. Every key handle
// opened before becomes invalid. Returns false when it cannot be opened; the process then has no
// hive until the next successful UseHive.
bool UseHive(const std::string& path);
// The hive file in use ("" when none could be opened).
std::string HivePath();

}  // namespace platform::registry
