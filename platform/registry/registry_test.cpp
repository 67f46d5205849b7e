/*
 * Tests the registry calls against a fresh SQLite hive per test: case-insensitive names, value
 * types, create/open/delete, enumeration order and buffer sizes, the 8-bit conversions, handle
 * validity, hive switching and damaged hives, and sharing between threads and processes. The
 * multi-process tests re-run this binary as helper processes; the static ChildRole object sends
 * such a copy into RunWriter or RunEndless before GoogleTest starts. The RegistryTest fixture
 * opens the hive in a temporary folder in SetUp, records each handle it opens, and closes them all
 * in TearDown.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// ---- helper processes -----------------------------------------------------------------------
// The test binary starts copies of itself to write one hive from several processes. A copy finds
// its role in ZELK_REGISTRY_TEST_ROLE and runs it before GoogleTest starts; it reaches the hive
// through PLATFORM_REGISTRY_HIVE alone, as the handheld's programs do.

std::u16string Num(const char16_t* prefix, long n) {
    // Joins a fixed prefix and a decimal number into one UTF-16 name; Num(u"P", 1) + Num(u"_", 3)
    // gives u"P1_3".
    return prefix + platform::AnsiToWide(std::to_string(n));
}

// "writer <tag> <count>": <count> times, write a value of its own into the shared key
// "Software\Shared" and increment the counter under its own key "Software\Proc<tag>".
int RunWriter(int tag, int count) {
    // Each failing step exits with its own code (10 to 14), so a parent that expects 0 can tell
    // which call failed.
    HKEY shared = nullptr;
    HKEY own = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &shared, nullptr) != 0)
        return 10;
    // Only this process writes under its own key, so the final Count shows whether every one of
    // its read-modify-write rounds reached the hive.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Num(u"Software\\Proc", tag).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &own, nullptr) != 0)
        return 11;
    for (int i = 0; i < count; ++i) {
        // The value encodes both tag and index, so the parent can tell values of the two writers
        // apart; tag 2, i 7 gives 200007.
        DWORD v = static_cast<DWORD>(tag * 100000 + i);
        std::u16string name = Num(u"P", tag) + Num(u"_", i);
        if (LONG r = RegSetValueExW(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v),
                                    4)) {
            std::fprintf(stderr, "writer %d: set %d failed: %d\n", tag, i, r);
            return 12;
        }
        // Starts at 0, so on the first round, when Count does not exist yet and the query gives
        // ERROR_FILE_NOT_FOUND, the counter becomes 1.
        DWORD counter = 0;
        DWORD size = 4;
        LONG r = RegQueryValueExW(own, u"Count", nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(&counter), &size);
        // Any error other than a missing Count (a timeout or a lock the other writer held too
        // long) ends the writer with 13.
        if (r != 0 && r != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return 13;
        ++counter;
        if (RegSetValueExW(own, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&counter), 4) != 0)
            return 14;
    }
    RegCloseKey(shared);
    RegCloseKey(own);
    return 0;
}

// "endless <fd>": writes D0, D1, ... and reports each number on <fd> once its write returned,
// until it is killed.
int RunEndless(int fd) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Durable", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != 0)
        return 20;
    // Loops until the parent kills it; the only way out is a failing registry write or pipe write.
    for (std::uint32_t i = 0;; ++i) {
        // Lengths cycle through 64 to 127 bytes, every byte the low 8 bits of i; i = 300 gives 108
        // bytes of 44. The parent checks exactly this pattern after the kill.
        std::vector<BYTE> data(64 + i % 64, static_cast<BYTE>(i));
        if (RegSetValueExW(key, Num(u"D", i).c_str(), 0, REG_BINARY, data.data(),
                           static_cast<DWORD>(data.size())) != 0)
            return 21;
        // The number goes on the pipe only after RegSetValueExW returned, so each reported value
        // must already be on disk.
        if (write(fd, &i, sizeof i) != sizeof i) return 22;
    }
}

// A global, so its constructor runs during static initialization, before main and GoogleTest;
// without the role variable it returns and the normal tests run.
struct ChildRole {
    ChildRole() {
        const char* role = std::getenv("ZELK_REGISTRY_TEST_ROLE");
        if (!role) return;
        int a = 0;
        int b = 0;
        // _exit ends the copy at once with the role's result, without running static destructors
        // or any tests.
        if (std::sscanf(role, "writer %d %d", &a, &b) == 2) _exit(RunWriter(a, b));
        if (std::sscanf(role, "endless %d", &a) == 1) _exit(RunEndless(a));
        // An unrecognized role exits with 99, which fails the parent's wait for 0.
        _exit(99);
    }
} g_childRole;

// Starts this same executable again, located through /proc/self/exe, as a new program image, so
// each child opens its own SQLite connection instead of inheriting one; the hive path and the role
// reach it only through the environment.
std::unique_ptr<platform::testing::ChildProcess> SpawnSelf(const std::string& hive,
                                                           const std::string& role) {
    platform::testing::ChildProcess::Options options;
    options.env = {{"PLATFORM_REGISTRY_HIVE", hive}, {"ZELK_REGISTRY_TEST_ROLE", role}};
    options.collectOutput = false;
    return std::make_unique<platform::testing::ChildProcess>(
        std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()}, options);
}

// The exit code of a child, waited for up to a minute.
int WaitExit(platform::testing::ChildProcess& child) {
    // The 60 is the wait limit in seconds.
    return child.Wait(60).exitCode;
}

// ---- fixture ---------------------------------------------------------------------------------

class RegistryTest : public ::testing::Test {
  protected:
    // A fresh hive file in the test's own temporary folder, so each test starts with an empty
    // registry.
    void SetUp() override {
        hive_ = (dir_ / "hive.db").string();
        ASSERT_TRUE(platform::registry::UseHive(hive_));
    }
    void TearDown() override {
        // Return codes are ignored, as some recorded handles have become invalid by then (another
        // hive in use, or a deleted key).
        for (HKEY k : opened_) RegCloseKey(k);
    }

    // Records the handle even when the create failed and left it null; closing null at TearDown
    // only returns ERROR_INVALID_HANDLE.
    HKEY Create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
            0);
        opened_.push_back(key);
        return key;
    }
    HKEY Open(HKEY root, const char16_t* path) {
        HKEY key = nullptr;
        // Failed opens are not recorded and return null, which the tests compare against to check
        // that a key is missing.
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) == 0) opened_.push_back(key);
        return key;
    }
    static LONG SetDword(HKEY key, const char16_t* name, DWORD v) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // Returns the value read; on failure it returns the initial 0xDEADBEEF, so callers that care
    // about failure pass result and check it.
    static DWORD GetDword(HKEY key, const char16_t* name, LONG* result = nullptr) {
        DWORD v = 0xDEADBEEF;
        DWORD size = 4;
        DWORD type = 0;
        LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        if (result) *result = r;
        // Type and size are checked only on success, so tests that expect an error can still call
        // it.
        if (r == 0) {
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(size, 4u);
        }
        return v;
    }

    // Declared before the members that use it, so the folder exists when SetUp builds hive_ from
    // it.
    platform::testing::TempFolder dir_{"regtest"};
    std::string hive_;
    std::vector<HKEY> opened_;
};

// Lays out UTF-16 text as the bytes the registry stores, low byte first: u"x\0" becomes {0x78, 0,
// 0, 0}.
std::vector<BYTE> Bytes(std::u16string_view s) {
    std::vector<BYTE> out;
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// ---- names, types, values --------------------------------------------------------------------

struct NameCase {
    // Each case writes under keyWritten and valueWritten, then reads back with the other spellings
    // keyRead and valueRead.
    const char16_t* keyWritten;
    const char16_t* keyRead;
    const char16_t* valueWritten;  // null: the default value
    const char16_t* valueRead;
    DWORD type;
    std::vector<BYTE> data;
};

// The cases include a type number without a constant (11), a zero-length value, a REG_MULTI_SZ,
// non-ASCII names, and the default value named by null on one side and by an empty string on the
// other.
TEST_F(RegistryTest, NamesIgnoreCaseAndValuesKeepTheirType) {
    const std::vector<NameCase> cases = {
        {u"Software\\Kambrel\\VETA\\Button",
         u"SOFTWARE\\kambrel\\veta\\BUTTON",
         u"RESULT",
         u"Result",
         REG_DWORD,
         {0x00, 0x00, 0x06, 0x80}},
        {u"Software\\Kambrel\\VETA\\Os Version",
         u"Software\\Kambrel\\VETA\\OS Version",
         u"result",
         u"RESULT",
         REG_DWORD,
         {1, 2, 3, 4}},
        {u"Software\\Kambrel\\VETA\\Main", u"software\\KAMBREL\\Veta\\main", u"WorkDirectory",
         u"workdirectory", REG_SZ, Bytes(std::u16string(u"\\VETA\0", 6))},
        {u"Drivers\\BuiltIn\\PCMCIA", u"DRIVERS\\builtin\\pcmcia", u"nCF_CD", u"NCF_cd", REG_BINARY,
         std::vector<BYTE>(92, 0xA5)},
        {u"Caf\u00E9", u"CAF\u00C9", u"\u00E4\u00F6\u00FC", u"\u00C4\u00D6\u00DC", REG_BINARY, {9}},
        {u"Defaults", u"DEFAULTS", nullptr, u"", REG_SZ, Bytes(std::u16string(u"x\0", 2))},
        {u"Defaults2", u"defaults2", u"", nullptr, REG_DWORD, {7, 0, 0, 0}},
        {u"Odd\\Types", u"odd\\types", u"Quad", u"QUAD", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Odd\\Types", u"odd\\types", u"Empty", u"EMPTY", REG_BINARY, {}},
        {u"Odd\\Types", u"odd\\types", u"Multi", u"multi", REG_MULTI_SZ,
         Bytes(std::u16string(u"a\0b\0\0", 5))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.keyWritten));
        HKEY w = Create(HKEY_CURRENT_USER, c.keyWritten);
        ASSERT_EQ(RegSetValueExW(w, c.valueWritten, 0, c.type, c.data.data(),
                                 static_cast<DWORD>(c.data.size())),
                  0);
        HKEY r = Open(HKEY_CURRENT_USER, c.keyRead);
        ASSERT_NE(r, nullptr);
        DWORD type = 0;
        // 200 bytes is more than the largest case (92), and the 0xCC fill shows when fewer bytes
        // come back than the size claims.
        std::vector<BYTE> buf(200, 0xCC);
        DWORD size = static_cast<DWORD>(buf.size());
        ASSERT_EQ(RegQueryValueExW(r, c.valueRead, nullptr, &type, buf.data(), &size), 0);
        EXPECT_EQ(type, c.type);
        // The size must be exactly the written size, including 0 for the empty value.
        ASSERT_EQ(size, c.data.size());
        EXPECT_EQ(std::vector<BYTE>(buf.begin(), buf.begin() + size), c.data);
    }
}

TEST_F(RegistryTest, RewriteUnderOtherCaseIsOneValueWithNewTypeAndFirstSpelling) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Video Play");
    ASSERT_EQ(SetDword(key, u"RESULT", 0x80060000), 0);
    const BYTE text[] = {'o', 0, 'k', 0, 0, 0};
    // Same name in other case: replaces the DWORD rather than adding a second value.
    ASSERT_EQ(RegSetValueExW(key, u"Result", 0, REG_SZ, text, sizeof text), 0);

    WCHAR name[32];
    DWORD nameLen = 32;
    DWORD type = 0;
    BYTE data[16];
    DWORD size = sizeof data;
    // Enumeration shows the spelling of the first write, "RESULT", but the type and size of the
    // second write.
    ASSERT_EQ(RegEnumValueW(key, 0, name, &nameLen, nullptr, &type, data, &size), 0);
    EXPECT_EQ(std::u16string(name, nameLen), u"RESULT");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    // nameLen is both input and output, so it is reset to the buffer size before each call.
    nameLen = 32;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameLen, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryTest, RootsAreSeparateTrees) {
    HKEY user = Create(HKEY_CURRENT_USER, u"Same\\Path");
    ASSERT_EQ(SetDword(user, u"V", 1), 0);
    HKEY machine = nullptr;
    // A path under HKEY_CURRENT_USER does not exist under HKEY_LOCAL_MACHINE, and a failed open
    // leaves the result null.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Same\\Path", 0, 0, &machine),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(machine, nullptr);
    // Creating the same path under the other root gives an empty key that does not show the user's
    // value V.
    HKEY machine2 = Create(HKEY_LOCAL_MACHINE, u"Same\\Path");
    LONG r = 0;
    GetDword(machine2, u"V", &r);
    EXPECT_EQ(r, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// ---- create, open, delete ----------------------------------------------------------------------

TEST_F(RegistryTest, CreateMakesEveryMissingKeyAndReportsNewOrExisting) {
    // One call creates the whole missing chain; the disposition refers to the last element.
    DWORD disposition = 0;
    HKEY main = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Main", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    for (const char16_t* p : {u"Software", u"Software\\Kambrel", u"Software\\Kambrel\\VETA"})
        EXPECT_NE(Open(HKEY_CURRENT_USER, p), nullptr) << platform::WideToUtf8(p);

    disposition = 0;
    // Other case and a trailing "\" still name the same key, so nothing is created and both
    // handles see the same values.
    HKEY again = Create(HKEY_CURRENT_USER, u"SOFTWARE\\kambrel\\veta\\MAIN\\", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(SetDword(main, u"Shared", 42), 0);
    EXPECT_EQ(GetDword(again, u"shared"), 42u);

    disposition = 0;
    Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Main\\Sub", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    // A path relative to an open key, and the key itself through an empty path.
    HKEY sub = Create(main, u"Sub", &disposition);
    // Sub was created through the full path just before, so creating it relative to main only
    // opens it.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // An empty path returns a new handle to main itself.
    HKEY self = Create(main, u"", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(GetDword(self, u"Shared"), 42u);
    ASSERT_EQ(SetDword(sub, u"Deep", 7), 0);
    EXPECT_EQ(GetDword(Open(HKEY_CURRENT_USER, u"software\\kambrel\\veta\\main\\sub"), u"DEEP"),
              7u);
}

TEST_F(RegistryTest, OpenOfMissingKeyFailsAndCreatesNothing) {
    // Non-null beforehand, so the check below shows that a failed open writes null into the
    // result.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\PCMCIA", 0, 0, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key, nullptr);
    // The failed open of a deeper path did not create its first element either.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Drivers"), nullptr);
    // A null result pointer is refused before any lookup.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"x", 0, 0, nullptr),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
}

// 256 characters is one over the element limit; the refusal must happen before "Good" is made,
// which the next open confirms.
TEST_F(RegistryTest, OverlongKeyNameIsRefusedAndLeavesNoHalfPath) {
    std::u16string path = u"Good\\" + std::u16string(256, u'k');
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr),
        static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Good"), nullptr);
    // Exactly 255 characters is accepted.
    std::u16string fits = u"Good\\" + std::u16string(255, u'k');
    EXPECT_NE(Create(HKEY_CURRENT_USER, fits.c_str()), nullptr);
}

// Button and everything below it go, while its parent VETA, its sibling LED and their values stay.
TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTreeOnly) {
    HKEY suite = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA");
    ASSERT_EQ(SetDword(suite, u"Top", 1), 0);
    HKEY button = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Button");
    ASSERT_EQ(SetDword(button, u"Result", 2), 0);
    HKEY deep = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Button\\A\\B");
    ASSERT_EQ(SetDword(deep, u"Deep", 3), 0);
    HKEY led = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\LED");
    ASSERT_EQ(SetDword(led, u"Result", 4), 0);

    // The subkey name is matched without regard to case, like any other path.
    ASSERT_EQ(RegDeleteKeyW(suite, u"BUTTON"), 0);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Button"), nullptr);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Button\\A\\B"), nullptr);
    EXPECT_EQ(GetDword(led, u"Result"), 4u);
    EXPECT_EQ(GetDword(suite, u"Top"), 1u);

    // Handles of deleted keys report it; recreating the path does not revive them.
    LONG r = 0;
    GetDword(deep, u"Deep", &r);
    EXPECT_EQ(r, static_cast<LONG>(ERROR_KEY_DELETED));
    // The same path now names a new key; the handle of the old one stays refused for both read and
    // write.
    HKEY again = Create(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Button\\A\\B");
    EXPECT_EQ(SetDword(deep, u"Deep", 5), static_cast<LONG>(ERROR_KEY_DELETED));
    GetDword(again, u"Deep", &r);
    EXPECT_EQ(r, static_cast<LONG>(ERROR_FILE_NOT_FOUND));  // the old values are gone for good

    // The newest keys deleted and made again: the new keys must not take over the old handles.
    HKEY leaf = Create(HKEY_CURRENT_USER, u"Tmp\\Leaf");
    // The deleted keys were the most recently made ones, so any reuse of their identities by the
    // next creates would show up through the old handle leaf.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tmp"), 0);
    HKEY newLeaf = Create(HKEY_CURRENT_USER, u"Tmp\\Leaf");
    ASSERT_EQ(SetDword(newLeaf, u"New", 1), 0);
    GetDword(leaf, u"New", &r);
    EXPECT_EQ(r, static_cast<LONG>(ERROR_KEY_DELETED));

    EXPECT_EQ(RegDeleteKeyW(suite, u"NoSuch"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // An empty or null subKey is refused, so a handle cannot delete its own key, and the key with
    // Top stays.
    EXPECT_EQ(RegDeleteKeyW(suite, u""), static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegDeleteKeyW(suite, nullptr), static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetDword(suite, u"Top"), 1u);
}

TEST_F(RegistryTest, DeleteValue) {
    HKEY key = Create(HKEY_CURRENT_USER, u"K");
    ASSERT_EQ(SetDword(key, u"Gone", 1), 0);
    ASSERT_EQ(SetDword(key, u"Kept", 2), 0);
    // Deletion matches the name without regard to case; the second delete then finds nothing.
    EXPECT_EQ(RegDeleteValueW(key, u"GONE"), 0);
    EXPECT_EQ(RegDeleteValueW(key, u"Gone"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    LONG r = 0;
    GetDword(key, u"Gone", &r);
    EXPECT_EQ(r, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetDword(key, u"Kept"), 2u);
}

// ---- enumeration -----------------------------------------------------------------------------

TEST_F(RegistryTest, EnumerationIsByIndexInNameOrderIgnoringCase) {
    // The names are created in a mixed order and case so the sort, not the creation order, decides
    // the indices.
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn");
    for (const char16_t* name : {u"USB", u"ExtConnDrv", u"serial", u"IrDA", u"FlshDrv"})
        Create(parent, name);
    std::vector<std::u16string> seen;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD len = 64;
        BYTE lastWrite[8] = {};
        // lastWrite is an 8-byte buffer; the check below only requires that something other than
        // zero was written.
        LONG r = RegEnumKeyExW(parent, i, name, &len, nullptr, nullptr, nullptr, lastWrite);
        if (r == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(r, 0);
        EXPECT_EQ(len, wcslen16(name));
        EXPECT_NE(std::vector<BYTE>(lastWrite, lastWrite + 8), std::vector<BYTE>(8, 0));
        seen.emplace_back(name, len);
    }
    // "serial" sorts between "IrDA" and "USB" because case is ignored; a case-sensitive byte order
    // would put it last.
    EXPECT_EQ(seen,
              (std::vector<std::u16string>{u"ExtConnDrv", u"FlshDrv", u"IrDA", u"serial", u"USB"}));

    // Too small a buffer: ERROR_MORE_DATA and the length needed.
    WCHAR small[4];
    // Index 0 is "ExtConnDrv", 10 characters; a 4-character buffer gives ERROR_MORE_DATA and len
    // 10, the length without the NUL.
    DWORD len = 4;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, small, &len, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 10u);
    // 11 characters hold the 10 of the name plus its NUL, which the next check relies on when it
    // reads up to the NUL.
    len = 11;
    WCHAR exact[11];
    EXPECT_EQ(RegEnumKeyExW(parent, 0, exact, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(exact), u"ExtConnDrv");
}

// Each deletion shifts the remaining values down, so index 0 is always the next name in sort order
// until the key is empty.
TEST_F(RegistryTest, ValuesCanBeEmptiedByDeletingIndexZeroRepeatedly) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Serial");
    for (const char16_t* name : {u"Prefix", u"Dll", u"Index", u"Order", u"Irq"})
        ASSERT_EQ(SetDword(key, name, 1), 0);
    std::vector<std::u16string> deleted;
    // The guard bounds the loop at 10 rounds in case a delete leaves the value in place.
    for (int guard = 0; guard < 10; ++guard) {
        WCHAR name[256];
        DWORD len = 256;
        if (RegEnumValueW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != 0) break;
        deleted.emplace_back(name, len);
        // The name buffer is NUL-terminated by the enumeration, so it can be passed straight on as
        // the value name.
        ASSERT_EQ(RegDeleteValueW(key, name), 0);
    }
    EXPECT_EQ(deleted,
              (std::vector<std::u16string>{u"Dll", u"Index", u"Irq", u"Order", u"Prefix"}));
}

TEST_F(RegistryTest, EnumValueHandsOutDataLikeQuery) {
    HKEY key = Create(HKEY_CURRENT_USER, u"E");
    const BYTE blob[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, sizeof blob), 0);
    WCHAR name[16];
    DWORD len = 16;
    DWORD type = 0;
    BYTE data[4];
    DWORD size = sizeof data;
    // A 4-byte data buffer for a 6-byte value gives ERROR_MORE_DATA with size set to the 6 bytes
    // needed, as the query does.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, &type, data, &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 6u);
    len = 16;
    // With data null, size is only an output, so its input 0 does not matter.
    size = 0;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::u16string(name, len), u"Blob");
}

// ---- query sizes and errors ------------------------------------------------------------------

TEST_F(RegistryTest, QueryReportsSizesAndErrors) {
    // Eight characters including the NUL make 16 bytes.
    HKEY key = Create(HKEY_CURRENT_USER, u"Q");
    const std::vector<BYTE> text = Bytes(std::u16string(u"romname\0", 8));
    ASSERT_EQ(
        RegSetValueExW(key, u"romname", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())),
        0);

    DWORD type = 0;
    DWORD size = 0;
    // Null data asks for type and size only.
    EXPECT_EQ(RegQueryValueExW(key, u"ROMNAME", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(type, REG_SZ);

    // 10 bytes are too few for 16; the 0xCC fill shows that a failing query writes nothing into
    // the buffer.
    BYTE small[10];
    std::memset(small, 0xCC, sizeof small);
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, u"romname", nullptr, &type, small, &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(std::vector<BYTE>(small, small + 10), std::vector<BYTE>(10, 0xCC));

    BYTE exact[16];
    size = 16;
    EXPECT_EQ(RegQueryValueExW(key, u"romname", nullptr, &type, exact, &size), 0);
    EXPECT_EQ(std::vector<BYTE>(exact, exact + 16), text);

    size = 16;
    EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, exact, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Without a size pointer the call cannot tell the buffer length, so it is refused.
    EXPECT_EQ(RegQueryValueExW(key, u"romname", nullptr, &type, exact, nullptr),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    // Null data with a non-zero size is refused on writes.
    EXPECT_EQ(RegSetValueExW(key, u"bad", 0, REG_BINARY, nullptr, 4),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    // The default value is missing until written.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// ---- 8-bit calls ----------------------------------------------------------------------------

TEST_F(RegistryTest, AnsiCallsConvertNamesAndTextThroughTheCodePage) {
    // Names and REG_SZ text of the 8-bit calls below go through code page 1252.
    platform::SetAnsiCodePage(CP_1252);
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\M\xFCller", 0, nullptr, 0, 0, nullptr,
                              &key, &disposition),
              0);
    // Recorded by hand because the 8-bit create does not go through the fixture's Create.
    opened_.push_back(key);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The same key in wide form, other case.
    HKEY wide = Open(HKEY_CURRENT_USER, u"SOFTWARE\\M\u00DCLLER");
    // The 8-bit name converted through the code page matches the wide name, and case is ignored
    // for the non-ASCII letter too.
    ASSERT_NE(wide, nullptr);

    // A text written 8-bit is stored as UTF-16 with its NUL.
    const char cafe[] = "Caf\xE9";  // 5 bytes with the NUL
    // The literal is split because "\xDFe" would be read as one longer hex escape.
    ASSERT_EQ(RegSetValueExA(key,
                             "Gr\xF6\xDF"
                             "e",
                             0, REG_SZ, reinterpret_cast<const BYTE*>(cafe), sizeof cafe),
              0);
    DWORD type = 0;
    BYTE buf[32];
    DWORD size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(wide,
                               u"GR\u00D6\u00DF"
                               u"E",
                               nullptr, &type, buf, &size),
              0);
    EXPECT_EQ(type, REG_SZ);
    // Five 8-bit bytes with the NUL are stored as five UTF-16 characters, 10 bytes.
    EXPECT_EQ(std::vector<BYTE>(buf, buf + size), Bytes(std::u16string(u"Caf\u00E9\0", 5)));

    // A text written wide reads back 8-bit, sizes in bytes of the 8-bit form.
    const std::vector<BYTE> wideText = Bytes(std::u16string(u"\u00C5ngstr\u00F6m\0", 9));
    ASSERT_EQ(RegSetValueExW(wide, u"Unit", 0, REG_SZ, wideText.data(),
                             static_cast<DWORD>(wideText.size())),
              0);
    // 8-bit query of a wide text: the size is that of the converted form, 9 bytes for eight
    // characters and the NUL, not the 18 stored bytes.
    size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "UNIT", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 9u);
    char small[4];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "unit", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 9u);
    char ansi[16];
    size = sizeof ansi;
    ASSERT_EQ(RegQueryValueExA(key, "unit", nullptr, &type, reinterpret_cast<BYTE*>(ansi), &size),
              0);
    // The text comes back in the code page with its NUL.
    EXPECT_EQ(std::string(ansi, size), std::string("\xC5ngstr\xF6m\0", 9));

    // Binary data is never converted.
    const BYTE raw[] = {0xE9, 0x00, 0xFF};
    // The same bytes read back wide: REG_BINARY passes the data through unchanged.
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, sizeof raw), 0);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(wide, u"raw", nullptr, &type, buf, &size), 0);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + size), std::vector<BYTE>(raw, raw + 3));

    // Enumeration hands out 8-bit names.
    char name[16];
    // Values sort as the written first name, "Raw", "Unit", so index 0 is the first name in either
    // case.
    DWORD len = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &len, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(name, len),
              "Gr\xF6\xDF"
              "e");
    // Software has only the one subkey in this fresh hive, so index 0 is it, returned in the code
    // page.
    HKEY parent = Open(HKEY_CURRENT_USER, u"Software");
    len = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(name, len), "M\xFCller");

    EXPECT_EQ(RegDeleteValueA(key, "RAW"), 0);
    // Deletion by the 8-bit path also ignores case for the converted non-ASCII letter.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "software\\m\xDCller"), 0);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\M\u00FCller"), nullptr);
}

// ---- handles ---------------------------------------------------------------------------------

TEST_F(RegistryTest, ClosedOrUnknownHandlesAreRefusedEverywhere) {
    // Created directly, not through Create, so TearDown does not close it a second time.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"H", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              0);
    ASSERT_EQ(SetDword(key, u"V", 1), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    // A handle closed once is unknown afterwards, so closing it again fails.
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));

    const LONG invalid = static_cast<LONG>(ERROR_INVALID_HANDLE);
    // The closed handle, null, an arbitrary number and a value just past the predefined roots are
    // all refused by every call.
    for (HKEY bad : {key, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x12345),
                     reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005u))}) {
        HKEY out = nullptr;
        DWORD d = 0;
        DWORD size = 4;
        WCHAR name[8];
        DWORD len = 8;
        EXPECT_EQ(RegCreateKeyExW(bad, u"x", 0, nullptr, 0, 0, nullptr, &out, nullptr), invalid);
        EXPECT_EQ(RegOpenKeyExW(bad, u"x", 0, 0, &out), invalid);
        EXPECT_EQ(RegSetValueExW(bad, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), invalid);
        EXPECT_EQ(RegQueryValueExW(bad, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &size),
                  invalid);
        EXPECT_EQ(RegDeleteValueW(bad, u"V"), invalid);
        EXPECT_EQ(RegDeleteKeyW(bad, u"x"), invalid);
        EXPECT_EQ(RegEnumKeyExW(bad, 0, name, &len, nullptr, nullptr, nullptr, nullptr), invalid);
        EXPECT_EQ(RegEnumValueW(bad, 0, name, &len, nullptr, nullptr, nullptr, nullptr), invalid);
        // None of the failing creates or opens wrote a handle into out.
        EXPECT_EQ(out, nullptr);
    }
    // Closing a root does nothing; the root keeps working.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0);
    // The root still works after its close, and the key and value written through the closed
    // handle persist.
    EXPECT_EQ(GetDword(Open(HKEY_CURRENT_USER, u"H"), u"V"), 1u);
}

// UseHive invalidates every earlier handle, and switching back finds the data written before.
TEST_F(RegistryTest, HandlesOfAnotherHiveBecomeInvalidAndDataPersists) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Persist");
    ASSERT_EQ(SetDword(key, u"V", 77), 0);
    std::string other = (dir_ / "other.db").string();
    ASSERT_TRUE(platform::registry::UseHive(other));
    EXPECT_EQ(platform::registry::HivePath(), other);
    // The handle of the first hive is refused rather than reaching the other file.
    EXPECT_EQ(SetDword(key, u"V", 1), static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Persist"), nullptr);

    // Opening the first hive again reads its data back; names match in any case.
    ASSERT_TRUE(platform::registry::UseHive(hive_));
    EXPECT_EQ(GetDword(Open(HKEY_CURRENT_USER, u"persist"), u"v"), 77u);
}

TEST_F(RegistryTest, DamagedHiveIsRefusedWithAClearError) {
    std::string bad = (dir_ / "bad.db").string();
    {
        // 8192 bytes of text are not an SQLite database, so opening this file must fail.
        std::ofstream f(bad);
        f << std::string(8192, 'x');
    }
    // After the failed switch the process has no hive; the next test's SetUp opens one again.
    EXPECT_FALSE(platform::registry::UseHive(bad));
    EXPECT_EQ(platform::registry::HivePath(), "");
    HKEY key = nullptr;
    // Without a hive every call gives ERROR_BADKEY and returns no handle.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"x", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              static_cast<LONG>(ERROR_BADKEY));
    EXPECT_EQ(key, nullptr);
    // The file is left as it was.
    EXPECT_EQ(fs::file_size(bad), 8192u);
    // A file in a folder that does not exist cannot be created, so UseHive fails for it too.
    EXPECT_FALSE(platform::registry::UseHive((dir_ / "no-such-dir" / "h.db").string()));
}

// ---- concurrency and durability --------------------------------------------------------------

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheHive) {
    // Four threads, 100 values each, 400 values in all checked afterwards.
    constexpr int kThreads = 4;
    constexpr int kValues = 100;
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Each round opens and closes its own handle, so opening, writing and closing all run
        // concurrently across threads.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kValues; ++i) {
                HKEY key = nullptr;
                if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, nullptr, 0, 0,
                                    nullptr, &key, nullptr) != 0) {
                    ++failures[t];
                    continue;
                }
                DWORD v = static_cast<DWORD>(t * 1000 + i);
                std::u16string name = Num(u"T", t) + Num(u"_", i);
                if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4))
                    ++failures[t];
                if (RegCloseKey(key) != 0) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Threads");
    // Every value must be present with the number its thread wrote; t 3, i 5 gives 3005.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kValues; ++i)
            ASSERT_EQ(GetDword(key, (Num(u"T", t) + Num(u"_", i)).c_str()),
                      static_cast<DWORD>(t * 1000 + i));
}

// Two processes write at once: in the first round the hive file already exists, in the second the
// children create it themselves, racing to do so.
TEST_F(RegistryTest, TwoProcessesWriteOneHiveAtOnceWithoutLoss) {
    constexpr int kCount = 500;
    // Start from a hive the children find already made, and from one they make themselves.
    for (bool fresh : {false, true}) {
        // Names the round in any failure message.
        SCOPED_TRACE(fresh ? "fresh hive" : "existing hive");
        std::string hive = (dir_ / (fresh ? "fresh.db" : "shared.db")).string();
        // Opening the file here creates it before the children start.
        if (!fresh) {
            ASSERT_TRUE(platform::registry::UseHive(hive));
        }
        // Each child writes 500 values under the shared key and counts them under its own key.
        auto a = SpawnSelf(hive, "writer 1 " + std::to_string(kCount));
        auto b = SpawnSelf(hive, "writer 2 " + std::to_string(kCount));
        ASSERT_TRUE(a->Started());
        ASSERT_TRUE(b->Started());
        EXPECT_EQ(WaitExit(*a), 0);
        EXPECT_EQ(WaitExit(*b), 0);

        // The parent reads the hive only after both children exited, so everything they wrote has
        // returned.
        ASSERT_TRUE(platform::registry::UseHive(hive));
        HKEY shared = Open(HKEY_CURRENT_USER, u"Software\\Shared");
        ASSERT_NE(shared, nullptr);
        // Counts values that are missing or hold another number, from both writers.
        int missing = 0;
        for (int tag : {1, 2}) {
            for (int i = 0; i < kCount; ++i) {
                LONG r = 0;
                DWORD v = GetDword(shared, (Num(u"P", tag) + Num(u"_", i)).c_str(), &r);
                if (r != 0 || v != static_cast<DWORD>(tag * 100000 + i)) ++missing;
            }
            HKEY own = Open(HKEY_CURRENT_USER, Num(u"Software\\Proc", tag).c_str());
            // A Count below 500 means one of the writer's read-modify-write rounds was lost.
            EXPECT_EQ(GetDword(own, u"Count"), static_cast<DWORD>(kCount));
        }
        EXPECT_EQ(missing, 0);
        // These handles become invalid when the next round switches hives, so they are dropped
        // rather than kept for TearDown.
        opened_.clear();
    }
}

// Kills a writer in the middle of its work and checks that every write it had reported is in the
// hive, intact.
TEST_F(RegistryTest, WritesThatReturnedSurviveAKill) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child receives the write end's number through its role string.
    auto child = SpawnSelf(hive_, "endless " + std::to_string(fds[1]));
    ASSERT_TRUE(child->Started());
    // Without the parent's copy of the write end, read returns end of file once the child is gone
    // instead of blocking.
    close(fds[1]);
    std::uint32_t last = 0;
    bool any = false;
    // Reads until at least value 150 has been reported, or the pipe ends early.
    while (!any || last < 150) {
        std::uint32_t n = 0;
        ssize_t got = read(fds[0], &n, sizeof n);
        if (got != sizeof n) break;
        last = n;
        any = true;
    }
    // SIGKILL gives the child no chance to finish a write or release a lock.
    child->Kill();
    EXPECT_EQ(child->Wait(0).signal, SIGKILL);
    // Reports already in the pipe are writes that returned, too.
    for (std::uint32_t n = 0; read(fds[0], &n, sizeof n) == sizeof n;) last = n;
    // The last value read is the highest number the child had reported before it died.
    close(fds[0]);
    ASSERT_TRUE(any);

    // Reopens the hive so the parent sees the state the killed child left on disk.
    ASSERT_TRUE(platform::registry::UseHive(hive_));
    HKEY key = Open(HKEY_LOCAL_MACHINE, u"Durable");
    ASSERT_NE(key, nullptr);
    // Every value from D0 through the last reported one must exist with its exact length and byte
    // pattern.
    for (std::uint32_t i = 0; i <= last; ++i) {
        BYTE buf[128];
        DWORD size = sizeof buf;
        DWORD type = 0;
        ASSERT_EQ(RegQueryValueExW(key, Num(u"D", i).c_str(), nullptr, &type, buf, &size), 0)
            << "value " << i << " of " << last;
        // Lengths are 64 to 127 bytes, so the 128-byte buffer always fits.
        ASSERT_EQ(size, 64 + i % 64);
        ASSERT_EQ(std::vector<BYTE>(buf, buf + size),
                  std::vector<BYTE>(size, static_cast<BYTE>(i)));
    }
    // The hive stays writable after the kill.
    EXPECT_EQ(SetDword(key, u"After", 1), 0);
}

}  // namespace
