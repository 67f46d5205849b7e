/*
 * Decides whether the configuration page may open: CPasswordDlg compares a code typed on its
 * keypad with the REG_DWORD setting that ReadAccessCode returns, or passes at once when the card
 * folder's code file holds that same number. g_dwGateState carries the outcome across dialogs: the
 * code after a pass, or kGateLocked after a wrong entry, which makes every later gate cancel
 * itself before anyone can type. When its check box is ticked, a correct entry also writes the
 * 22-byte file that AccessFileValid later accepts, so later runs skip the keypad.
 */
#include "device/selfdiag/access_gate.h"

#include <mutex>

#include "device/selfdiag/number_text.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/registry/registry.h"
#include "platform/ui/graphics.h"
#include "platform/ui/resources.h"

DWORD g_dwGateState = 0;

namespace {

// call_once registers the template and its icon a single time, however many CPasswordDlg objects
// are built.
void RegisterPasswordResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        // 131 x 137 units, laid out for the handheld's screen font (8 x 15 pixels): each text
        // box holds its lines as they wrap at its own width. The keypad (1 to 5, then 6 to 9 and 0)
        // has the icon, OK and Cancel beside it.
        std::vector<ui::ControlTemplate> controls{
            ui::Static(-1, {4, 1, 125, 37},
                       u"The Configuration Setting is avaliable only for the Engineers and "
                       u"Administrators."),
            ui::Icon(-1, {70, 59, 20, 20}, u"#135"),
            ui::Static(-1, {4, 38, 125, 19}, u"You must enter password to enter Config page.")};
        for (int i = 0; i < 10; ++i) {
            // Passes 0 to 8 give IDC_KEY_1 onward, labelled "1" to "9", and the tenth gives
            // IDC_KEY_0 labelled "0". Each key sits at 4 + (i % 5) * 13 across, on row 58 or 71: i
            // = 7 gives x 30, y 71 and the label "8".
            const int id = i < 9 ? IDC_KEY_1 + i : IDC_KEY_0;
            const std::u16string label(1, i < 9 ? static_cast<char16_t>(u'1' + i) : u'0');
            const ui::DlgRect r{4 + (i % 5) * 13, i < 5 ? 58 : 71, 12, 12};
            controls.push_back(ui::Button(id, r, label));
        }
        controls.push_back(ui::DefButton(IDOK, {92, 58, 37, 12}, u"OK"));
        controls.push_back(ui::Button(IDCANCEL, {92, 71, 37, 12}, u"Cancel"));
        controls.push_back(ui::Button(IDC_CLEAR_CODE, {4, 85, 32, 12}, u"Clear"));
        controls.push_back(ui::Static(-1, {38, 87, 54, 9}, u"Password: "));
        controls.push_back(ui::Edit(IDC_PASSWORD, {92, 85, 37, 12}, ES_PASSWORD | WS_DISABLED));
        controls.push_back(
            ui::CheckBox(IDC_WRITE_CODE_FILE, {4, 98, 125, 38},
                         u"If entered Password is correct, create Password file on starage card."));
        ui::RegisterDialogTemplate(
            ui::DialogTemplate{kPasswordDialogId, u"Notice", {0, 0, 131, 137}, controls});
        ui::Image key{16, 16, std::vector<COLORREF>(256, RGB(240, 200, 0)), std::nullopt};
        ui::RegisterIconImage(135, key);
    });
}

// The folder is used as a prefix with the file name appended directly, so it must end in a
// separator (the tests use "\\Card\\"). A setting that cannot be read or is empty gives none.
std::optional<std::u16string> CardFolder() {
    std::u16string folder;
    if (!GetItemString(u"Main", u"AutoRunDirectory", folder) || folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace

DWORD ReadAccessCode() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAccessCodeKey, 0, 0, &key) != ERROR_SUCCESS)
        return kDefaultAccessCode;
    // Every failure on the way (no key, another type, another size) falls back to
    // kDefaultAccessCode instead of failing the gate.
    BYTE data[4] = {};
    DWORD type = 0, size = sizeof data;
    const LONG status = RegQueryValueExW(key, kAccessCodeValue, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data)
        return kDefaultAccessCode;
    const DWORD code =
        DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
    // An empty entry reads as 0 and an overflow as the lock: neither may open the gate.
    if (code == 0 || code == kGateLocked) return kDefaultAccessCode;
    return code;
}

std::optional<DWORD> ParseAccessFile(std::span<const std::byte> bytes) {
    // A terminated copy of at most the first 18 characters.
    std::u16string text;
    // The loop stops at 36 bytes, at a zero unit or at the last complete pair, so an odd trailing
    // byte is dropped: the single byte "4" yields no characters and so no number.
    for (std::size_t i = 0; i + 1 < bytes.size() && i < kAccessFileBytes; i += 2) {
        const char16_t c = static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                                 std::to_integer<unsigned>(bytes[i + 1]) << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    std::size_t end = 0;
    // With base 0, as the tests show, this reads decimal, "0x" hex and leading-zero octal after
    // leading blanks, and it stops at the first non-digit. end stays 0 when no digit was read.
    const DWORD value = ParseUnsigned(std::u16string_view(text), 0, &end);
    if (end == 0) return std::nullopt;
    return value;
}

DWORD ParseTypedCode(std::u16string_view digits) {
    return ParseUnsigned(digits, 10);
}

// After "0x" come eight hex digits, most significant first, each character followed by a zero
// byte, then a two-byte terminator: 10 characters make 20 bytes, 22 in all. 40725586 gives
// "0x026D6C52".
std::string AccessFileBytes(DWORD code) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(hex[(code >> shift) & 0xF]);
    std::string bytes;
    for (char c : text) bytes += {c, '\0'};
    bytes += {'\0', '\0'};
    return bytes;
}

BOOL AccessFileValid() {
    const auto folder = CardFolder();
    if (!folder) return FALSE;
    const std::u16string path = *folder + kAccessFileName;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    std::byte buffer[kAccessFileBytes] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    if (!read) return FALSE;
    const auto number = ParseAccessFile(std::span<const std::byte>(buffer, got));
    // The file is checked against the current setting, so a file written for an earlier code no
    // longer opens the gate.
    return number && *number == ReadAccessCode();
}

BOOL WriteAccessFile(const char16_t* path) {
    std::u16string target;
    if (path) {
        target = path;
    } else {
        const auto folder = CardFolder();
        if (!folder) return FALSE;
        target = *folder + kAccessFileName;
    }
    HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    const std::string bytes = AccessFileBytes(ReadAccessCode());
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    // A file cut short must not stay behind looking like a code file.
    if (!ok) DeleteFileW(target.c_str());
    return ok;
}

CPasswordDlg::CPasswordDlg(HWND /*parent*/) : CDialog(kPasswordDialogId) {
    RegisterPasswordResources();
    for (int i = 0; i < 9; ++i)
        MapCommand(IDC_KEY_1 + i, [this, i] { OnDigitKey(static_cast<char16_t>(u'1' + i)); });
    MapCommand(IDC_KEY_0, [this] { OnDigitKey(u'0'); });
    MapCommand(IDC_CLEAR_CODE, [this] { OnClearCode(); });
    MapCommand(IDOK, [this] { CheckAccessCode(); });
}

// Both directions cover the code and the check box: save reads the controls into the members, and
// load writes the members back to the controls.
bool CPasswordDlg::DoDataExchange(bool save) {
    if (save)
        m_strCode = GetDlgItemText(IDC_PASSWORD);
    else
        SetDlgItemText(IDC_PASSWORD, std::u16string_view(m_strCode));
    DdxCheck(save, IDC_WRITE_CODE_FILE, m_bWriteCodeFile);
    return true;
}

BOOL CPasswordDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (g_dwGateState == kGateLocked) {
        // Locked by a wrong entry this run: cancelled before anyone can type.
        PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(GetDlgItem(IDCANCEL)));
        return TRUE;
    }
    // A valid card file passes the gate before the dialog is used, and stores the code just as a
    // typed pass would.
    if (AccessFileValid()) {
        g_dwGateState = ReadAccessCode();
        EndDialog(IDOK);
    }
    return TRUE;
}

void CPasswordDlg::OnDigitKey(char16_t digit) {
    UpdateData(true);
    m_strCode.push_back(digit);
    UpdateData(false);
}

void CPasswordDlg::OnClearCode() {
    // Unlike a digit key, this does not read the controls first. Writing back therefore restores
    // the check box to its state at the last key or at load, so a tick made since then is undone.
    m_strCode.clear();
    UpdateData(false);
}

void CPasswordDlg::CheckAccessCode() {
    UpdateData(true);
    const DWORD code = ReadAccessCode();
    // The check compares numbers, not text: "0040725586" passes for 40725586. An empty entry
    // parses to 0, which ReadAccessCode never returns, so it always fails.
    if (ParseTypedCode(m_strCode) != code) {
        g_dwGateState = kGateLocked;
        EndDialog(IDCANCEL);
        return;
    }
    g_dwGateState = code;
    if (m_bWriteCodeFile) WriteAccessFile();
    EndDialog(IDOK);
}
