// The access-code gate before the configuration page: CPasswordDlg asks for the numeric access
// code on a keypad; a storage card holding the code in "VETAPASS.COD" lets the handheld through
// without typing. A wrong entry locks the gate for the rest of the run.
//
// The access code is a setting: the REG_DWORD "AccessCode" under HKEY_LOCAL_MACHINE
// "Software\Kambrel\VETA", 40725586 when it is absent, not a DWORD, 0 or 0xFFFFFFFF (those two are
// what an empty entry and an overflowing one read as, and 0xFFFFFFFF is the lock).
//
//     CPasswordDlg gate(page);
//     if (gate.DoModal(page) != IDOK) removeThePage();
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/ui.h"

inline constexpr int kPasswordDialogId = 134;
inline constexpr int IDC_KEY_1 = 1030;  // 1030 ... 1038: "1" ... "9"
inline constexpr int IDC_KEY_0 = 1039;
inline constexpr int IDC_PASSWORD = 1040;
inline constexpr int IDC_CLEAR_CODE = 1041;
inline constexpr int IDC_WRITE_CODE_FILE = 1043;

inline constexpr DWORD kDefaultAccessCode = 40725586;
inline constexpr const char16_t* kAccessCodeKey = u"Software\\Kambrel\\VETA";
inline constexpr const char16_t* kAccessCodeValue = u"AccessCode";
inline constexpr const char16_t* kAccessFileName = u"VETAPASS.COD";
inline constexpr DWORD kGateLocked = 0xFFFFFFFF;
// The code file is read no further than this.
inline constexpr std::size_t kAccessFileBytes = 36;

// 0 at start; the access code after a pass; kGateLocked after a wrong entry, for good.
extern DWORD g_dwGateState;

// The access code this handheld is set to.
DWORD ReadAccessCode();
// The number a code file's bytes hold (UTF-16LE, at most its first 18 characters, in the usual
// notations); none when they hold no number.
std::optional<DWORD> ParseAccessFile(std::span<const std::byte> bytes);
// The typed digits as the gate compares them: empty gives 0, too large gives 0xFFFFFFFF.
DWORD ParseTypedCode(std::u16string_view digits);
// The 22 bytes of the code file written for `code`: "0x%08X" and a NUL, UTF-16LE.
std::string AccessFileBytes(DWORD code);

// Whether the card's code file holds the access code.
BOOL AccessFileValid();
// Writes the code file (`path`, or the card's when null); TRUE when all 22 bytes went.
BOOL WriteAccessFile(const char16_t* path = nullptr);

class CPasswordDlg : public CDialog {
  public:
    explicit CPasswordDlg(HWND parent = nullptr);

    BOOL OnInitDialog() override;
    bool DoDataExchange(bool save) override;

    void OnDigitKey(char16_t digit);
    void OnClearCode();
    void CheckAccessCode();

    std::u16string m_strCode;      // the digits typed so far
    int m_bWriteCodeFile = FALSE;  // check box 1043
};
