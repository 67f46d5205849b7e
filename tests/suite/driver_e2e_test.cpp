// Driver on a running handheld: Veta's "Driver" row runs it from the Component page; its two
// pages list the versions of the ROM's files in "\Windows" (the second page's last two rows
// blank), "END" ends it with the pass code. A missing fourth file blanks row 4 and fails.
// "Power.exe" shows the version stamped into whatever is installed under that name: the build's
// own stamp on the real Power, the ROM's on its stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "emulator/factory_files.h"
#include "platform/ce/version_block.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kItem[] = u"Software\\Kambrel\\VETA\\Driver";
constexpr char kDriver[] = "\\Veta\\DRIVER.exe";

std::string Dotted(const WORD (&v)[4]) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d.%02d", v[0], v[1], v[2], v[3]);
    return text;
}

// The version the file carries, as the page shows it (without its blank and line ends).
std::string VersionOfFile(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                          std::istreambuf_iterator<char>()};
    const auto block = ce::FindVersionBlock(bytes);
    if (!block) return "no version";
    const auto info = ce::FixedInfoOf(*block);
    const WORD v[4] = {static_cast<WORD>(info->dwFileVersionMS >> 16),
                       static_cast<WORD>(info->dwFileVersionMS & 0xFFFF),
                       static_cast<WORD>(info->dwFileVersionLS >> 16),
                       static_cast<WORD>(info->dwFileVersionLS & 0xFFFF)};
    return Dotted(v);
}

// The display names of the factory files, as the page lists them.
const char* const kNames[18] = {"Battery", "Backlight", "Display", "Touch Panel", "Audio",
                                "Keypad", "USB Serial", "SD Card", "Flash Disk", "SD Bus",
                                "PCMCIA", "Serial", "LED", "Power Button", "USB Host",
                                "IrDA", "GPIO", "Power Manager"};

class DriverOnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
        ASSERT_TRUE(hh_.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
        ASSERT_TRUE(hh_.PutFile(DRIVER_PROGRAM, "Veta/DRIVER.exe"));
    }
    void TearDown() override { hh_.Stop(); }
    void RunFromVeta() {
        ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
        ASSERT_TRUE(hh_.FindOnScreen("Driver"));
        ASSERT_TRUE(hh_.StartFromVeta(kDriver)) << hh_.Control().Command("front");
    }
    std::string Expected(std::size_t entry) const {
        return Dotted(emulator::FactoryFiles()[entry].version);
    }
    std::optional<DWORD> Result() const { return hh_.Dword(HKEY_CURRENT_USER, kItem, u"Result"); }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(DriverOnTheHandheld, BothPagesListTheRomsFilesAndEndPasses) {
    RunFromVeta();
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_TRUE(hh_.LineShows(kNames[i], Expected(i))) << kNames[i];
    ASSERT_TRUE(hh_.Control().Ok("screenshot " + (hh_.StateDir() / "driver-1.png").string()));
    ASSERT_TRUE(hh_.TapLabel("Next Page"));
    ASSERT_TRUE(hh_.FindOnScreen("END"));
    for (std::size_t i = 10; i < 17; ++i)
        EXPECT_TRUE(hh_.LineShows(kNames[i], Expected(i))) << kNames[i];
    // Power.exe: the version stamped into what is installed under that name.
    const fs::path power = hh_.HostFile("Windows/Power.exe");
    const std::string powerVersion = VersionOfFile(power);
    std::ifstream head(power, std::ios::binary);
    std::string first;
    std::getline(head, first);
    if (first.rfind("ZK62 factory file", 0) != 0) {
        // The real Power: the build's stamp.
        unsigned a = 0, b = 0, c = 0, d = 0;
        ASSERT_EQ(std::sscanf(ZELK_FILE_VERSION_TEXT, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
        const WORD stamp[4] = {static_cast<WORD>(a), static_cast<WORD>(b), static_cast<WORD>(c),
                               static_cast<WORD>(d)};
        EXPECT_EQ(powerVersion, Dotted(stamp));
    } else {
        EXPECT_EQ(powerVersion, Expected(17));  // the ROM's stand-in
    }
    EXPECT_TRUE(hh_.LineShows("Power Manager", powerVersion)) << powerVersion;
    // Rows 9 and 10 of the second page are blank: nothing inside the frame below "Power Manager".
    const auto manager = hh_.FindOnScreen("Power Manager");
    ASSERT_TRUE(manager);
    const emulator::RgbImage img = hh_.Screenshot();
    const auto end = screen_text::FindInk(img, "END", {0, 0, 0});
    ASSERT_TRUE(end);
    int ink = 0;
    for (int y = manager->second + 16; y < end->second - 20; ++y)
        for (int x = 12; x < 200; ++x) ink += img.At(x, y) == std::array<std::uint8_t, 3>{0, 0, 0};
    EXPECT_EQ(ink, 0) << "the last two rows are not blank";
    ASSERT_TRUE(hh_.Control().Ok("screenshot " + (hh_.StateDir() / "driver-2.png").string()));

    ASSERT_TRUE(hh_.TapLabel("END"));
    ASSERT_TRUE(hh_.InFront("\\Veta\\Veta.exe")) << hh_.Control().Command("front");
    EXPECT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram(std::string(kDriver) + "|"); }));
    EXPECT_EQ(Result(), 0x800A0000u);
}

TEST_F(DriverOnTheHandheld, AMissingFourthFileBlanksRowFourAndFails) {
    ASSERT_TRUE(fs::remove(hh_.HostFile("Windows/touch.dll")));
    RunFromVeta();
    EXPECT_TRUE(hh_.LineShows("Display", Expected(2)));
    EXPECT_TRUE(hh_.LineShows("Audio", Expected(4)));
    // Row 4 is blank: no ink inside the frame between the rows of "Display" and "Audio".
    const emulator::RgbImage img = hh_.Screenshot();
    const auto display = screen_text::FindText(img, "Display", {0, 0, 0}, {255, 255, 255});
    const auto audio = screen_text::FindText(img, "Audio", {0, 0, 0}, {255, 255, 255});
    ASSERT_TRUE(display && audio);
    EXPECT_FALSE(screen_text::FindText(img, "Touch Panel", {0, 0, 0}, {255, 255, 255}));
    int ink = 0;
    for (int y = display->second + 16; y < audio->second - 1; ++y)
        for (int x = 12; x < 200; ++x) ink += img.At(x, y) == std::array<std::uint8_t, 3>{0, 0, 0};
    EXPECT_EQ(ink, 0) << "row 4 is not blank";
    ASSERT_TRUE(hh_.TapLabel("Next Page"));
    ASSERT_TRUE(hh_.FindOnScreen("END"));
    ASSERT_TRUE(hh_.TapLabel("END"));
    EXPECT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram(std::string(kDriver) + "|"); }));
    EXPECT_EQ(Result(), 0x800A0001u);
}

}  // namespace
