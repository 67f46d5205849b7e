// The WLAN card helpers: the bounded registry text, the card-detect value, the driver's MAC and
// the reverse look-up on a handheld state folder, and the radio tool started on a running handheld.
#include "device/tests/common/wlan_card.h"
#include "platform/ce/ce.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "emulator/testing/handheld_fixture.h"
#include "emulator/testing/temp_handheld.h"
#include "emulator/wlan_module.h"
#include "platform/ce/device_state.h"
#include "platform/ce/hosts.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"

namespace {

class WlanCardRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\T", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override { RegCloseKey(key_); }
    void Set(LPCWSTR name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }

    emulator::testing::TempHandheld hh_;
    HKEY key_ = nullptr;
};

TEST_F(WlanCardRegistry, ATextIsReadWithinItsBytesAndOfItsType) {
    const char16_t noTerminator[3] = {u'a', u'b', u'c'};
    Set(u"raw", REG_SZ, noTerminator, 6);
    const std::u16string x25(25, u'x');
    Set(u"full50", REG_SZ, x25.data(), 50);   // 50 bytes, no terminator: still inside 50
    Set(u"over50", REG_SZ, x25.c_str(), 52);  // with its terminator: 52 bytes
    const std::u16string x32(32, u'x');
    Set(u"full64", REG_SZ, x32.data(), 64);
    Set(u"over64", REG_SZ, x32.c_str(), 66);
    Set(u"inner", REG_SZ, u"ab\0cd", 12);  // ends at its first terminator
    const DWORD number = 0x0031;
    Set(u"number", REG_DWORD, &number, 4);

    const struct {
        const char16_t* name;
        DWORD bytes;
        std::optional<std::u16string> expected;
    } cases[] = {
        {u"raw", 50, u"abc"},          {u"full50", 50, x25},  {u"over50", 50, std::nullopt},
        {u"over50", 64, x25},          {u"full64", 64, x32},  {u"over64", 64, std::nullopt},
        {u"full64", 50, std::nullopt}, {u"inner", 50, u"ab"}, {u"number", 50, std::nullopt},
        {u"none", 50, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadRegistryText(key_, c.name, c.bytes), c.expected)
            << platform::WideToUtf8(c.name) << " in " << c.bytes;
    EXPECT_EQ(ReadRegistryText(nullptr, u"raw", 50), std::nullopt);
}

// The module in the CF slot, its address 00-11-22-AA-BB-CC.
class WlanCardDriver : public WlanCardRegistry {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WlanCardRegistry::SetUp());
        Module([](emulator::WlanSettings& s) { s.mac = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}; });
    }
    void Module(const std::function<void(emulator::WlanSettings&)>& change) {
        ASSERT_TRUE(emulator::WlanModule(hh_.Dir()).Update(change, nullptr));
    }
};

// The driver's MAC and the reverse look-up answer only what the module gives: never a text that is
// no address (nor 0.0.0.0, even when the network would name it), never an unpowered or silent
// module.
TEST_F(WlanCardDriver, TheMacQueryAndTheLinkCheckAnswerOnlyWhatTheModuleGives) {
    Module([](emulator::WlanSettings& s) {
        s.hosts[0x0A000005] = "pda";
        s.hosts[0] = "nobody";
    });
    EXPECT_EQ(QueryAdapterMac(), (std::array<BYTE, 6>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(CheckLinkByReverseLookup("10.0.0.5"));
    for (const char* text :
         {"10.0.0.6", "", "10.0.0", "10.0.0.5 ", "256.0.0.5", "pda", "0.0.0.0", "0"})
        EXPECT_FALSE(CheckLinkByReverseLookup(text)) << text;
    EXPECT_FALSE(CheckLinkByReverseLookup(nullptr));
    // The sockets are given back after each check: none is left started.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

    Module([](emulator::WlanSettings& s) { s.failures["SCP1"] = 1; });
    EXPECT_EQ(QueryAdapterMac(), std::nullopt);
    EXPECT_TRUE(QueryAdapterMac());  // one failure asked for, one spent
    Module([](emulator::WlanSettings& s) { s.link = false; });
    EXPECT_FALSE(CheckLinkByReverseLookup("10.0.0.5"));
    Module([](emulator::WlanSettings& s) { s.adapter = D4; });
    EXPECT_EQ(QueryAdapterMac(), std::nullopt);
}

TEST(WlanCardMacText, SixLowerCaseHexPairsJoinedByDashes) {
    EXPECT_EQ(MacText({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}), u"00-11-22-aa-bb-cc");
    EXPECT_EQ(MacText({0xFF, 0x0F, 0xF0, 0x01, 0x10, 0x9A}), u"ff-0f-f0-01-10-9a");
}

TEST_F(WlanCardRegistry, TheCardDetectValueIsZeroUnlessItReadsOtherwise) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCardDetectKey);
    EXPECT_EQ(ReadCardDetect(), 0u);  // no key
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCardDetectKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadCardDetect(), 0u);  // no value
    for (DWORD value : {1u, 0u, 7u}) {
        RegSetValueExW(k, u"nCF_CD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        EXPECT_EQ(ReadCardDetect(), value);
    }
    RegCloseKey(k);
}

// On a running handheld, with this test as one of its programs: each start of the radio tool
// switches the module's power, which the card-detect value follows.
TEST(WlanCardRadioTool, EachStartTogglesTheModule) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh.Start(false));
    ce::SetStateDir(hh.StateDir());
    ce::ResetForTesting();
    ASSERT_TRUE(
        platform::registry::UseHive(ce::DeviceState(hh.StateDir()).RegistryFile().string()));
    EXPECT_EQ(ReadCardDetect(), 0u);
    ASSERT_TRUE(StartRadioTool());
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return hh.Control().Command("wlan").find("module=off") != std::string::npos; }));
    EXPECT_TRUE(platform::testing::WaitReal([] { return ReadCardDetect() == 1; }));
    ASSERT_TRUE(StartRadioTool());
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return hh.Control().Command("wlan").find("switched=2") != std::string::npos; }));
    EXPECT_TRUE(platform::testing::WaitReal([] { return ReadCardDetect() == 0; }));
    ce::ResetForTesting();
}

}  // namespace
