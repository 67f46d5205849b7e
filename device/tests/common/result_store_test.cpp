// The result store against a registry hive of its own.
#include "device/tests/common/result_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

namespace {

class ResultStoreTest : public ::testing::Test {
  protected:
    // Each test gets a fresh, empty hive in its own temporary folder; if the hive cannot be used,
    // the test stops before touching the registry.
    void SetUp() override { ASSERT_TRUE(platform::registry::UseHive(dir_ + "/hive.db")); }

    // The raw value as the registry holds it, read without the store.
    static bool RawValue(const std::u16string& keyPath, const char16_t* name, DWORD* type,
                         std::basic_string<BYTE>* data) {
        HKEY key = nullptr;
        // Reads the value directly through Win32, so the stored type and bytes are checked without
        // the store's own reading code.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, 0, &key) != ERROR_SUCCESS) {
            return false;
        }
        BYTE buffer[1024];
        DWORD size = sizeof(buffer);
        // On success, size comes back as the number of bytes stored; a value larger than the
        // 1024-byte buffer fails here and counts as unreadable.
        const LONG rc = RegQueryValueExW(key, name, nullptr, type, buffer, &size);
        // The key is closed before rc is checked, so no path leaves it open.
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return false;
        data->assign(buffer, size);
        return true;
    }
    static bool KeyExists(const std::u16string& keyPath) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, 0, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // temp_ must stay declared before dir_: members are built in declaration order, and dir_ reads
    // the folder's path from temp_.
    platform::testing::TempFolder temp_{"result-store"};
    const std::string dir_ = temp_.String();
};

TEST_F(ResultStoreTest, WriteResultStoresTheCodeAsALittleEndianDwordUnderTheItem) {
    // 0x80010001 is kButtonFail (bit 31, item 1, verdict 1), so the expected bytes are 01 00 01
    // 80.
    ASSERT_TRUE(WriteResult(u"Button", 0x80010001u));
    DWORD type = 0;
    std::basic_string<BYTE> data;
    ASSERT_TRUE(RawValue(u"Software\\Kambrel\\VETA\\Button", u"RESULT", &type, &data));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, (std::basic_string<BYTE>{0x01, 0x00, 0x01, 0x80}));
}

TEST_F(ResultStoreTest, ReadResultSeesTheWrittenCodeWhateverTheCaseOfKeyAndValue) {
    // The write uses "Os Version" and the value "RESULT", while the read uses "OS Version" and
    // "Result"; registry names are case-insensitive. The code starts at 7 so that a read that did
    // nothing would show.
    ASSERT_TRUE(WriteResult(u"Os Version", 0x80030000u));
    TestResultCode code = 7;
    ASSERT_TRUE(ReadResult(u"OS Version", &code));
    EXPECT_EQ(code, 0x80030000u);
}

TEST_F(ResultStoreTest, TheLastWriteWins) {
    ASSERT_TRUE(WriteResult(u"Video Play", 0x80060001u));
    ASSERT_TRUE(WriteResult(u"Video Play", 0x80060000u));
    TestResultCode code = 0;
    ASSERT_TRUE(ReadResult(u"Video Play", &code));
    EXPECT_EQ(code, 0x80060000u);
}

TEST_F(ResultStoreTest, DeleteResultRemovesOnlyTheVerdictAndAcceptsAnItemWithoutOne) {
    ASSERT_TRUE(WriteResult(u"Button", 0x80010000u));
    // A second value in the same key shows that DeleteResult removes only the verdict and leaves
    // the key and its other values.
    ASSERT_TRUE(SetItemDWORD(u"Button", u"RetCode", 5));
    ASSERT_TRUE(DeleteResult(u"Button"));
    TestResultCode code = 7;
    EXPECT_FALSE(ReadResult(u"Button", &code));
    EXPECT_EQ(code, 7u);
    DWORD kept = 0;
    EXPECT_TRUE(GetItemDWORD(u"Button", u"RetCode", &kept));
    EXPECT_EQ(kept, 5u);
    // Deleting a verdict that is already gone still reports TRUE.
    EXPECT_TRUE(DeleteResult(u"Button"));
}

TEST_F(ResultStoreTest, ReadingAMissingResultLeavesTheCodeAndAnEmptyKeyBehind) {
    TestResultCode code = 0x12345678u;
    EXPECT_FALSE(ReadResult(u"LED", &code));
    EXPECT_EQ(code, 0x12345678u);
    // Reading goes through OpenItemKey, which creates the key when it is missing, so even a failed
    // read leaves the item's key behind.
    EXPECT_TRUE(KeyExists(u"Software\\Kambrel\\VETA\\LED"));
}

TEST_F(ResultStoreTest, ItemNamesUpToTheBufferFitAndLongerOnesFailWithoutWriting) {
    // The prefix has 22 characters: 22 + 237 + terminator fill the 260-character buffer.
    const std::u16string fits(237, u'x');
    const std::u16string tooLong(238, u'y');
    // Any DWORD is stored as it is; 1 is not built by MakeTestResultCode.
    EXPECT_TRUE(WriteResult(fits.c_str(), 1));
    TestResultCode code = 0;
    EXPECT_TRUE(ReadResult(fits.c_str(), &code));
    EXPECT_EQ(code, 1u);
    EXPECT_FALSE(WriteResult(tooLong.c_str(), 2));
    // 22 + 238 characters leave no room for the terminator, so the write fails and no key of that
    // name, whole or cut, appears.
    EXPECT_FALSE(KeyExists(u"Software\\Kambrel\\VETA\\" + tooLong));
}

TEST_F(ResultStoreTest, StringsRoundTripWithTheirTerminator) {
    ASSERT_TRUE(SetItemString(u"Main", u"WorkDirectory", u"\\Veta\\"));
    DWORD type = 0;
    std::basic_string<BYTE> data;
    ASSERT_TRUE(RawValue(u"Software\\Kambrel\\VETA\\Main", u"WorkDirectory", &type, &data));
    EXPECT_EQ(type, REG_SZ);
    // Six UTF-16LE characters and the terminator.
    EXPECT_EQ(data, (std::basic_string<BYTE>{0x5C, 0, 0x56, 0, 0x65, 0, 0x74, 0, 0x61, 0, 0x5C, 0,
                                             0, 0}));
    std::u16string text;
    // The value name is read back in lower case, which still matches.
    ASSERT_TRUE(GetItemString(u"Main", u"workdirectory", text));
    EXPECT_EQ(text, u"\\Veta\\");
}

TEST_F(ResultStoreTest, QueryStringCutsToTheCallersRoomAndAlwaysTerminates) {
    ASSERT_TRUE(SetItemString(u"Profdump", u"ModelName", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // The buffer is one character larger than the room given and is filled with '#', so any write
    // past maxChars, or a missing terminator, would show.
    WCHAR out[21];
    for (WCHAR& c : out) c = u'#';
    ASSERT_TRUE(GetItemString(u"Profdump", u"ModelName", out, 20));
    EXPECT_EQ(std::u16string(out), u"ABCDEFGHIJKLMNOPQRS");  // 19 characters and the terminator
    EXPECT_EQ(out[20], u'#');                                // nothing written past maxChars
}

TEST_F(ResultStoreTest, AStringValueOfMoreThan259CharactersCannotBeRead) {
    const std::u16string longest(259, u'a');
    const std::u16string tooLong(260, u'b');
    // 259 characters and a terminator just fit the 260-character room; 260 characters do not, and
    // the failed read leaves the caller's string as it was.
    ASSERT_TRUE(SetItemString(u"Main", u"A", longest.c_str()));
    ASSERT_TRUE(SetItemString(u"Main", u"B", tooLong.c_str()));
    std::u16string text = u"kept";
    EXPECT_TRUE(GetItemString(u"Main", u"A", text));
    EXPECT_EQ(text, longest);
    text = u"kept";
    EXPECT_FALSE(GetItemString(u"Main", u"B", text));
    EXPECT_EQ(text, u"kept");
}

TEST_F(ResultStoreTest, AStoredTextWithoutTerminatorStillEndsInTheCallersBuffer) {
    CRegistryKey key;
    // Opening through the store first makes sure the Main key exists before it is opened directly.
    ASSERT_TRUE(OpenItemKey(u"Main", key));
    const char16_t raw[3] = {u'a', u'b', u'c'};
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Main", 0, 0, &h),
              ERROR_SUCCESS);
    // Six bytes are three characters with no terminator; because out starts filled with '#', only
    // a terminator added by QueryString ends the text at "abc".
    ASSERT_EQ(RegSetValueExW(h, u"Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), 6),
              ERROR_SUCCESS);
    RegCloseKey(h);
    WCHAR out[10];
    for (WCHAR& c : out) c = u'#';
    ASSERT_TRUE(key.QueryString(u"Raw", out, 10));
    EXPECT_EQ(std::u16string(out), u"abc");
}

TEST_F(ResultStoreTest, DwordQueriesLeaveTheTargetAloneOnFailure) {
    DWORD value = 99;
    EXPECT_FALSE(GetItemDWORD(u"Profdump", u"ModelId", &value));
    EXPECT_EQ(value, 99u);
    ASSERT_TRUE(SetItemDWORD(u"Profdump", u"ModelId", 0x00C0FFEE));
    ASSERT_TRUE(GetItemDWORD(u"Profdump", u"modelid", &value));
    EXPECT_EQ(value, 0x00C0FFEEu);
    // ReadLBMsg gives 0 while "LBMsg" is missing, and the stored value once it has been written.
    EXPECT_EQ(ReadLBMsg(u"Profdump"), 0u);
    ASSERT_TRUE(SetItemDWORD(u"Profdump", u"LBMsg", 12));
    EXPECT_EQ(ReadLBMsg(u"Profdump"), 12u);
}

TEST_F(ResultStoreTest, QueryResultAndWriteRetCodeUseTheirOwnValues) {
    TestResultCode code = 0x12345678u;
    EXPECT_FALSE(QueryResult(u"Driver", &code));
    EXPECT_EQ(code, 0x12345678u);
    // 0x800A0001 is the driver item's fail code, MakeTestResultCode(10, true).
    ASSERT_TRUE(WriteResult(u"Driver", 0x800A0001u));
    ASSERT_TRUE(QueryResult(u"driver", &code));
    EXPECT_EQ(code, 0x800A0001u);

    ASSERT_TRUE(WriteRetCode(u"Driver", 0x0102ABCDu));
    DWORD type = 0;
    std::basic_string<BYTE> data;
    ASSERT_TRUE(RawValue(u"Software\\Kambrel\\VETA\\Driver", u"RetCode", &type, &data));
    EXPECT_EQ(type, REG_DWORD);
    // "RetCode" is a value of its own: 0x0102ABCD is stored little-endian, and the verdict that
    // follows is unchanged.
    EXPECT_EQ(data, (std::basic_string<BYTE>{0xCD, 0xAB, 0x02, 0x01}));
    ASSERT_TRUE(ReadResult(u"Driver", &code));
    EXPECT_EQ(code, 0x800A0001u);  // the verdict is not the second code
}

TEST_F(ResultStoreTest, CreateSaysWhetherTheKeyIsNew) {
    CRegistryKey key;
    BOOL created = FALSE;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\New", &created));
    EXPECT_TRUE(created);
    // The same object creates the key again, and created now reports that the key already existed.
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\New", &created));
    EXPECT_FALSE(created);
    CRegistryKey other;
    EXPECT_FALSE(other.Open(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Missing"));
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(ResultStoreTest, DeleteItemKeyRemovesOneItemOrTheWholeSuiteKey) {
    ASSERT_TRUE(WriteResult(u"Button", 1));
    ASSERT_TRUE(WriteResult(u"LED", 2));
    EXPECT_TRUE(DeleteItemKey(u"Button"));
    EXPECT_FALSE(KeyExists(u"Software\\Kambrel\\VETA\\Button"));
    EXPECT_TRUE(KeyExists(u"Software\\Kambrel\\VETA\\LED"));
    // A null item removes the whole suite key together with every item under it, but never its
    // parent key.
    EXPECT_TRUE(DeleteItemKey(nullptr));
    EXPECT_FALSE(KeyExists(u"Software\\Kambrel\\VETA"));
    EXPECT_TRUE(KeyExists(u"Software\\Kambrel"));
}

TEST(TestResultCodeTest, LayoutAndVerdict) {
    EXPECT_EQ(kButtonPass, 0x80010000u);
    EXPECT_EQ(kButtonFail, 0x80010001u);
    EXPECT_EQ(MakeTestResultCode(10, true), 0x800A0001u);
    EXPECT_TRUE(IsPassCode(0x80070000u));
    EXPECT_FALSE(IsPassCode(0x80070001u));
    // The low byte FD is nonzero, so the code fails even though every other bit is set.
    EXPECT_FALSE(IsPassCode(0xFFFFFFFDu));
    // Only the low byte decides: any nonzero one fails, even ones among them; the rest of the
    // code plays no part.
    for (TestResultCode fail : {0x80010002u, 0x800100FEu, 0x80010080u, 0x00000010u})
        EXPECT_FALSE(IsPassCode(fail)) << std::hex << fail;
    // A low byte of 0 passes whatever the higher bytes hold, even with bit 31 clear, as in 0.
    for (TestResultCode pass : {0x80010100u, 0x8001FF00u, 0xFFFFFF00u, 0u})
        EXPECT_TRUE(IsPassCode(pass)) << std::hex << pass;
}

TEST(StripFileNameTest, CutsAfterTheLastBackslashButNeverLooksAtTheFirstCharacter) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"\\Veta\\VETA.EXE", u"\\Veta\\"},
        {u"\\VETA.EXE", u"\\"},
        {u"a\\b", u"a\\"},
        {u"VETA.EXE", u"V"},
        {u"\\", u"\\"},
        {u"", u""},
        {u"\\Veta\\", u"\\Veta\\"},
    };
    for (const Case& c : cases) {
        std::u16string buffer = c.in;
        // The added 0 puts a terminator within the string's own writable characters; c_str() then
        // reads up to the first terminator, the one StripFileName leaves.
        buffer.push_back(0);
        EXPECT_TRUE(StripFileName(buffer.data()));
        EXPECT_EQ(std::u16string(buffer.c_str()), c.out);
    }
}

}  // namespace
