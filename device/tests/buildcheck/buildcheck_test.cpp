// Buildcheck on an emulated handheld in this process: the page's texts from the device, the
// checksum over the flash, and the verdict however the page ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "device/tests/buildcheck/buildcheck_app.h"
#include "device/tests/buildcheck/buildcheck_dlg.h"
#include "device/tests/buildcheck/system_info.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/device_model.h"
#include "platform/core/le.h"
#include "platform/registry/registry.h"
#include "platform/ui/operator.h"
#include "shared/device_records.h"

namespace {

using namespace std::chrono_literals;

TEST(BuildcheckInfo, LanguageNamesAsTheTableKeepsThem) {
    const std::pair<LANGID, const char16_t*> cases[] = {
        {0x0409, u"English"}, {0x0411, u"Jananese"}, {0x0C0A, u"Spanish"},
        {0x081A, u"Serbian"}, {0x041A, u"Croatian"}, {0x0827, u"Classic Lithuanian"},
        {0x3409, u"English"}, {0x0417, nullptr},     {0x0400, nullptr},
        {0x0009, nullptr},    {0x3809, nullptr},     {0x0C1A, u"Serbian"},
    };
    for (const auto& [id, name] : cases) {
        SCOPED_TRACE(id);
        const auto got = LanguageName(id);
        if (name)
            EXPECT_EQ(got, std::optional<std::u16string>(name));
        else
            EXPECT_FALSE(got);
    }
}

// Every row of the handheld's language table, written out here as the page must name them: the
// row's first and last sublanguage give its name, the sublanguage after its last does not, and
// sublanguage 0 of a named primary language is never named.
TEST(BuildcheckInfo, EveryRowOfTheLanguageTableNamesItsRangeAndNoMore) {
    const struct {
        WORD primary, first, last;
        const char16_t* name;
    } rows[] = {
        {0x01, 1, 16, u"Arabic"},     {0x02, 1, 1, u"Bulgaria"},    {0x03, 1, 1, u"Catalan"},
        {0x04, 1, 5, u"Chinese"},     {0x05, 1, 1, u"Czech"},       {0x06, 1, 1, u"Danish"},
        {0x07, 1, 5, u"German"},      {0x08, 1, 1, u"Greek"},       {0x09, 1, 13, u"English"},
        {0x0A, 1, 20, u"Spanish"},    {0x0B, 1, 1, u"Finnish"},     {0x0C, 1, 6, u"French"},
        {0x0D, 1, 1, u"Hebrew"},      {0x0E, 1, 1, u"Hungarian"},   {0x0F, 1, 1, u"Icelandic"},
        {0x10, 1, 2, u"Italian"},     {0x11, 1, 1, u"Jananese"},    {0x12, 1, 1, u"Korean"},
        {0x13, 1, 2, u"Dutch"},       {0x14, 1, 2, u"Norwegian"},   {0x15, 1, 1, u"Polish"},
        {0x16, 1, 2, u"Portuguese"},  {0x18, 1, 1, u"Romanian"},    {0x19, 1, 1, u"Russian"},
        {0x1A, 1, 1, u"Croatian"},    {0x1A, 2, 3, u"Serbian"},     {0x1B, 1, 1, u"Slovak"},
        {0x1C, 1, 1, u"Albanian"},    {0x1D, 1, 2, u"Swedish"},     {0x1E, 1, 1, u"Thai"},
        {0x1F, 1, 1, u"Turkish"},     {0x20, 1, 2, u"Urdu"},        {0x21, 1, 1, u"Indonesian"},
        {0x22, 1, 1, u"Ukrainian"},   {0x23, 1, 1, u"Belarusian"},  {0x24, 1, 1, u"Slovenian"},
        {0x25, 1, 1, u"Estonian"},    {0x26, 1, 1, u"Latvian"},     {0x27, 1, 1, u"Lithuanian"},
        {0x27, 2, 2, u"Classic Lithuanian"},                        {0x29, 1, 1, u"Farsi"},
        {0x2A, 1, 1, u"Vietnamese"},  {0x2B, 1, 1, u"Armenian"},    {0x2C, 1, 2, u"Azeri"},
        {0x2D, 1, 1, u"Basque"},      {0x2F, 1, 1, u"Macedonian"},  {0x36, 1, 1, u"Afrikaans"},
        {0x37, 1, 1, u"Georgian"},    {0x38, 1, 1, u"Faeroese"},    {0x39, 1, 1, u"Hindi"},
        {0x3E, 1, 2, u"Malay"},       {0x40, 1, 1, u"Kyrgyz"},      {0x41, 1, 1, u"Swahili"},
        {0x43, 1, 2, u"Uzbek"},       {0x44, 1, 1, u"Tatar"},       {0x46, 1, 1, u"Punjabi"},
        {0x47, 1, 1, u"Gujatati"},    {0x4A, 1, 1, u"Telgu"},       {0x4B, 1, 1, u"Kannada"},
        {0x4E, 1, 1, u"Marathi"},     {0x4F, 1, 1, u"Sanskrit"},    {0x50, 1, 1, u"Mongolain"},
        {0x57, 1, 1, u"Konkani"},
    };
    auto id = [](WORD primary, WORD sub) { return static_cast<LANGID>(sub << 10 | primary); };
    for (const auto& r : rows) {
        SCOPED_TRACE(ui::Narrow(r.name));
        EXPECT_EQ(LanguageName(id(r.primary, r.first)), std::optional<std::u16string>(r.name));
        EXPECT_EQ(LanguageName(id(r.primary, r.last)), std::optional<std::u16string>(r.name));
        EXPECT_NE(LanguageName(id(r.primary, r.last + 1)), std::optional<std::u16string>(r.name));
        EXPECT_FALSE(LanguageName(id(r.primary, 0)));
    }
    // Primary languages the table leaves out.
    for (WORD primary : {0x00, 0x17, 0x28, 0x2E, 0x30, 0x3F, 0x42, 0x45, 0x58})
        EXPECT_FALSE(LanguageName(id(primary, 1))) << primary;
}

TEST(BuildcheckInfo, ClockMemoryFlashIdsAndChecksum) {
    EXPECT_EQ(CpuMhzFromCccr(16 | (6 << 7)), 624u);
    EXPECT_EQ(CpuMhzFromCccr(8 | (2 << 7) | 0xFFFFFC00), 104u);  // the other bits are not L or 2N
    EXPECT_EQ(CpuMhzFromCccr(0 | (6 << 7)), 0u);
    EXPECT_EQ(MemoryClass(20, 11), u"32MB");
    EXPECT_EQ(MemoryClass(21, 11), u"64MB");
    EXPECT_TRUE(IsKnownFlashId(0x880B880B));
    EXPECT_TRUE(IsKnownFlashId(0x88168816));
    EXPECT_FALSE(IsKnownFlashId(0x88178817));
    EXPECT_FALSE(IsKnownFlashId(0x880A880A));
    EXPECT_TRUE(IsLargeFlashId(0x88108810));
    EXPECT_FALSE(IsLargeFlashId(0x88128812));
    const std::uint8_t word[] = {4, 3, 2, 1};
    EXPECT_EQ(RomChecksumOf(word), 10004u);
    const std::uint8_t withRest[] = {4, 3, 2, 1, 9, 9};  // the rest is dropped
    EXPECT_EQ(RomChecksumOf(withRest), 10004u);
    const std::uint8_t wraps[] = {0xFF, 0xFF, 0x01, 0x00};  // 8 bits each: 255 + 255 + 1 = 255
    EXPECT_EQ(RomChecksumOf(wraps), 255u * 1000 + 1);
}

class BuildcheckPage : public ::testing::Test {
  protected:
    void Boot() {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
    }
    std::unique_ptr<ui::UiThread> Start() {
        return std::make_unique<ui::UiThread>([] {
            CBuildcheckApp app;
            return app.InitInstance();
        });
    }
    std::u16string Text(HWND dlg, int id) {
        auto view = op_.Refresh(dlg);
        return view && view->Control(id) ? view->Control(id)->text : u"(none)";
    }
    bool WaitText(HWND dlg, int id, std::u16string text) {
        return op_.WaitControl(dlg, id, [&](const ui::ControlView& c) { return c.text == text; });
    }
    static std::optional<TestResultCode> Result() {
        TestResultCode code = 0;
        if (!ReadResult(kOsVersionItem, &code)) return std::nullopt;
        return code;
    }

    emulator::testing::TempHandheld hh_;
    ui::Operator op_{30s};
};

// The checksum of the flash file's first 26 MB, counted here apart from the program's code.
DWORD FlashFileChecksum(const std::filesystem::path& flash) {
    std::ifstream f(flash, std::ios::binary);
    std::vector<char> bytes(kChecksumLength);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    unsigned sum = 0, x = 0;
    for (char c : bytes) {
        sum = (sum + static_cast<unsigned char>(c)) & 0xFF;
        x ^= static_cast<unsigned char>(c);
    }
    return sum * 1000 + x;
}

TEST_F(BuildcheckPage, ShowsTheDeviceAndTheChecksumOfTheFlashThenExitPasses) {
    hh_.Set("flash_size", "0x2000000");
    Boot();
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kBuildcheckDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->caption, u"OS Version");
    EXPECT_EQ(Text(dlg->hwnd, IDC_MODEL), u"Vesk Zelk K62");
    EXPECT_EQ(Text(dlg->hwnd, IDC_OS_VERSION), u"ZK62EN(1.00)");
    EXPECT_EQ(Text(dlg->hwnd, IDC_LANGUAGE), u"English");
    EXPECT_EQ(Text(dlg->hwnd, IDC_CPU_SPEED), u"624");
    EXPECT_EQ(Text(dlg->hwnd, IDC_MEMORY), u"64MB");     // 24 MB free + 32 MB
    EXPECT_EQ(Text(dlg->hwnd, IDC_FLASH_SIZE), u"32MB");  // bank 0 known, no bank 1
    const std::string sum = std::to_string(FlashFileChecksum(hh_.State().FlashFile()));
    ASSERT_TRUE(WaitText(dlg->hwnd, IDC_CHECKSUM, ui::Widen(sum))) << ui::Narrow(Text(dlg->hwnd, IDC_CHECKSUM));
    // The flash was left reading its array.
    DWORD first = 0;
    ASSERT_TRUE(ce::Read32(0xA0000000, &first));
    EXPECT_EQ(first, 0x32364B5Au);  // "ZK62" of the boot loader's mark
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUILDCHECK_EXIT));
    EXPECT_EQ(run->Wait(10s), IDCANCEL);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80030000u));
}

// The memory class as the page computes it: the object store's free megabytes and the physical
// memory's, added; below 32 is the small class.
TEST_F(BuildcheckPage, TheRamClassFromTheFreeStoreAndThePhysicalMemory) {
    const struct {
        const char* storeFree;
        const char* ram;
        const char16_t* text;
    } cases[] = {
        {"20", "11", u"32MB"}, {"21", "11", u"64MB"}, {"0", "31", u"32MB"}, {"31", "1", u"64MB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.storeFree) + " + " + c.ram);
        emulator::testing::TempHandheld hh;
        hh.Set("store_free_mb", c.storeFree);
        hh.Set("ram_mb", c.ram);
        ASSERT_TRUE(hh.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh.State().RegistryFile().string()));
        auto run = Start();
        auto dlg = op_.WaitForDialogId(kBuildcheckDialogId);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(Text(dlg->hwnd, IDC_MEMORY), c.text);
        ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUILDCHECK_EXIT));
        EXPECT_EQ(run->Wait(30s), IDCANCEL);
    }
}

// A flash smaller than the checksum's range: "Unknown", nothing read outside it.
TEST_F(BuildcheckPage, AFlashTooSmallForTheChecksumShowsUnknown) {
    Boot();  // 1 MB
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kBuildcheckDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(WaitText(dlg->hwnd, IDC_CHECKSUM, u"Unknown"));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUILDCHECK_EXIT));
    EXPECT_EQ(run->Wait(10s), IDCANCEL);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80030000u));
}

// An unnamed language or processor clock fails the test, by Exit and by the dialog manager's
// IDOK alike.
TEST_F(BuildcheckPage, AnUnnamedLanguageOrClockFailsHoweverThePageEnds) {
    const struct {
        const char* key;
        const char* value;
        int field;
        bool enter;
    } cases[] = {
        {"language", "0x0417", IDC_LANGUAGE, true},
        {"language", "0x0417", IDC_LANGUAGE, false},
        {"cccr", "0x300", IDC_CPU_SPEED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.enter ? " Enter" : " Exit"));
        emulator::testing::TempHandheld hh;
        hh.Set(c.key, c.value);
        ASSERT_TRUE(hh.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh.State().RegistryFile().string()));
        auto run = Start();
        auto dlg = op_.WaitForDialogId(kBuildcheckDialogId);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(Text(dlg->hwnd, c.field), u"Unknown");
        // The dialog manager's IDOK (Enter with no push button focused), or Exit.
        if (c.enter)
            ASSERT_TRUE(PostMessageW(dlg->hwnd, WM_COMMAND, IDOK, 0));
        else
            ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUILDCHECK_EXIT));
        EXPECT_EQ(run->Wait(10s), c.enter ? IDOK : IDCANCEL);
        EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80030001u));
    }
}

// The flash's identifiers decide its class: bank 0 outside the list "Unknown"; bank 1 in a 64 MB
// flash "64MB" for the large devices, "32MB" for any other.
TEST_F(BuildcheckPage, TheFlashClassFromTheBanksIdentifiers) {
    const struct {
        const char* size;
        const char* id0;
        const char* id1;
        const char16_t* text;
    } cases[] = {
        {"0x4000000", "0x88168816", "0x88168816", u"64MB"},
        {"0x4000000", "0x88168816", "0x88128812", u"32MB"},
        {"0x100000", "0x88178817", "0x88168816", u"Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id1);
        emulator::testing::TempHandheld hh;
        hh.Set("flash_size", c.size);
        hh.Set("flash_id0", c.id0);
        hh.Set("flash_id1", c.id1);
        ASSERT_TRUE(hh.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh.State().RegistryFile().string()));
        auto run = Start();
        auto dlg = op_.WaitForDialogId(kBuildcheckDialogId);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(Text(dlg->hwnd, IDC_FLASH_SIZE), c.text);
        ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUILDCHECK_EXIT));
        EXPECT_EQ(run->Wait(30s), IDCANCEL);
    }
}

}  // namespace

// The handheld as booted, except for texts longer than their fields: an OEM text of 300
// characters, and a ROM version and name that fill their 40 characters with no terminator.
class LongTextsDevice : public ce::DeviceModel {
  public:
    explicit LongTextsDevice(const ce::DeviceModel& real) : real_(real) {}
    std::span<const ce::MemoryArea> MemoryMap() const override { return real_.MemoryMap(); }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) const override {
        DWORD what = 0;
        if (code == IOCTL_HAL_GET_DEVICE_INFO && inSize == 4)
            what = le::Get32(static_cast<std::uint8_t*>(in));
        if (what != SPI_GETBSPVERSION || outSize < 160)
            return real_.IoControl(code, in, inSize, out, outSize, returned);
        auto* bytes = static_cast<std::uint8_t*>(out);
        for (int i = 0; i < 40; ++i) {
            le::Put16(bytes + 2 * i, u'V');       // szRomVersion
            le::Put16(bytes + 80 + 2 * i, u'N');  // szRomName
        }
        *returned = 160;
        return TRUE;
    }
    bool Version(OSVERSIONINFO* info) const override { return real_.Version(info); }
    std::optional<LANGID> Language() const override { return real_.Language(); }
    bool PowerStatus(SYSTEM_POWER_STATUS_EX2* s) const override { return real_.PowerStatus(s); }
    std::optional<ce::ScreenSize> Screen() const override { return real_.Screen(); }
    bool TurnScreen(int degrees) const override { return real_.TurnScreen(degrees); }
    std::u16string AutorunFolder() const override { return real_.AutorunFolder(); }
    std::optional<std::u16string> OemInfo() const override {
        std::u16string text;
        for (int i = 0; i < 300; ++i) text += static_cast<char16_t>(u'A' + i % 26);
        return text;
    }

  private:
    const ce::DeviceModel& real_;
};

// Texts longer than their room reach the page cut to it: the OEM text to its 255 characters, the
// ROM version and name to their 40 each.
TEST_F(BuildcheckPage, TextsLongerThanTheirRoomAreCutToIt) {
    Boot();
    const ce::DeviceModel* real = ce::InstalledDeviceModel();
    ASSERT_TRUE(real);
    LongTextsDevice device(*real);
    ce::InstallDeviceModel(&device);
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kBuildcheckDialogId);
    if (dlg) {
        std::u16string oem;
        for (int i = 0; i < 255; ++i) oem += static_cast<char16_t>(u'A' + i % 26);
        EXPECT_EQ(Text(dlg->hwnd, IDC_MODEL), oem);
        EXPECT_EQ(Text(dlg->hwnd, IDC_OS_VERSION),
                  std::u16string(40, u'N') + u"(" + std::u16string(40, u'V') + u")");
        EXPECT_TRUE(op_.Press(dlg->hwnd, IDC_BUILDCHECK_EXIT));
        EXPECT_EQ(run->Wait(10s), IDCANCEL);
    }
    ce::InstallDeviceModel(real);
    ASSERT_TRUE(dlg);
}
