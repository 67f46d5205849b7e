#include "emulator/state_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "emulator/testing/temp_handheld.h"
#include "platform/testing/host_clock_window.h"
#include "shared/rom_identity.h"

namespace emulator {
namespace {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ProfileTest, TextRoundTrip) {
    Profile p;
    p.oemInfo = u"Vesk Zelk K62 \u00e9";
    p.platformId = 0x0040;
    p.oemRomInfo = true;
    p.oemRomLayoutFlags = 1;
    p.oemLanguage = true;
    p.oemLanguageId = 0x0407;
    p.failIoctls = {"0x01010054", "0x01010004/0x1234", "0x01014010/none"};
    p.deviceId[15] = 0xEE;
    p.clock = 1088583265;
    p.mediaPlayerRefuses = 2;
    Profile back;
    std::string why;
    EXPECT_NE(FormatProfile(p).find("\nclock = 2004-06-30 08:14:25\n"), std::string::npos);
    EXPECT_NE(FormatProfile(Profile{}).find("\nclock = host\n"), std::string::npos);
    ASSERT_TRUE(ParseProfile(FormatProfile(p), &back, &why)) << why;
    EXPECT_EQ(back.clock, p.clock);
    EXPECT_EQ(FormatProfile(back), FormatProfile(p));
    EXPECT_EQ(back.oemInfo, p.oemInfo);
    EXPECT_EQ(back.failIoctls, p.failIoctls);
    EXPECT_EQ(back.deviceId, p.deviceId);
    EXPECT_NE(FormatProfile(p).find("\nmedia_player_refuses = display_option\n"),
              std::string::npos);
    EXPECT_EQ(back.mediaPlayerRefuses, 2u);
}

TEST(ProfileTest, PartialTextKeepsTheDefaults) {
    Profile p;
    std::string why;
    ASSERT_TRUE(ParseProfile("# only one value\n\nlanguage = 0x0407\n", &p, &why)) << why;
    EXPECT_EQ(p.language, 0x0407u);
    EXPECT_EQ(p.platformId, 0x1020u);
    EXPECT_EQ(p.romName, u"ZK62EN");
    EXPECT_FALSE(p.oemRomInfo);
}

TEST(ProfileTest, BadLinesAreRefusedWithTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"battery_percent = 101", "battery_percent"},
        {"battery_percent = -1", "battery_percent"},
        {"flash_size = 0x100001", "flash_size"},
        {"flash_size = 0x1000", "flash_size"},
        {"device_id = 0011", "device_id"},
        {"hardware_id = zz11223344556677", "hardware_id"},
        {"ac_line = 3", "ac_line"},
        {"platform_id = 0x1_0", "platform_id"},
        {"language = 0x10000", "language"},
        {"media_player_refuses = play", "media_player_refuses"},
        {"fail_ioctl = 0x01010004/abc", "fail_ioctl"},
        {"rom_name = ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "rom_name"},
        {"colour = blue", "colour"},
        {"clock = 2004-02-30 08:00:00", "clock"},
        {"clock = 2004-06-30", "clock"},
        {"clock = 2004-06-30 24:00:00", "clock"},
        {"clock = 2004-06-30 08:14:25 UTC", "clock"},
        {"clock = 2004- 6-30 08:14:25", "clock"},
        {"no equals sign", "key = value"},
    };
    for (const auto& [line, mention] : cases) {
        Profile p;
        std::string why;
        std::string text = std::string("language = 0x0409\n") + line + "\n";
        EXPECT_FALSE(ParseProfile(text, &p, &why)) << line;
        EXPECT_NE(why.find("line 2"), std::string::npos) << why;
        EXPECT_NE(why.find(mention), std::string::npos) << why;
    }
}

// The handheld's clock stands at the profile's time when its OS starts and runs on from there;
// without one it follows the host's.
TEST(StateFolderTest, TheClockStartsAtTheProfilesTime) {
    testing::TempHandheld hh;
    hh.Set("clock", "2004-01-05 09:07:03");
    ASSERT_TRUE(hh.Boot());
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2004);
    EXPECT_EQ(now.wMonth, 1);
    EXPECT_EQ(now.wDay, 5);
    EXPECT_EQ(now.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(now.wHour, 9);
    EXPECT_EQ(now.wMinute, 7);
    EXPECT_GE(now.wSecond, 3);
    EXPECT_LT(now.wSecond, 33);

    // A later OS start: the clock stands at that time again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(hh.State().BootOs(nullptr, nullptr));
    GetLocalTime(&now);
    EXPECT_EQ(now.wMinute, 7);
    EXPECT_LE(now.wSecond, 4);

    Profile p;
    ASSERT_TRUE(hh.State().LoadProfile(&p, nullptr));
    p.clock.reset();
    ASSERT_TRUE(hh.State().SaveProfile(p, nullptr));
    ASSERT_TRUE(hh.State().BootOs(nullptr, nullptr));
    // The handheld follows the host's clock again.
    const auto r = platform::testing::LocalTimeBetweenHostReadings();
    EXPECT_LE(r.before, r.handheld);
    EXPECT_LE(r.handheld, r.after);
}

TEST(StateFolderTest, EnsureCreatesWhatIsMissingAndKeepsWhatIsThere) {
    testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    auto s = hh.State();
    EXPECT_EQ(std::filesystem::file_size(s.FlashFile()), 0x100000u);
    EXPECT_EQ(std::filesystem::file_size(s.BootSharedFile()), 0x1000u);
    for (const char* d : {"Windows", "Windows/StartUp", "Temp", "My Documents"})
        EXPECT_TRUE(std::filesystem::is_directory(s.FsRoot() / d)) << d;
    // A flash byte changed (as a download would) stays through the next start.
    {
        std::fstream f(s.FlashFile(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x80000);
        f.put(static_cast<char>(0x5A));
    }
    std::string why;
    ASSERT_TRUE(s.Ensure(&why)) << why;
    EXPECT_EQ(ReadFile(s.FlashFile())[0x80000], 0x5A);
}

// Each new handheld has a hardware id of its own, written into its profile and kept there: two
// handhelds made alike (also alike in a partial profile) can be told apart by the desktop and by
// their boot loaders; a profile that names its id keeps it.
TEST(StateFolderTest, EachNewHandheldGetsAHardwareIdOfItsOwnAndKeepsIt) {
    auto idOf = [](const StateFolder& s) {
        Profile p;
        std::string why;
        EXPECT_TRUE(s.LoadProfile(&p, &why)) << why;
        return p.hardwareId;
    };
    testing::TempHandheld a, b;  // partial profiles, alike
    ASSERT_TRUE(a.Boot());
    ASSERT_TRUE(b.Boot());
    const auto idA = idOf(a.State());
    EXPECT_NE(idA, idOf(b.State()));
    EXPECT_NE(idA, Profile{}.hardwareId);
    // The next start keeps it.
    std::string why;
    auto s = a.State();
    ASSERT_TRUE(s.Ensure(&why)) << why;
    EXPECT_EQ(idOf(s), idA);

    // No profile at all: a fresh one too.
    char pattern[] = "/tmp/zelk-hwid-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path bare = pattern;
    StateFolder c(bare);
    ASSERT_TRUE(c.Ensure(&why)) << why;
    EXPECT_NE(idOf(c), idA);
    EXPECT_NE(idOf(c), Profile{}.hardwareId);
    std::error_code ec;
    std::filesystem::remove_all(bare, ec);

    // A profile that names one keeps it.
    testing::TempHandheld named;
    named.Set("hardware_id", "1122334455667788");
    ASSERT_TRUE(named.Boot());
    EXPECT_EQ(idOf(named.State()),
              (std::array<std::uint8_t, 8>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

// Whether the desktop's link is up ("COM2:" is refused while it is): a probe never counts as a
// link, however many processes probe at once; only a link's hold does.
TEST(StateFolderTest, OnlyALinksHoldIsALinkNeverAProbe) {
    testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    const StateFolder s = hh.State();
    EXPECT_FALSE(s.LinkUp()) << "no lock file yet";
    const int first = s.HoldLink();
    ASSERT_GE(first, 0);
    ::close(first);
    EXPECT_FALSE(s.LinkUp()) << "the link went";

    // Probes at the same moment (each on its own open file, as each process has).
    auto probeTogether = [&](bool expectUp) {
        std::atomic<int> wrong{0};
        std::vector<std::thread> probes;
        for (int t = 0; t < 4; ++t)
            probes.emplace_back([&] {
                for (int i = 0; i < 3000; ++i)
                    if (s.LinkUp() != expectUp) ++wrong;
            });
        for (auto& p : probes) p.join();
        return wrong.load();
    };
    EXPECT_EQ(probeTogether(false), 0);
    // An exclusive lock on the file (as a probe of another kind might take) is no link either.
    {
        const int other = ::open(s.LinkLockFile().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &l), 0);
        EXPECT_FALSE(s.LinkUp());
        ::close(other);
    }

    // Two links up, then one, then none.
    const int a = s.HoldLink(), b = s.HoldLink();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(probeTogether(true), 0);
    ::close(a);
    EXPECT_TRUE(s.LinkUp());
    ::close(b);
    EXPECT_FALSE(s.LinkUp());
}

TEST(StateFolderTest, AFlashOfAnotherSizeIsReportedNotReplaced) {
    testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    auto s = hh.State();
    Profile p;
    ASSERT_TRUE(s.LoadProfile(&p, nullptr));
    p.flashSize = 0x200000;
    ASSERT_TRUE(s.SaveProfile(p, nullptr));
    std::string why;
    EXPECT_FALSE(s.Ensure(&why));
    EXPECT_NE(why.find("flash_size"), std::string::npos) << why;
    EXPECT_EQ(std::filesystem::file_size(s.FlashFile()), 0x100000u);
}

TEST(StateFolderTest, GeneratedRomCarriesTheFactoryIdentity) {
    Profile p;
    p.romName = u"ZK62JP";
    p.romVersion = u"3.10";
    p.osMajor = 3;
    p.osBuild = 11171;
    p.language = 0x0411;
    std::vector<std::uint8_t> a(0x80000), b(0x80000);
    FillGeneratedRom(p, 0, a);
    FillGeneratedRom(p, 0, b);
    EXPECT_EQ(a, b);  // deterministic
    auto id = DecodeRomIdentity(std::span<const std::uint8_t>(a).subspan(kRomIdentityFlashOffset));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->romName, u"ZK62JP");
    EXPECT_EQ(id->romVersion, u"3.10");
    EXPECT_EQ(id->osMajor, 3u);
    EXPECT_EQ(id->osBuild, 11171u);
    EXPECT_EQ(id->langId, 0x0411u);
    // A piece generated at an offset equals the same piece of the whole.
    std::vector<std::uint8_t> piece(0x1000);
    FillGeneratedRom(p, 0x3F800, piece);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), a.begin() + 0x3F800));
    // Blocks differ from each other, so a misplaced block shows.
    EXPECT_FALSE(std::equal(a.begin() + 0x50000, a.begin() + 0x54000, a.begin() + 0x54000));
}

TEST(StateFolderTest, TheOsReadsItsRomAtEachStart) {
    testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    auto s = hh.State();
    OsInfo os;
    ASSERT_TRUE(s.LoadOsInfo(&os));
    EXPECT_TRUE(os.romValid);
    EXPECT_EQ(os.romName, u"ZK62EN");
    EXPECT_EQ(os.bootCount, 1u);

    // Without an identity block the OS still starts, with the profile's values and no ROM strings.
    {
        std::fstream f(s.FlashFile(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kRomIdentityFlashOffset + 20);
        f.put('X');
    }
    std::string why;
    ASSERT_TRUE(s.BootOs(&os, &why)) << why;
    EXPECT_FALSE(os.romValid);
    EXPECT_EQ(os.romName, u"");
    EXPECT_EQ(os.osMajor, 4u);
    EXPECT_EQ(os.bootCount, 2u);
}

}  // namespace
}  // namespace emulator
