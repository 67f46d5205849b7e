// The access-code gate: the setting, the code file's read and written forms, and the keypad
// dialog answered by the headless operator on a fresh handheld.
#include "device/selfdiag/access_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/tests/common/result_store.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/ui/operator.h"

namespace {

// Widens each character into a little-endian two-byte unit with no terminator, the layout that
// ParseAccessFile reads.
std::string Utf16(std::string_view text) {
    std::string bytes;
    for (char c : text) bytes += {c, '\0'};
    return bytes;
}

std::span<const std::byte> Bytes(const std::string& s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

class AccessGateTest : public ::testing::Test {
  protected:
    // g_dwGateState is a process-wide global, so a lock left by one test would cancel the next
    // test's gates unless it is reset here. "\\Card\\" is the handheld's view of the Card folder
    // created under FsRoot.
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        std::filesystem::create_directories(Host("Card"));
        ASSERT_TRUE(SetItemString(u"Main", u"AutoRunDirectory", u"\\Card\\"));
        g_dwGateState = 0;
    }
    std::filesystem::path Host(const std::string& rel) { return hh_.State().FsRoot() / rel; }
    void SetCode(DWORD code) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAccessCodeKey, 0, nullptr, 0, 0, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // The bytes are stored least significant first, the order ReadAccessCode puts back
        // together.
        const BYTE data[4] = {BYTE(code), BYTE(code >> 8), BYTE(code >> 16), BYTE(code >> 24)};
        ASSERT_EQ(RegSetValueExW(key, kAccessCodeValue, 0, REG_DWORD, data, 4), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void CardFile(const std::string& bytes) {
        std::ofstream(Host("Card/VETAPASS.COD"), std::ios::binary | std::ios::trunc) << bytes;
    }
    // Runs the gate on a UI thread; `act` answers it while it waits for the operator.
    INT_PTR RunGate(const std::function<void(const ui::DialogView&)>& act) {
        // The dialog runs modally on its own UI thread while this thread plays the operator. With
        // no act, the gate must end on its own, through the card file or the lock, within 20
        // seconds; a timeout reads as -99.
        ui::UiThread thread([] {
            CPasswordDlg dlg;
            return dlg.DoModal();
        });
        if (act) {
            auto dlg = op_.WaitForDialogId(kPasswordDialogId);
            EXPECT_TRUE(dlg);
            if (dlg) act(*dlg);
        }
        const auto result = thread.Wait(std::chrono::seconds(20));
        return result ? *result : -99;
    }
    void TypeCode(const ui::DialogView& dlg, const std::string& digits) {
        // '0' is the tenth key, and '1' to '9' map from IDC_KEY_1 onward, so "40" presses
        // IDC_KEY_1 + 3 and then IDC_KEY_0.
        for (char d : digits)
            ASSERT_TRUE(op_.Press(dlg.hwnd, d == '0' ? IDC_KEY_0 : IDC_KEY_1 + (d - '1')));
    }

    ui::Operator op_;
    emulator::testing::TempHandheld hh_;
};

TEST_F(AccessGateTest, TheSettingGivesTheCodeAndRefusesEmptyAndLockValues) {
    EXPECT_EQ(ReadAccessCode(), 40725586u);  // absent
    const struct {
        DWORD stored, used;
    } cases[] = {{1234, 1234}, {0, 40725586}, {0xFFFFFFFF, 40725586}, {0xFFFFFFFE, 0xFFFFFFFE}};
    for (const auto& c : cases) {
        SetCode(c.stored);
        EXPECT_EQ(ReadAccessCode(), c.used) << c.stored;
    }
    // A value of another type is no code.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAccessCodeKey, 0, 0, &key), ERROR_SUCCESS);
    // This REG_SZ holds the digits of a usable code, yet the type check alone sends the read to
    // the default.
    const std::string text = Utf16("1234") + std::string(2, '\0');
    ASSERT_EQ(
        RegSetValueExW(key, kAccessCodeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadAccessCode(), 40725586u);
}

// Both 18-character cases fill all 36 bytes with no NUL, so the characters after them are never
// read. The one called decimal starts with zeros, so it parses as the octal 0233266122, the same
// number as the octal case.
TEST_F(AccessGateTest, CodeFilesAreReadInTheUsualNotationsWithinEighteenCharacters) {
    const struct {
        const char* name;
        std::string bytes;
        std::optional<DWORD> number;
    } cases[] = {
        {"written form", Utf16("0x026D6C52") + std::string(2, '\0'), 40725586},
        {"decimal", Utf16("40725586"), 40725586},
        {"lower-case hex", Utf16("0x26d6c52"), 40725586},
        {"octal", Utf16("0233266122"), 40725586},
        {"blanks first", Utf16("  40725586x"), 40725586},
        // 18 characters fill the 36 bytes without a NUL; what follows is never read.
        {"18 digits", Utf16("0x00000000026D6C52") + Utf16("99"), 40725586},
        {"18 decimal digits", Utf16("000000000233266122") + Utf16("7"), 40725586},
        {"another number", Utf16("12345678"), 12345678},
        {"empty", "", std::nullopt},
        {"no digits", Utf16("code"), std::nullopt},
        {"odd byte", std::string("4"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseAccessFile(Bytes(c.bytes)), c.number) << c.name;
}

TEST_F(AccessGateTest, TheWrittenFileIsTwentyTwoBytes) {
    const std::string expected(
        "0\0x\0"
        "0\0"
        "2\0"
        "6\0D\0"
        "6\0C\0"
        "5\0"
        "2\0\0\0",
        22);
    EXPECT_EQ(AccessFileBytes(40725586), expected);
    ASSERT_TRUE(WriteAccessFile());
    EXPECT_EQ(platform::testing::ReadWholeFile(Host("Card/VETAPASS.COD")), expected);
    EXPECT_TRUE(AccessFileValid());
    // Another setting refuses the old file and writes its own.
    SetCode(0x1234);
    EXPECT_FALSE(AccessFileValid());
    ASSERT_TRUE(WriteAccessFile(u"\\Card\\other.cod"));
    EXPECT_EQ(platform::testing::ReadWholeFile(Host("Card/other.cod")),
              Utf16("0x00001234") + std::string(2, '\0'));
    // A card with room for 10 of the 22 bytes: the write fails and leaves no file cut short.
    const auto full = hh_.Dir() / "full";
    std::filesystem::create_directories(full);
    // The card has room for 10 bytes, fewer than the 22 to write, so the write reports failure and
    // the partial file is deleted.
    ASSERT_TRUE(hh_.State().SaveCards({{u"CF Card", full, "cf", false, 10}}));
    EXPECT_FALSE(WriteAccessFile(u"\\CF Card\\VETAPASS.COD"));
    EXPECT_FALSE(std::filesystem::exists(full / "VETAPASS.COD"));
    // No card folder known: no file.
    ASSERT_TRUE(SetItemString(u"Main", u"AutoRunDirectory", u""));
    EXPECT_FALSE(WriteAccessFile());
    EXPECT_FALSE(AccessFileValid());
}

TEST_F(AccessGateTest, TypedCodesCompareAsNumbers) {
    EXPECT_EQ(ParseTypedCode(u""), 0u);
    EXPECT_EQ(ParseTypedCode(u"0040725586"), 40725586u);
    // Eleven nines exceed 32 bits and read as 0xFFFFFFFF, the lock value. ReadAccessCode never
    // returns that value, so such an entry cannot match.
    EXPECT_EQ(ParseTypedCode(u"99999999999"), 0xFFFFFFFFu);
}

TEST_F(AccessGateTest, TheRightCodePassesAndWritesTheFileWhenAsked) {
    const INT_PTR result = RunGate([&](const ui::DialogView& dlg) {
        TypeCode(dlg, "0040725586");
        ASSERT_TRUE(op_.WaitControl(dlg.hwnd, IDC_PASSWORD,
                                    [](auto& c) { return c.text == u"0040725586"; }));
        ASSERT_TRUE(op_.Press(dlg.hwnd, IDC_WRITE_CODE_FILE));
        ASSERT_TRUE(op_.Press(dlg.hwnd, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(g_dwGateState, 40725586u);
    EXPECT_EQ(platform::testing::ReadWholeFile(Host("Card/VETAPASS.COD")).size(), 22u);
    // The next gate passes by the file, without a prompt.
    EXPECT_EQ(RunGate(nullptr), IDOK);
}

// The typed code is compared with the handheld's setting: another code set, that code opens the
// gate (and writes its own file), the shipped one no longer does.
TEST_F(AccessGateTest, TheTypedCodeIsCheckedAgainstTheSetting) {
    SetCode(1234);
    EXPECT_EQ(RunGate([&](const ui::DialogView& dlg) {
                  TypeCode(dlg, "1234");
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDC_WRITE_CODE_FILE));
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDOK));
              }),
              IDOK);
    EXPECT_EQ(g_dwGateState, 1234u);
    // 1234 is 0x4D2, so the file carries the changed setting, padded to eight digits.
    EXPECT_EQ(platform::testing::ReadWholeFile(Host("Card/VETAPASS.COD")),
              Utf16("0x000004D2") + std::string(2, '\0'));
    // With the file removed the gate prompts again; the shipped default no longer matches the
    // setting of 1234, so the entry locks the gate.
    std::filesystem::remove(Host("Card/VETAPASS.COD"));
    EXPECT_EQ(RunGate([&](const ui::DialogView& dlg) {
                  TypeCode(dlg, "40725586");
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDOK));
              }),
              IDCANCEL);
    EXPECT_EQ(g_dwGateState, kGateLocked);
}

// Clear empties the code and shows the box as it was when a key was last pressed.
TEST_F(AccessGateTest, ClearEmptiesTheCodeAndTakesBackATickMadeSinceTheLastKey) {
    EXPECT_EQ(RunGate([&](const ui::DialogView& dlg) {
                  // The tick comes before any key, so Clear writes back the unread member and
                  // undoes it. Nothing ticks the box again, which is why no code file exists at
                  // the end.
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDC_WRITE_CODE_FILE));
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDC_CLEAR_CODE));
                  ASSERT_TRUE(op_.WaitControl(dlg.hwnd, IDC_WRITE_CODE_FILE,
                                              [](auto& c) { return !c.checked; }));
                  // Clear after "99" shows that earlier digits are discarded, so only "40725586"
                  // is compared.
                  TypeCode(dlg, "99");
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDC_CLEAR_CODE));
                  TypeCode(dlg, "40725586");
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDOK));
              }),
              IDOK);
    EXPECT_EQ(g_dwGateState, 40725586u);
    EXPECT_FALSE(std::filesystem::exists(Host("Card/VETAPASS.COD")));
}

TEST_F(AccessGateTest, AWrongEntryLocksTheGateForTheRunWhateverTheFile) {
    const INT_PTR result = RunGate([&](const ui::DialogView& dlg) {
        TypeCode(dlg, "1234");
        ASSERT_TRUE(op_.Press(dlg.hwnd, IDC_CLEAR_CODE));
        ASSERT_TRUE(
            op_.WaitControl(dlg.hwnd, IDC_PASSWORD, [](auto& c) { return c.text.empty(); }));
        ASSERT_TRUE(op_.Press(dlg.hwnd, IDOK));  // nothing typed: 0, wrong
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(g_dwGateState, kGateLocked);
    // A valid file for the default code is put on the card, but OnInitDialog checks the lock
    // first, so the gate cancels itself without reading the file.
    CardFile(AccessFileBytes(40725586));
    EXPECT_EQ(RunGate(nullptr), IDCANCEL);  // cancelled at once
    EXPECT_FALSE(std::filesystem::exists(Host("Card/other")));
}

TEST_F(AccessGateTest, CancelLeavesTheStateAndTheNextGatePromptsAgain) {
    EXPECT_EQ(
        RunGate([&](const ui::DialogView& dlg) { ASSERT_TRUE(op_.Press(dlg.hwnd, IDCANCEL)); }),
        IDCANCEL);
    // Cancel leaves g_dwGateState untouched, so the next gate prompts instead of cancelling
    // itself.
    EXPECT_EQ(g_dwGateState, 0u);
    EXPECT_EQ(RunGate([&](const ui::DialogView& dlg) {
                  TypeCode(dlg, "40725586");
                  ASSERT_TRUE(op_.Press(dlg.hwnd, IDOK));
              }),
              IDOK);
    EXPECT_FALSE(std::filesystem::exists(Host("Card/VETAPASS.COD")));  // not asked for
}

}  // namespace
