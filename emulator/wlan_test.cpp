// The cradle's cable line, the power manager, a program's own module loading (LoadLibraryW,
// GetProcAddressW, FreeLibrary), the shell's Note_prj.dll and the WLAN module with its vendor
// library, on a running handheld, with this test as one of its programs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <fstream>

#include "emulator/testing/handheld_fixture.h"
#include "platform/ce/ce.h"
#include "platform/ce/hosts.h"
#include "platform/ce/library.h"
#include "platform/ce/power.h"
#include "platform/ce/device_state.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/testing/temp_folder.h"

namespace {

using emulator::testing::HandheldProcess;

// The address the cable line is read from with ce::Read32, and its bit 10 (0x400), which is clear
// while the cable is plugged.
constexpr DWORD kGplr0 = 0xACE00000;
constexpr DWORD kCableBit = 1u << 10;
// The adapter's power name, and the same name differing only in letter case, to show that the
// power manager matches without regard to case.
constexpr char16_t kAdapter[] = u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\WLAGS46B1";
constexpr char16_t kAdapterOtherCase[] = u"{98c5250d-c29a-4985-ae5f-afe5367e5006}\\WLAGS46b1";

// Each test starts its own handheld with a flash_size of 0x100000 and points this process's ce
// layer at that handheld's state folder. ResetForTesting runs in both SetUp and TearDown so
// nothing set by one test is seen by the next.
class WlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start(false));
        ce::SetStateDir(hh_.StateDir());
        ce::ResetForTesting();
    }
    // ZELK_PROGRAM_PATH is set only by the loader test; clearing it keeps it from reaching later
    // tests.
    void TearDown() override {
        ce::ResetForTesting();
        ::unsetenv("ZELK_PROGRAM_PATH");
    }
    // Sends one control line and returns the answer. Tests check success with rfind("ok", 0) == 0,
    // which holds only when the answer starts with "ok".
    std::string Ctl(const std::string& line) { return hh_.Control().Command(line); }

    HandheldProcess hh_;
};

TEST_F(WlanTest, TheCableLineIsLowWhilePluggedAndFollowsUnplugAndReplug) {
    DWORD level = 0;
    ASSERT_TRUE(ce::Read32(kGplr0, &level));
    // Plugged, the bit reads clear. Unplugged, the whole word is exactly 0x400, so unplugging
    // raised only this line. Replugged, the bit is clear again.
    EXPECT_EQ(level & kCableBit, 0u);
    ASSERT_TRUE(hh_.Control().Unplug());
    ASSERT_TRUE(ce::Read32(kGplr0, &level));
    EXPECT_EQ(level & kCableBit, kCableBit);
    // Other lines are not touched.
    EXPECT_EQ(level & ~kCableBit, 0u);
    ASSERT_TRUE(hh_.Control().Replug());
    ASSERT_TRUE(ce::Read32(kGplr0, &level));
    EXPECT_EQ(level & kCableBit, 0u);
}

TEST_F(WlanTest, ThePowerManagerKnowsTheAdapterByEitherCaseAndItIsOffWithoutTheModule) {
    CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
    ASSERT_EQ(GetDevicePower(kAdapter, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D0);
    // Setting D4 through the lower-case name and reading it back through the canonical one shows
    // that both names reach one device.
    ASSERT_EQ(SetDevicePower(kAdapterOtherCase, POWER_NAME, D4), ERROR_SUCCESS);
    ASSERT_EQ(GetDevicePower(kAdapter, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D4);
    // Back to D0, so the module check below starts from full power.
    ASSERT_EQ(SetDevicePower(kAdapter, POWER_NAME, D0), ERROR_SUCCESS);

    // The module unpowered: its adapter is D4 and cannot be switched.
    ASSERT_EQ(Ctl("wlan module off").rfind("ok", 0), 0u);
    ASSERT_EQ(GetDevicePower(kAdapterOtherCase, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D4);
    // With the module off, the adapter reads D4, and setting it is refused with
    // ERROR_DEVICE_NOT_CONNECTED instead of being taken.
    EXPECT_EQ(SetDevicePower(kAdapter, POWER_NAME, D0), ERROR_DEVICE_NOT_CONNECTED);
    // Powered again, the adapter comes up at full power.
    ASSERT_EQ(Ctl("wlan module on").rfind("ok", 0), 0u);
    ASSERT_EQ(GetDevicePower(kAdapter, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D0);

    // An unknown instance gives ERROR_FILE_NOT_FOUND; flags of 0, a null output and
    // PwrDeviceMaximum each give ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetDevicePower(u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\NOPE1", POWER_NAME, &state),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetDevicePower(kAdapter, 0, &state), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetDevicePower(kAdapter, POWER_NAME, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetDevicePower(kAdapter, POWER_NAME, PwrDeviceMaximum), ERROR_INVALID_PARAMETER);
}

// The older driver's name STARG1 under either power class is the same adapter; STARG1 under
// another class, or another instance, is no device.
TEST_F(WlanTest, ThePowerManagerKnowsTheAdapterAsStarg1UnderBothClasses) {
    constexpr char16_t kStarg[] = u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\STARG1";
    constexpr char16_t kStargFarEast[] = u"{6beab08a-8914-42FD-b33f-61968b9aab32}\\starg1";
    CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
    // A change made through STARG1 under the second class, written in mixed case, is seen under
    // the current name and under STARG1 of the first class. A change back through the current name
    // is seen through the second-class name.
    ASSERT_EQ(SetDevicePower(kStargFarEast, POWER_NAME, D4), ERROR_SUCCESS);
    ASSERT_EQ(GetDevicePower(kAdapter, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D4);
    ASSERT_EQ(GetDevicePower(kStarg, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D4);
    ASSERT_EQ(SetDevicePower(kAdapter, POWER_NAME, D0), ERROR_SUCCESS);
    ASSERT_EQ(GetDevicePower(kStargFarEast, POWER_NAME, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, D0);
    // Each name matches only part of a known one: the current driver under the second class,
    // STARG1 under an unknown class, another instance number, and a bare name with no class.
    for (const char16_t* other : {u"{6BEAB08A-8914-42fd-B33F-61968B9AAB32}\\WLAGS46B1",
                                  u"{11111111-8914-42fd-B33F-61968B9AAB32}\\STARG1",
                                  u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\STARG2",
                                  u"STARG1"})
        EXPECT_EQ(GetDevicePower(other, POWER_NAME, &state), ERROR_FILE_NOT_FOUND);
}

// Note_prj.dll's ordinals 7 and 8 list the cards of both slots, in the order they came in.
TEST_F(WlanTest, NotePrjListsTheCardsOfBothSlotsByOrdinal) {
    // The two temp folders are inserted below as the contents of the CF and SD cards.
    platform::testing::TempFolder cf{"zelk-cf"}, sd{"zelk-sd"};
    using First = HANDLE (*)(WIN32_FIND_DATAW*);
    using Next = BOOL (*)(HANDLE, WIN32_FIND_DATAW*);
    HMODULE note = LoadLibraryW(u"Note_prj.dll");
    ASSERT_NE(note, nullptr) << GetLastError();
    // Ordinal 7 starts a search over the card names and ordinal 8 continues it. Ordinal 9 is not
    // exported and sets ERROR_PROC_NOT_FOUND, and ordinal 0 gives null as well.
    auto first = reinterpret_cast<First>(GetProcAddressW(note, MAKEINTORDINAL(7)));
    auto next = reinterpret_cast<Next>(GetProcAddressW(note, MAKEINTORDINAL(8)));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(GetProcAddressW(note, MAKEINTORDINAL(9)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddressW(note, MAKEINTORDINAL(0)), nullptr);

    WIN32_FIND_DATAW data{};
    EXPECT_EQ(first(&data), INVALID_HANDLE_VALUE);  // both slots empty

    // SD goes in before CF, so the search lists "Storage Card" first and "CF Card" second, then
    // ends with ERROR_NO_MORE_FILES.
    ASSERT_EQ(Ctl("card insert sd " + sd.Path().string()).rfind("ok", 0), 0u);
    ASSERT_EQ(Ctl("card insert cf " + cf.Path().string()).rfind("ok", 0), 0u);
    HANDLE search = first(&data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"Storage Card");
    ASSERT_TRUE(next(search, &data));
    EXPECT_EQ(std::u16string(data.cFileName), u"CF Card");
    EXPECT_FALSE(next(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(search);
    EXPECT_TRUE(FreeLibrary(note));
    // One load takes one free: the second FreeLibrary finds no module and sets
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(note));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WlanTest, AProgramLoadsFromItsOwnFolderFirstThenFromWindows) {
    // The same file name goes into the program's folder and into \Windows from two different
    // agents, so WhoAmI tells which one was loaded. ZELK_PROGRAM_PATH makes \Prog the program's
    // own folder.
    ASSERT_TRUE(hh_.PutFile(TEST_AGENT_A, "Prog/Both.dll"));
    ASSERT_TRUE(hh_.PutFile(TEST_AGENT_B, "Windows/Both.dll"));
    ::setenv("ZELK_PROGRAM_PATH", "\\Prog\\Tool.exe", 1);
    using Tag = HRESULT (*)(DWORD, BYTE*, DWORD*, BYTE**, void*);
    // Calls the module's WhoAmI export, which hands back a buffer and its size; the tag is copied
    // out before the buffer goes to LocalFree. A module without the export gives "none".
    const auto tagOf = [](HMODULE m) {
        auto whoAmI = reinterpret_cast<Tag>(GetProcAddressW(m, u"WhoAmI"));
        if (!whoAmI) return std::string("none");
        DWORD size = 0;
        BYTE* out = nullptr;
        whoAmI(0, nullptr, &size, &out, nullptr);
        std::string tag(reinterpret_cast<char*>(out), size);
        LocalFree(out);
        return tag;
    };
    // Without an extension the name is a ".dll"; the second load is the same module.
    HMODULE own = LoadLibraryW(u"both");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(tagOf(own), "A");
    // Loading again with other letter case and with the extension returns the same handle, which
    // is why FreeLibrary succeeds twice below.
    EXPECT_EQ(LoadLibraryW(u"BOTH.DLL"), own);
    EXPECT_EQ(GetProcAddressW(own, u"LocalAlloc"), nullptr);  // what it imports is no export
    EXPECT_EQ(GetProcAddressW(own, u"NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(own));
    EXPECT_TRUE(FreeLibrary(own));

    // With the program's copy gone, the same name falls back to \Windows and loads agent B.
    // Loading it by full path returns that same module, so the two frees below are matched.
    std::filesystem::remove(hh_.HostFile("Prog/Both.dll"));
    HMODULE windows = LoadLibraryW(u"Both.dll");
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(tagOf(windows), "B");
    HMODULE byPath = LoadLibraryW(u"\\Windows\\Both.dll");
    EXPECT_EQ(byPath, windows);
    FreeLibrary(byPath);
    FreeLibrary(windows);

    // \Prog\Both.dll was removed above, and an explicit path is not searched elsewhere, so the
    // result is ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryW(u"\\Prog\\Both.dll"), nullptr);  // a path is only that file
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u"Missing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    {
        // A file that is no loadable module fails like a missing one, with ERROR_MOD_NOT_FOUND. An
        // empty name gives ERROR_INVALID_PARAMETER and a null module gives ERROR_INVALID_HANDLE.
        std::ofstream junk(hh_.HostFile("Windows/Junk.dll"));
        junk << "no module";
    }
    EXPECT_EQ(LoadLibraryW(u"Junk.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetProcAddressW(nullptr, u"WhoAmI"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The vendor library on the emulated module: what `ctl wlan` sets is what it answers.
TEST_F(WlanTest, TheVendorLibraryAnswersFromTheModule) {
    // The library's answers below are checked against these two settings, made through the control
    // line before the library is loaded.
    ASSERT_EQ(Ctl("wlan mac 00:11:22:AA:BB:CC").rfind("ok", 0), 0u);
    ASSERT_EQ(Ctl("wlan networks 3").rfind("ok", 0), 0u);
    HMODULE lib = LoadLibraryW(u"WAAGS46.DLL");
    ASSERT_NE(lib, nullptr) << GetLastError();
    using Plain = DWORD (*)();
    using Mac = DWORD (*)(BYTE*);
    using Scan = DWORD (*)(DWORD*);
    using Result = DWORD (*)(BYTE*, DWORD);
    auto connect = reinterpret_cast<Plain>(GetProcAddressW(lib, u"WLConnect"));
    auto disconnect = reinterpret_cast<Plain>(GetProcAddressW(lib, u"WLDisconnect"));
    auto mac = reinterpret_cast<Mac>(GetProcAddressW(lib, u"WLOwnMACAddressGet"));
    auto scan = reinterpret_cast<Scan>(GetProcAddressW(lib, u"WLScanNetworkGet"));
    auto result = reinterpret_cast<Result>(GetProcAddressW(lib, u"WLScanNetworkResultGet"));
    ASSERT_TRUE(connect && disconnect && mac && scan && result);
    EXPECT_EQ(GetProcAddressW(lib, u"WLLog"), nullptr);  // not one this library offers

    BYTE address[8] = {};
    DWORD count = 0;
    EXPECT_NE(mac(address), 0u);  // not connected yet
    ASSERT_EQ(connect(), 0u);
    ASSERT_EQ(mac(address), 0u);
    const BYTE expected[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(std::memcmp(address, expected, 6), 0);
    ASSERT_EQ(scan(&count), 0u);
    EXPECT_EQ(count, 3u);
    // A fresh 112-byte little-endian request for each call: the first word is 10 and the second is
    // 112, the buffer's own size.
    const auto request = [] {
        std::array<BYTE, 112> r{};
        le::Put32(r.data(), 10);
        le::Put32(r.data() + 4, 112);
        return r;
    };
    // Every index from 3 down to 1 is answered for the three networks set above; the unsigned loop
    // ends when i reaches 0.
    for (DWORD i = 3; i >= 1; --i) {
        auto r = request();
        EXPECT_EQ(result(r.data(), i), 0u) << i;
    }
    auto r = request();
    // Index 4 is past the three networks and index 0 comes before the first, so both fail.
    EXPECT_NE(result(r.data(), 4), 0u);
    EXPECT_NE(result(r.data(), 0), 0u);
    r[0] = 11;  // no request this library reads
    EXPECT_NE(result(r.data(), 1), 0u);

    // A failure asked for fails that many calls, then the function answers again.
    ASSERT_EQ(Ctl("wlan fail WLScanNetworkGet 2").rfind("ok", 0), 0u);
    // The two failed scans must leave 77 unchanged, and the third scan succeeds because the two
    // requested failures are used up.
    count = 77;
    EXPECT_NE(scan(&count), 0u);
    EXPECT_NE(scan(&count), 0u);
    EXPECT_EQ(count, 77u);  // a failed scan leaves the count alone
    EXPECT_EQ(scan(&count), 0u);
    ASSERT_EQ(Ctl("wlan networks 0").rfind("ok", 0), 0u);
    // With networks set to 0, a scan still succeeds and reports zero.
    EXPECT_EQ(scan(&count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(disconnect(), 0u);

    // The adapter off (or the module unpowered): nothing connects.
    ASSERT_EQ(SetDevicePower(kAdapter, POWER_NAME, D4), ERROR_SUCCESS);
    EXPECT_NE(connect(), 0u);
    ASSERT_EQ(Ctl("wlan module off").rfind("ok", 0), 0u);
    EXPECT_NE(connect(), 0u);
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST_F(WlanTest, TheDriverDeviceAnswersTheMacQueryWhileTheModuleIsPowered) {
    ASSERT_EQ(Ctl("wlan mac 0a0b0c0d0e0f").rfind("ok", 0), 0u);
    // Opens "SCP1:" for each query and sends a 16-byte input whose first little-endian word is the
    // OID. It counts as answered only when the call succeeds and returns exactly 6 bytes, the
    // MAC's length; otherwise *error holds GetLastError.
    const auto query = [](DWORD oid, BYTE* out, DWORD* error) {
        HANDLE h = CreateFileW(u"SCP1:", 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return false;
        }
        BYTE in[16] = {};
        le::Put32(in, oid);
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(h, 0x00120804, in, sizeof in, out, 128, &returned, nullptr);
        *error = ok ? 0 : GetLastError();
        CloseHandle(h);
        return ok == TRUE && returned == 6;
    };
    BYTE out[128] = {};
    DWORD error = 0;
    // With this OID, the six bytes come back in the order "wlan mac" gave them.
    ASSERT_TRUE(query(0x01010102, out, &error)) << error;
    const BYTE expected[6] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    EXPECT_FALSE(query(0x01010101, out, &error));  // another OID
    EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
    // One failure is requested: the next query fails with ERROR_GEN_FAILURE and the one after
    // succeeds again.
    ASSERT_EQ(Ctl("wlan fail SCP1 1").rfind("ok", 0), 0u);
    EXPECT_FALSE(query(0x01010102, out, &error));
    EXPECT_EQ(error, ERROR_GEN_FAILURE);
    EXPECT_TRUE(query(0x01010102, out, &error));
    // With the module off, the device itself cannot be opened, so the error comes from CreateFileW
    // as ERROR_FILE_NOT_FOUND. SCP2: does not open either.
    ASSERT_EQ(Ctl("wlan module off").rfind("ok", 0), 0u);
    EXPECT_FALSE(query(0x01010102, out, &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    HANDLE other = CreateFileW(u"SCP2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
}

TEST_F(WlanTest, HostLookUpsAnswerFromTheModulesNetworkOnly) {
    EXPECT_EQ(inet_addr("10.0.0.5"), 0x0500000Au);  // the bytes in order
    // Each string breaks a different rule: empty, three parts, a part above 255, a trailing dot,
    // an empty part, non-digits, a trailing blank, and a four-digit part.
    for (const char* bad : {"", "10.0.0", "10.0.0.256", "10.0.0.5.", "10..0.5", "a.b.c.d",
                            "10.0.0.5 ", "1000.0.0.5"})
        EXPECT_EQ(inet_addr(bad), INADDR_NONE) << bad;
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);

    const DWORD address = inet_addr("10.0.0.5");
    const char* bytes = reinterpret_cast<const char*>(&address);
    // Before WSAStartup the look-up refuses with WSANOTINITIALISED; after it, an address with no
    // host line gives WSAHOST_NOT_FOUND.
    EXPECT_EQ(gethostbyaddr(bytes, 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(gethostbyaddr(bytes, 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    ASSERT_EQ(Ctl("wlan host 10.0.0.5 gateway.zelk").rfind("ok", 0), 0u);
    // Once the host line exists, the address is found with its name and one 4-byte entry equal to
    // the bytes asked with, and the list ends with null.
    hostent* host = gethostbyaddr(bytes, 4, AF_INET);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->h_name, "gateway.zelk");
    EXPECT_EQ(host->h_length, 4);
    EXPECT_EQ(std::memcmp(host->h_addr_list[0], bytes, 4), 0);
    EXPECT_EQ(host->h_addr_list[1], nullptr);
    // A length other than 4, or a family other than AF_INET, finds nothing.
    EXPECT_EQ(gethostbyaddr(bytes, 16, AF_INET), nullptr);
    EXPECT_EQ(gethostbyaddr(bytes, 4, 23), nullptr);
    // No link, or no module: no network to ask.
    ASSERT_EQ(Ctl("wlan link off").rfind("ok", 0), 0u);
    EXPECT_EQ(gethostbyaddr(bytes, 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAENETDOWN);
    ASSERT_EQ(Ctl("wlan link on").rfind("ok", 0), 0u);
    ASSERT_NE(gethostbyaddr(bytes, 4, AF_INET), nullptr);
    ASSERT_EQ(Ctl("wlan module off").rfind("ok", 0), 0u);
    EXPECT_EQ(gethostbyaddr(bytes, 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAENETDOWN);
    // A machine name the host knows is never asked of the host.
    ASSERT_EQ(Ctl("wlan module on").rfind("ok", 0), 0u);
    const DWORD loopback = inet_addr("127.0.0.1");
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    WSACleanup();
}

TEST_F(WlanTest, WlanCommandsRefuseBadWordsAndStatusCountsTheSwitches) {
    struct Case {
        const char* line;
        const char* answer;  // the start of the answer
    };
    // Bad words for each subcommand, plus a bare `wlan` whose answer shows the defaults
    // WlanSettings starts with: MAC 00:02:2d:4a:5b:6c and two networks. Each answer is matched as
    // a prefix.
    const Case cases[] = {
        {"wlan mac 0011223344", "error wlan mac"},
        {"wlan mac 00112233445566", "error wlan mac"},
        {"wlan mac 00:11:22:33:44:gg", "error wlan mac"},
        {"wlan networks -1", "error wlan networks"},
        {"wlan networks many", "error wlan networks"},
        {"wlan fail WLNothing 1", "error wlan fail: no function WLNothing"},
        {"wlan fail WLConnect x", "error wlan fail"},
        {"wlan host 10.0.0 name", "error wlan host"},
        {"wlan module maybe", "error usage: wlan"},
        {"wlan link", "error usage: wlan"},
        {"wlan", "ok module=on adapter=D0 mac=00:02:2d:4a:5b:6c networks=2 link=on"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ctl(c.line).rfind(c.answer, 0), 0u) << c.line;
    // "wlan toggle", the line Wlanswitch sends, counts a switch each time, while "wlan module off"
    // changes wlan_power without counting, so two toggles leave wlanswitch=2.
    EXPECT_NE(Ctl("status").find(" wlanswitch=0 "), std::string::npos);
    ASSERT_EQ(Ctl("wlan toggle"), "ok wlan_power=0");
    ASSERT_EQ(Ctl("wlan toggle"), "ok wlan_power=1");
    ASSERT_EQ(Ctl("wlan module off"), "ok wlan_power=0");  // no switch of Wlanswitch's
    EXPECT_NE(Ctl("status").find(" wlanswitch=2 "), std::string::npos);
    // After module off, the adapter reports D4, as the power manager test also shows.
    EXPECT_NE(Ctl("wlan").find("module=off adapter=D4"), std::string::npos);
}

}  // namespace
