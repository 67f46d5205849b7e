// Buildcheck on a running handheld, as a person meets it: Veta's "OS Version" row runs it from
// the Component page; its page shows the model, the ROM, the language, the checksum over the
// flash, the processor clock and the memory and flash classes; "Exit" ends it and Veta shows the
// verdict read from "RESULT". Handhelds of other languages, clocks and flash devices, started
// with "handheld ctl run", show what those name and fail where a clock or language has no name.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kItem[] = u"Software\\Kambrel\\VETA\\OS Version";
constexpr char kBuildcheck[] = "\\Veta\\Buildcheck.exe";

// The checksum of flash.bin's first 26 MB: an 8-bit sum and an 8-bit exclusive-or of every byte,
// as sum x 1000 + xor.
std::string FlashChecksum(const fs::path& flash) {
    std::ifstream f(flash, std::ios::binary);
    std::vector<char> bytes(0x1A00000);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (f.gcount() != static_cast<std::streamsize>(bytes.size())) return "flash.bin too short";
    unsigned sum = 0, x = 0;
    for (char c : bytes) {
        sum = (sum + static_cast<unsigned char>(c)) & 0xFF;
        x ^= static_cast<unsigned char>(c);
    }
    return std::to_string(sum * 1000 + x);
}

std::optional<DWORD> Result(const suite_e2e::SuiteHandheld& hh) {
    return hh.Dword(HKEY_CURRENT_USER, kItem, u"Result");
}

TEST(BuildcheckOnTheHandheld, VetaRunsItThePageShowsTheDeviceAndExitPasses) {
    suite_e2e::SuiteHandheld hh;
    ASSERT_TRUE(hh.Start());
    ASSERT_TRUE(hh.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
    ASSERT_TRUE(hh.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
    ASSERT_TRUE(hh.PutFile(BUILDCHECK_PROGRAM, "Veta/Buildcheck.exe"));
    ASSERT_TRUE(hh.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(hh.FindOnScreen("OS Version"));
    ASSERT_TRUE(hh.StartFromVeta(kBuildcheck)) << hh.Control().Command("front");

    EXPECT_TRUE(hh.LineShows("Model", "Vesk Zelk K62"));
    EXPECT_TRUE(hh.LineShows("OS version", "ZK62EN(1.00)"));
    EXPECT_TRUE(hh.LineShows("Language", "English"));
    EXPECT_TRUE(hh.LineShows("CPU Speed", "624"));
    EXPECT_TRUE(hh.LineShows("RAM", "64MB"));
    EXPECT_TRUE(hh.LineShows("FlashROM", "32MB"));
    // The checksum follows a second after the page.
    EXPECT_TRUE(hh.LineShows("Check Sum", FlashChecksum(hh.StateDir() / "flash.bin")));
    ASSERT_TRUE(hh.Control().Ok("screenshot " + (hh.StateDir() / "buildcheck.png").string()));
    EXPECT_TRUE(fs::file_size(hh.StateDir() / "buildcheck.png") > 0);

    ASSERT_TRUE(hh.TapLowestLabel("Exit"));
    ASSERT_TRUE(hh.InFront("\\Veta\\Veta.exe")) << hh.Control().Command("front");
    EXPECT_TRUE(hh.WaitFor([&] { return hh.LacksProgram(std::string(kBuildcheck) + "|"); }));
    EXPECT_EQ(Result(hh), 0x80030000u);
    // Veta's verdict: PASS, in blue, three times the screen font's size.
    EXPECT_TRUE(hh.WaitFor([&] {
        return screen_text::FindText(hh.Screenshot(), "PASS", {0, 0, 255}, {255, 255, 255}, 3)
            .has_value();
    }));
    hh.Stop();
}

// One start of Buildcheck with "ctl run" on a handheld of `profile`; what the page shows on a
// line, then the verdict after it ended by Exit or by Enter.
class BuildcheckProfiles : public ::testing::Test {
  protected:
    void Boot(std::initializer_list<std::pair<const char*, const char*>> profile) {
        for (const auto& [key, value] : profile) hh_.SetProfile(key, value);
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(BUILDCHECK_PROGRAM, "Veta/Buildcheck.exe"));
    }
    void Run() {
        ASSERT_EQ(hh_.Control().Command("run /Veta/Buildcheck.exe").rfind("ok pid=", 0), 0u);
        ASSERT_TRUE(hh_.InFront(kBuildcheck)) << hh_.Control().Command("front");
    }
    void End(bool enter) {
        if (enter)
            ASSERT_TRUE(hh_.Control().Ok("key 0x0D"));
        else
            ASSERT_TRUE(hh_.TapLowestLabel("Exit"));
        ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram(std::string(kBuildcheck) + "|"); }))
            << hh_.Control().Command("ps") << hh_.LastTapAnswer();
    }
    void TearDown() override { hh_.Stop(); }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(BuildcheckProfiles, AJapaneseHandheldIsNamedAndPasses) {
    Boot({{"language", "0x0411"}});
    Run();
    EXPECT_TRUE(hh_.LineShows("Language", "Jananese"));
    End(false);
    EXPECT_EQ(Result(hh_), 0x80030000u);
}

TEST_F(BuildcheckProfiles, ALanguageWithoutANameFailsByExitAndByEnter) {
    Boot({{"language", "0x0417"}});
    for (const bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "Enter" : "Exit");
        ASSERT_TRUE(hh_.SetDword(HKEY_CURRENT_USER, kItem, u"RESULT", 0));
        Run();
        EXPECT_TRUE(hh_.LineShows("Language", "Unknown"));
        End(enter);
        EXPECT_EQ(Result(hh_), 0x80030001u);
    }
}

TEST_F(BuildcheckProfiles, AClockRegisterWithoutLFails) {
    Boot({});
    ASSERT_TRUE(hh_.Control().Ok("set cccr 0x300"));
    Run();
    EXPECT_TRUE(hh_.LineShows("CPU Speed", "Unknown"));
    End(false);
    EXPECT_EQ(Result(hh_), 0x80030001u);
}

// The flash devices' identifiers: a 64 MB flash whose banks both answer 0x88168816 is "64MB";
// another device in bank 1 "32MB"; a device outside the list in bank 0 "Unknown".
TEST_F(BuildcheckProfiles, TheFlashClassFromItsIdentifiers) {
    Boot({{"flash_size", "0x4000000"}, {"flash_id0", "0x88168816"}, {"flash_id1", "0x88168816"}});
    const std::pair<const char*, const char*> cases[] = {
        {"", "64MB"}, {"set flash_id1 0x88128812", "32MB"}, {"set flash_id0 0x88178817", "Unknown"}};
    for (const auto& [command, shown] : cases) {
        SCOPED_TRACE(shown);
        if (*command) {
            ASSERT_TRUE(hh_.Control().Ok(command));
        }
        Run();
        EXPECT_TRUE(hh_.LineShows("FlashROM", shown));
        End(false);
        EXPECT_EQ(Result(hh_), 0x80030000u);
    }
}

}  // namespace
