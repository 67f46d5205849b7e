// The suite's result store: one registry tree on the handheld through which every program of the
// self-diagnostic suite talks to the others.
//
// Under HKEY_CURRENT_USER\Software\Kambrel\VETA\ each test item has a key of its own, named by the
// item ("Button", "Os Version" ...), holding its verdict as the DWORD "Result"; the key "Main" holds
// the folder and version texts that Autorun and Veta leave for each other. Nothing is cached or
// locked: every call opens the key, does one thing and closes it. Failures are reported only by a
// FALSE result.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/registry/registry.h"

// The suite key, with its trailing backslash (22 characters).
inline constexpr const char16_t* kSuiteKeyPrefix = u"Software\\Kambrel\\VETA\\";
// The room the item functions have for the whole key path, terminator included.
inline constexpr int kItemPathChars = 260;
// The room a string value read from the store may take, terminator included.
inline constexpr int kStoreStringChars = 260;

// A test result: bit 31 set, the item number in bits 16 to 23 and the verdict in bits 0 to 7
// (0 pass, 1 fail). A code counts as a pass exactly when its low byte is 0.
using TestResultCode = DWORD;
constexpr TestResultCode MakeTestResultCode(DWORD item, bool failed) {
    return 0x80000000u | ((item & 0xFFu) << 16) | (failed ? 1u : 0u);
}
constexpr bool IsPassCode(TestResultCode code) { return (code & 0xFFu) == 0; }

// The items whose codes programs of the suite write.
inline constexpr TestResultCode kButtonPass = MakeTestResultCode(1, false);
inline constexpr TestResultCode kButtonFail = MakeTestResultCode(1, true);

// One open registry key, owned: the destructor closes it. Made on the stack for one call.
class CRegistryKey {
public:
    CRegistryKey() = default;
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Creates or opens root\subKey; *created says whether the key is new (FALSE on failure).
    BOOL Create(HKEY root, LPCWSTR subKey, BOOL* created);
    BOOL Open(HKEY root, LPCWSTR subKey);
    BOOL Close();

    BOOL SetString(LPCWSTR name, LPCWSTR text);
    // Copies the stored text into out, cut to maxChars - 1 characters plus its terminator. A value
    // longer than 259 characters cannot be read.
    BOOL QueryString(LPCWSTR name, LPWSTR out, int maxChars);
    BOOL QueryString(LPCWSTR name, std::u16string& out);
    BOOL SetDWORD(LPCWSTR name, DWORD value);
    // Stores the value through out only when it could be read; the type is not examined.
    BOOL QueryDWORD(LPCWSTR name, DWORD* out);
    // Removes the value; TRUE also when there was none.
    BOOL DeleteValue(LPCWSTR name);

    BOOL IsOpen() const { return m_bOpen; }

private:
    HKEY m_hKey = nullptr;
    BOOL m_bOpen = FALSE;
};

// Opens (creating it when missing) the key of the item under the suite key. Fails, without writing
// past its path buffer, for an item name too long for the 260-character path.
BOOL OpenItemKey(LPCWSTR item, CRegistryKey& key);

BOOL SetItemString(LPCWSTR item, LPCWSTR name, LPCWSTR text);
BOOL SetItemDWORD(LPCWSTR item, LPCWSTR name, DWORD value);
BOOL GetItemString(LPCWSTR item, LPCWSTR name, LPWSTR out, int maxChars);
BOOL GetItemString(LPCWSTR item, LPCWSTR name, std::u16string& out);
BOOL GetItemDWORD(LPCWSTR item, LPCWSTR name, DWORD* out);

// Writes the item's verdict ("RESULT"); test programs call it once, just before they end.
BOOL WriteResult(LPCWSTR item, TestResultCode code);
// Reads the item's verdict ("Result"); *code is changed only when it could be read.
BOOL ReadResult(LPCWSTR item, TestResultCode* code);
BOOL QueryResult(LPCWSTR item, TestResultCode* code);
// Removes the item's verdict, so that the next ReadResult sees only what a later run wrote. TRUE
// also when there was none.
BOOL DeleteResult(LPCWSTR item);
BOOL WriteRetCode(LPCWSTR item, DWORD code);
DWORD ReadLBMsg(LPCWSTR item);
// Deletes the item's key, or the whole suite key when item is null.
BOOL DeleteItemKey(LPCWSTR item);

// Cuts a path after its last backslash, in place, so a program path becomes its folder with the
// trailing backslash ("\Veta\VETA.EXE" gives "\Veta\"). The first character is never looked at:
// without a backslash further on, only it remains.
BOOL StripFileName(LPWSTR path);
