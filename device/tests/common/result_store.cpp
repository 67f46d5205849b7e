/*
 * Stores test items' results and settings in the registry under HKEY_CURRENT_USER. CRegistryKey
 * owns one open key at a time, and closes any previous key on Create or Open and in its
 * destructor. Each item helper builds the item's key path from kSuiteKeyPrefix, creates or opens
 * that key, and does one read, write or delete. The key then closes on return, so no handle
 * outlives a call.
 */
#include "device/tests/common/result_store.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"

namespace {

// The byte count includes the terminator, as REG_SZ needs: "ab" is 3 chars, so 6 bytes.
DWORD TextBytes(LPCWSTR text) { return static_cast<DWORD>((wcslen16(text) + 1) * sizeof(WCHAR)); }

}  // namespace

CRegistryKey::~CRegistryKey() {
    if (m_bOpen) Close();
}

BOOL CRegistryKey::Create(HKEY root, LPCWSTR subKey, BOOL* created) {
    if (m_bOpen) Close();
    DWORD disposition = 0;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) ==
        ERROR_SUCCESS) {
        m_hKey = key;
        m_bOpen = TRUE;
        // Tells a newly made key from an existing one; on failure *created is FALSE and the object
        // stays closed.
        if (created) *created = disposition == REG_CREATED_NEW_KEY ? TRUE : FALSE;
    } else if (created) {
        *created = FALSE;
    }
    return m_bOpen;
}

BOOL CRegistryKey::Open(HKEY root, LPCWSTR subKey) {
    if (m_bOpen) Close();
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, 0, &key) == ERROR_SUCCESS) {
        m_hKey = key;
        m_bOpen = TRUE;
    }
    return m_bOpen;
}

BOOL CRegistryKey::Close() {
    if (m_hKey) RegCloseKey(m_hKey);
    m_hKey = nullptr;
    m_bOpen = FALSE;
    // Close can be called on a closed key, and it always returns TRUE.
    return TRUE;
}

BOOL CRegistryKey::SetString(LPCWSTR name, LPCWSTR text) {
    if (!m_bOpen || !text) return FALSE;
    return RegSetValueExW(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          TextBytes(text)) == ERROR_SUCCESS;
}

BOOL CRegistryKey::QueryString(LPCWSTR name, LPWSTR out, int maxChars) {
    if (!m_bOpen || !out || maxChars <= 0) return FALSE;
    // A value larger than this buffer makes the query fail rather than be cut short.
    WCHAR buffer[kStoreStringChars] = {};
    DWORD size = sizeof(buffer);
    if (RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    // The value need not carry its terminator, nor be text at all: take what fits before the end
    // of what was stored and always end the caller's text.
    const std::size_t stored = std::min<std::size_t>(size / sizeof(WCHAR), kStoreStringChars);
    std::size_t length = 0;
    while (length < stored && buffer[length] != 0) ++length;
    // For example, a stored "abc" without terminator gives size 6, stored 3 and length 3; with
    // maxChars 3 the length drops to 2, and out becomes "ab" plus a terminator.
    length = std::min<std::size_t>(length, static_cast<std::size_t>(maxChars - 1));
    std::memcpy(out, buffer, length * sizeof(WCHAR));
    out[length] = 0;
    return TRUE;
}

BOOL CRegistryKey::QueryString(LPCWSTR name, std::u16string& out) {
    WCHAR buffer[kStoreStringChars];
    // When the inner call succeeds, it has always terminated buffer.
    if (!QueryString(name, buffer, kStoreStringChars)) return FALSE;
    out = buffer;
    return TRUE;
}

BOOL CRegistryKey::SetDWORD(LPCWSTR name, DWORD value) {
    if (!m_bOpen) return FALSE;
    // The value is written byte by byte, low byte first, which is the REG_DWORD order whatever the
    // host's byte order.
    BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                    static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return RegSetValueExW(m_hKey, name, 0, REG_DWORD, data, sizeof(data)) == ERROR_SUCCESS;
}

BOOL CRegistryKey::DeleteValue(LPCWSTR name) {
    if (!m_bOpen) return FALSE;
    const LONG status = RegDeleteValueW(m_hKey, name);
    // A missing value counts as already deleted.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

BOOL CRegistryKey::QueryDWORD(LPCWSTR name, DWORD* out) {
    if (!m_bOpen || !out) return FALSE;
    // The buffer is zeroed, so a shorter stored value fills only the low bytes: the two bytes
    // 0x34, 0x12 read as 0x1234. A value of more than four bytes makes the query fail.
    BYTE data[4] = {};
    DWORD size = sizeof(data);
    if (RegQueryValueExW(m_hKey, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
        return FALSE;
    }
    *out = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
           static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
    return TRUE;
}

BOOL OpenItemKey(LPCWSTR item, CRegistryKey& key) {
    if (!item) return FALSE;
    const std::size_t prefix = wcslen16(kSuiteKeyPrefix);
    const std::size_t name = wcslen16(item);
    // The path plus its terminator must fit kItemPathChars, or nothing is opened.
    if (prefix + name + 1 > static_cast<std::size_t>(kItemPathChars)) return FALSE;
    WCHAR path[kItemPathChars];
    std::memcpy(path, kSuiteKeyPrefix, prefix * sizeof(WCHAR));
    std::memcpy(path + prefix, item, name * sizeof(WCHAR));
    path[prefix + name] = 0;
    BOOL created = FALSE;
    // Create is used rather than Open, so even a read makes the item's key when it is missing.
    return key.Create(HKEY_CURRENT_USER, path, &created);
}

BOOL SetItemString(LPCWSTR item, LPCWSTR name, LPCWSTR text) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.SetString(name, text);
}

BOOL SetItemDWORD(LPCWSTR item, LPCWSTR name, DWORD value) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.SetDWORD(name, value);
}

BOOL GetItemString(LPCWSTR item, LPCWSTR name, LPWSTR out, int maxChars) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.QueryString(name, out, maxChars);
}

BOOL GetItemString(LPCWSTR item, LPCWSTR name, std::u16string& out) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.QueryString(name, out);
}

BOOL GetItemDWORD(LPCWSTR item, LPCWSTR name, DWORD* out) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.QueryDWORD(name, out);
}

BOOL DeleteResult(LPCWSTR item) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.DeleteValue(u"Result");
}

BOOL WriteResult(LPCWSTR item, TestResultCode code) {
    CRegistryKey key;
    return OpenItemKey(item, key) && key.SetDWORD(u"RESULT", code);
}

BOOL ReadResult(LPCWSTR item, TestResultCode* code) {
    CRegistryKey key;
    if (!OpenItemKey(item, key)) return FALSE;
    DWORD value = 0;
    const BOOL ok = key.QueryDWORD(u"Result", &value);
    key.Close();
    // code is written only on success, and it may be null.
    if (ok && code) *code = value;
    return ok;
}

BOOL QueryResult(LPCWSTR item, TestResultCode* code) {
    CRegistryKey key;
    DWORD value = 0;
    if (!OpenItemKey(item, key) || !key.QueryDWORD(u"Result", &value)) return FALSE;
    if (code) *code = value;
    return TRUE;
}

BOOL WriteRetCode(LPCWSTR item, DWORD code) { return SetItemDWORD(item, u"RetCode", code); }

DWORD ReadLBMsg(LPCWSTR item) {
    CRegistryKey key;
    DWORD value = 0;
    // The result is 0 both when 0 is stored and when the key or value cannot be read.
    if (!OpenItemKey(item, key) || !key.QueryDWORD(u"LBMsg", &value)) value = 0;
    key.Close();
    return value;
}

BOOL DeleteItemKey(LPCWSTR item) {
    std::u16string path = kSuiteKeyPrefix;
    if (item) {
        path += item;
    } else {
        path.pop_back();  // the suite key itself, without its final backslash
    }
    return RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
}

BOOL StripFileName(LPWSTR path) {
    if (!path) return FALSE;
    const std::size_t length = wcslen16(path);
    // An empty path is left as it is.
    if (length == 0) return TRUE;
    // Scans back as far as index 1 for the last backslash and cuts right after it: "\\dir\\a.exe"
    // becomes "\\dir\\". Index 0 is never tested, and with no backslash after it the text is cut
    // to its first char, so "\\a.exe" becomes "\\".
    for (std::size_t i = length - 1; i >= 1; --i) {
        if (path[i] == u'\\') {
            path[i + 1] = 0;
            return TRUE;
        }
    }
    path[1] = 0;
    return TRUE;
}
