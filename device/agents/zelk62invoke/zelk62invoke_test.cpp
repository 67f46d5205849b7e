// The agent loaded as the handheld loads it: a module in a process that carries the OS layer,
// answering from a device state folder of the test's own.
#include "device/agents/zelk62invoke/zelk62invoke.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/ce/ce.h"
#include "emulator/state_folder.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/testing/temp_folder.h"
#include "shared/device_records.h"

namespace fs = std::filesystem;

namespace {

using AgentExport = HRESULT (*)(DWORD, BYTE*, DWORD*, BYTE**, IRAPIStream*);

// Each test gets a fresh copy of the agent loaded with dlopen and its export looked up by its C
// name. TearDown unloads it and detaches the OS layer from the state folder, so no device state
// carries into the next test.
class Zelk62InvokeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW binds every symbol at load, so an OS-layer symbol the agent cannot find fails
        // here with dlerror's text, not at the first call.
        module_ = dlopen(ZELK62INVOKE_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        fn_ = reinterpret_cast<AgentExport>(dlsym(module_, "GetZELK62Info"));
        ASSERT_NE(fn_, nullptr);
    }
    void TearDown() override {
        if (module_) dlclose(module_);
        ce::SetStateDir({});
        ce::ResetForTesting();
    }

    // A handheld whose OS is up, with this profile.
    void Device(const emulator::Profile& p) {
        // The folder gets its profile and is booted before the OS layer is pointed at it. The
        // reset then drops anything the layer held from before.
        emulator::StateFolder s(dir_);
        std::string error;
        ASSERT_TRUE(s.SaveProfile(p, &error)) << error;
        ASSERT_TRUE(s.Ensure(&error)) << error;
        emulator::OsInfo os;
        ASSERT_TRUE(s.BootOs(&os, &error)) << error;
        ce::SetStateDir(dir_);
        ce::ResetForTesting();
    }

    static emulator::Profile TargetProfile() {
        emulator::Profile p;
        p.oemInfo = u"Vesk Zelk K62";
        p.romName = u"A06";
        p.platformId = 0x1020;
        p.flashSize = 0x100000;
        return p;
    }

    // temp_ is declared before dir_, so it is built first and dir_ can take its path.
    platform::testing::TempFolder temp_{"zelk62invoke_test"};
    const fs::path dir_ = temp_.Path();
    void* module_ = nullptr;
    AgentExport fn_ = nullptr;
};

TEST_F(Zelk62InvokeTest, AnswersTheThreeIdentifiersAsATargetInfo) {
    Device(TargetProfile());
    DWORD size = 0;
    BYTE* answer = nullptr;
    // A null input with size 0 gives the export nothing to release.
    EXPECT_EQ(fn_(0, nullptr, &size, &answer, nullptr), S_FALSE);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(size, 204u);
    ASSERT_EQ(LocalSize(answer), 204u);
    TargetInfo t = DecodeTargetInfo(std::span<const std::uint8_t, kTargetInfoSize>(answer, 204));
    EXPECT_EQ(platform::WideFromSlot(t.szOemInfo, 50), u"Vesk Zelk K62");
    EXPECT_EQ(platform::WideFromSlot(t.szRomName, 40), u"A06");
    EXPECT_EQ(t.dwPlatformId, 0x1020u);
    // Reads the raw bytes as well as the decoder, so the layout itself is checked: the identifier
    // is the last four of the 204 bytes, little-endian.
    EXPECT_EQ(le::Get32(answer + 200), 0x1020u);
    for (int i = 180; i < 200; ++i) EXPECT_EQ(answer[i], 0) << i;
    // The answer is the caller's LocalAlloc block, and LocalFree returns null once it is released.
    EXPECT_EQ(LocalFree(answer), nullptr);
}

TEST_F(Zelk62InvokeTest, RequestsThatFailLeaveTheirFieldsZero) {
    emulator::Profile p = TargetProfile();
    p.failIoctls = {"0x01010004"};  // every form of the device-information request
    Device(p);
    DWORD size = 0;
    BYTE* answer = nullptr;
    EXPECT_EQ(fn_(0, nullptr, &size, &answer, nullptr), S_FALSE);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(size, 204u);
    // Every byte is zero because a failed request zeroes its buffer and the record starts
    // value-initialised.
    for (int i = 0; i < 204; ++i) ASSERT_EQ(answer[i], 0) << i;
    LocalFree(answer);
}

TEST_F(Zelk62InvokeTest, OnlyThePlatformIdRequestFailing) {
    emulator::Profile p = TargetProfile();
    // The suffixed entry narrows the failure. The expectations below show that only the platform
    // identifier comes back zero.
    p.failIoctls = {"0x01010004/0x1234"};
    Device(p);
    DWORD size = 0;
    BYTE* answer = nullptr;
    EXPECT_EQ(fn_(0, nullptr, &size, &answer, nullptr), S_FALSE);
    ASSERT_NE(answer, nullptr);
    TargetInfo t = DecodeTargetInfo(std::span<const std::uint8_t, kTargetInfoSize>(answer, 204));
    EXPECT_EQ(platform::WideFromSlot(t.szOemInfo, 50), u"Vesk Zelk K62");
    EXPECT_EQ(platform::WideFromSlot(t.szRomName, 40), u"A06");
    EXPECT_EQ(t.dwPlatformId, 0u);
    LocalFree(answer);
}

TEST_F(Zelk62InvokeTest, ReleasesAnInputBlockSentAllTheSame) {
    Device(TargetProfile());
    // Counted after Device, so only blocks made or freed by the call are measured.
    const std::size_t before = platform::LiveLocalBlocks();
    auto* input = static_cast<BYTE*>(LocalAlloc(LPTR, 16));
    ASSERT_NE(input, nullptr);
    DWORD size = 0;
    BYTE* answer = nullptr;
    // The size claimed (8) is less than the block's 16 bytes. The export still frees the whole
    // block because those 8 bytes are readable.
    EXPECT_EQ(fn_(8, input, &size, &answer, nullptr), S_FALSE);
    // Only the answer is alive: the input went.
    EXPECT_EQ(platform::LiveLocalBlocks(), before + 1);
    EXPECT_TRUE(IsBadReadPtr(input, 1));
    LocalFree(answer);
}

TEST_F(Zelk62InvokeTest, NoMemoryForTheAnswerIsAFailureWithoutAnswer) {
    Device(TargetProfile());
    const std::size_t before = platform::LiveLocalBlocks();
    // Sentinels show that the export writes neither out-parameter when it fails.
    DWORD size = 0xABCD;
    BYTE* answer = reinterpret_cast<BYTE*>(0x1);
    // The next LocalAlloc fails, and here that is the answer block.
    platform::FailNextLocalAllocs(1);
    EXPECT_EQ(fn_(0, nullptr, &size, &answer, nullptr), E_FAIL);
    EXPECT_EQ(size, 0xABCDu);
    EXPECT_EQ(answer, reinterpret_cast<BYTE*>(0x1));
    // Nothing is left allocated after the failure.
    EXPECT_EQ(platform::LiveLocalBlocks(), before);
}

}  // namespace
