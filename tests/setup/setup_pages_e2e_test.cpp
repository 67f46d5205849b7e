// The Setup program itself against the emulated handheld, each its own process, the headless
// operator answering the pages from a script: every refusal of the update and restore pages with
// its reason text and nothing sent to the handheld, and the pages of both flows on the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "desktop/setup/package/image_header.h"
#include "emulator/testing/raw_peer.h"
#include "platform/core/unix_socket.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_gate.h"
#include "tests/setup/setup_run.h"
#include "tools/imagemaker/image_maker.h"

namespace fs = std::filesystem;

namespace {

using setup_test::ScriptResult;
using setup_test::SetupRun;

// The handheld's identity in every test: the radio model, English, Pocket PC 2003, ROM ZK62EN
// 1.00, and its own device id.
constexpr char kDeviceId[] = "0102030405060708090A0B0C0D0E0F10";

std::map<std::string, std::string> Profile(std::map<std::string, std::string> changes = {}) {
    std::map<std::string, std::string> p{{"rom_name", "ZK62EN"},    {"rom_version", "1.00"},
                                         {"language", "0x0409"},    {"os_major", "4"},
                                         {"platform_id", "0x1020"}, {"device_id", kDeviceId},
                                         {"battery_percent", "80"}, {"ac_line", "1"}};
    for (auto& [k, v] : changes) p[k] = v;
    return p;
}

imagemaker::ImageSpec Image(std::string version = "1.10") {
    imagemaker::ImageSpec spec;
    spec.romName = "ZK62EN";
    spec.romVersion = std::move(version);
    spec.osImageSize = 0x20000;
    spec.flashSize = 0x100000;
    spec.seed = 7;
    return spec;
}

imagemaker::ImageSpec Backup(BYTE firstIdByte = 0x01) {
    imagemaker::ImageSpec spec = Image("1.00");
    spec.backup = true;
    for (int i = 0; i < 16; ++i) spec.deviceId[i] = static_cast<BYTE>(i + 1);
    spec.deviceId[0] = firstIdByte;
    spec.osImageSize = 0x100000 - 0x40000;
    return spec;
}

void WriteImage(const fs::path& path, const imagemaker::ImageSpec& spec, long flipAt = -1) {
    std::vector<BYTE> bytes = imagemaker::MakeImage(spec);
    if (flipAt >= 0) bytes[static_cast<std::size_t>(flipAt)] ^= 0x01;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// "setup.ini" with the package's own image (the notice page checks it) or without one (the
// information page asks for it in an open-file dialog).
std::string IniWithImage(const std::string& image) {
    return "[Image]\nLOADDEFAULT=1\nCOMBOMODEL_EN=" + image + "\nCOMBOMODEL=" + image + "\n";
}
const std::string kIniAskForImage = "[Image]\nLOADDEFAULT=0\n";

// The script of the main window up to the information page.
const std::string kToInformation =
    "wait-dialog 102\n"
    "expect 1025 enabled\n"
    "press 1025\n"
    "wait-dialog 137\n"
    "expect 1026 enabled\n"
    "press 1026\n";

// From the information page back through the notice page to the main window, and Exit.
const std::string kInformationBackToExit =
    "wait-dialog 130\n"
    "press 1004\n"
    "wait-dialog 137\n"
    "press 1025\n"
    "wait-dialog 102\n"
    "press \"Exit\"\n";

// The script up to the restore page with the file given.
std::string ToRestore(const fs::path& file) {
    return "wait-dialog 102\n"
           "expect 1024 enabled\n"
           "press 1024\n"
           "wait-dialog 141\n"
           "press 1038\n"
           "wait-file\n"
           "file \"" +
           file.string() + "\"\n";
}

std::string Text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

std::string ExpectReason(const std::string& line) {
    return "wait-dialog 136\n"
           "expect 1069 text \"The procedure CANNOT proceed due to the following reason:\"\n"
           "expect 1023 text \"" +
           Text(line) + "\"\n";
}

const std::string kCorruptBox =
    "wait-box \"Caution\"\n"
    "expect 65535 text \"The integrity check on the system image file failed. \\nReinstall the "
    "System Update program.\"\n"
    "answer ok\n";

struct Refusal {
    const char* name;
    std::map<std::string, std::string> profile;
    // Files of the package: name -> (spec, byte to flip or -1).
    std::map<std::string, std::pair<imagemaker::ImageSpec, long>> files;
    std::string ini;
    std::vector<std::string> args;
    // The script after the package folder is known (it may name files in it).
    std::function<std::string(const fs::path&)> script;
};

class SetupPagesE2E : public ::testing::Test {
  protected:
    // Runs one case; checks the script passed, the program ended by itself and nothing reached
    // the handheld's flash or its boot loader.
    void RunRefusal(const Refusal& c) {
        SCOPED_TRACE(c.name);
        SetupRun run;
        ASSERT_TRUE(run.StartHandheld(Profile(c.profile)));
        fs::path package = run.MakePackage(c.ini);
        for (const auto& [name, file] : c.files)
            WriteImage(package / name, file.first, file.second);
        const std::vector<unsigned char> flashBefore = run.Flash();
        const int bootsBefore = run.Handheld().Control().Status().boots;
        ScriptResult r = run.Run(package, c.script(package), c.args);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.exitCode, 0) << r.transcript;
        EXPECT_EQ(r.transcript.find("FAILED"), std::string::npos) << r.transcript;
        EXPECT_TRUE(run.Flash() == flashBefore);
        EXPECT_EQ(run.Handheld().Control().Status().boots, bootsBefore);
        EXPECT_FALSE(fs::exists(run.Handheld().HostFile("windows/flashgate.exe")));
    }
};

// The refusals, a test each: every case boots a handheld and runs Setup to its end, so a table of
// them run as one test would take longer than a test may on a busy machine.
std::vector<Refusal> Refusals() {
    const std::string same =
        "* The update is the same as your current ROM image. You do not need to update your "
        "Pocket PC.\n";
    imagemaker::ImageSpec french = Image();
    french.langId = 0x040C;
    imagemaker::ImageSpec plain = Image();
    plain.radioModel = false;
    imagemaker::ImageSpec ppc2003 = Image();
    imagemaker::ImageSpec ppc2002 = Image("2.00");
    ppc2002.osMajor = 3;
    const Refusal cases[] = {
        {"the same ROM goes back to the main window",
         {{"rom_version", "1.10"}},
         {{"ZK62EN.IMG", {Image(), -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [same](const fs::path&) {
             return kToInformation + ExpectReason(same) +
                    "press 2\n"
                    "wait-gone\n"
                    "wait-dialog 102\n"
                    "press \"Exit\"\n";
         }},
        {"a downgrade",
         {{"rom_version", "1.20"}},
         {{"ZK62EN.IMG", {Image(), -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             return kToInformation +
                    ExpectReason("* You cannot downgrade the operating system.\n") + "press 2\n";
         }},
        {"another model",
         {},
         {{"PLAIN.IMG", {plain, -1}}},
         kIniAskForImage,
         {},
         [](const fs::path& p) {
             return kToInformation + "wait-file\nfile \"" + (p / "PLAIN.IMG").string() + "\"\n" +
                    ExpectReason("* Your device model is not compatible with the image file.") +
                    "press 2\n";
         }},
        {"another language",
         {},
         {{"FRENCH.IMG", {french, -1}}},
         kIniAskForImage,
         {},
         [](const fs::path& p) {
             return kToInformation + "wait-file\nfile \"" + (p / "FRENCH.IMG").string() + "\"\n" +
                    ExpectReason("* The update does not support this language version.\n") +
                    "press 2\n";
         }},
        {"a newer OS generation without /UPGRADE",
         {{"os_major", "3"}},
         {{"ZK62EN.IMG", {ppc2003, -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             return kToInformation +
                    ExpectReason(
                        "* You cannot upgrade Microsoft Pocket PC 2002(ZK62EN) to Pocket PC "
                        "2003(ZK62EN).\n") +
                    "press 2\n";
         }},
        {"a newer OS generation with /UPGRADE is accepted",
         {{"os_major", "3"}},
         {{"ZK62EN.IMG", {ppc2003, -1}}},
         IniWithImage("ZK62EN.IMG"),
         {"/UPGRADE"},
         [](const fs::path&) {
             return kToInformation +
                    "wait-dialog 130\n"
                    "expect 1003 enabled\n"
                    "expect 1051 text \"Microsoft POCKET PC 2002\"\n"
                    "expect 1053 text \"Microsoft POCKET PC 2003\"\n"
                    "press 1004\n"
                    "wait-dialog 137\n"
                    "press 1025\n"
                    "wait-dialog 102\n"
                    "press \"Exit\"\n";
         }},
        {"an older OS generation with /UPGRADE is a downgrade",
         {},
         {{"ZK62EN.IMG", {ppc2002, -1}}},
         IniWithImage("ZK62EN.IMG"),
         {"/UPGRADE"},
         [](const fs::path&) {
             return kToInformation +
                    ExpectReason("* You cannot downgrade the operating system.\n") + "press 2\n";
         }},
        {"battery 39 % without AC on Next",
         {{"battery_percent", "39"}, {"ac_line", "0"}},
         {{"ZK62EN.IMG", {Image(), -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             return kToInformation +
                    "wait-dialog 130\n"
                    "expect 1003 enabled\n"
                    "press 1003\n" +
                    ExpectReason("* Battery power is less than 40%.\n") +
                    "press 2\n"
                    "wait-dialog 130\n"
                    "expect 1003 enabled\n"
                    "press 1004\n"
                    "wait-dialog 137\n"
                    "press 1025\n"
                    "wait-dialog 102\n"
                    "press \"Exit\"\n";
         }},
        {"the AC adapter off at the caution page",
         {{"ac_line", "0"}},
         {{"ZK62EN.IMG", {Image(), -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             return kToInformation +
                    "wait-dialog 130\n"
                    "expect 1003 enabled\n"
                    "press 1039\n"  // no backup first
                    "expect 1039 unchecked\n"
                    "press 1003\n"
                    "wait-dialog 134\n"
                    "expect 1068 text \"The next procedure clears all data in your Pocket PC.\"\n" +
                    ExpectReason("* The AC adapter is not connected.\n") +
                    // Cancel on the caution page while the reason is still open, then close it.
                    "wait-dialog 134\n"
                    "expect 1 disabled\n"
                    "press 2\n"
                    "wait-dialog 136\n"
                    "press 2\n" +
                    kInformationBackToExit;
         }},
        {"another handheld's backup on the restore page",
         {},
         {{"OTHER.RIS", {Backup(0x99), -1}}},
         kIniAskForImage,
         {},
         [](const fs::path& p) {
             return ToRestore(p / "OTHER.RIS") +
                    "wait-dialog 136\n"
                    "expect 1023 text \"* You can only restore the ROM image to the same device "
                    "from which it was originally saved.\\n\"\n"
                    "press 2\n"
                    "wait-dialog 141\n"
                    "press 1035\n";
         }},
        {"a package image with one payload byte flipped",
         {},
         {{"ZK62EN.IMG", {Image(), 512 + 0x40000 + 100}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             return "wait-dialog 102\n"
                    "press 1025\n"
                    "wait-dialog 137\n" +
                    kCorruptBox;
         }},
        {"a backup file named as the package image",
         {},
         {{"ZK62EN.IMG", {Backup(), -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             return "wait-dialog 102\n"
                    "press 1025\n"
                    "wait-dialog 137\n" +
                    kCorruptBox;
         }},
        {"an image from the open dialog with one payload byte flipped",
         {},
         {{"FLIPPED.IMG", {Image(), 512 + 7}}},
         kIniAskForImage,
         {},
         [](const fs::path& p) {
             return kToInformation + "wait-file\nfile \"" + (p / "FLIPPED.IMG").string() + "\"\n" +
                    kCorruptBox;
         }},
        {"a backup file with one payload byte flipped",
         {},
         {{"FLIPPED.RIS", {Backup(), 512 + 0x1234}}},
         kIniAskForImage,
         {},
         [](const fs::path& p) {
             // The header reads: both columns are shown beside the refusal.
             return ToRestore(p / "FLIPPED.RIS") +
                    "wait-box \"Caution\"\n"
                    "wait-dialog 146\n"
                    "expect 1017 text \"ZK62EN (1.00)\"\n"
                    "expect 1052 visible\n"
                    "expect 1052 text \"ZK62EN (1.00)\"\n"
                    "expect 1054 text \"English\"\n"
                    "expect 1053 text \"Microsoft POCKET PC 2003\"\n" +
                    kCorruptBox +
                    "wait-dialog 141\n"
                    "press 1035\n";
         }},
        {"a cancelled image dialog asks to go on: Yes opens it again, No ends Setup",
         {},
         {},
         kIniAskForImage,
         {},
         [](const fs::path&) {
             const std::string ask =
                 "wait-file\n"
                 "file-cancel\n"
                 "wait-box \"Caution\"\n"
                 "expect 65535 text \"Do you want to continue?\"\n";
             return kToInformation + ask + "answer yes\n" + ask + "answer no\n";
         }},
        {"battery exactly 40 % without AC passes Next",
         {{"battery_percent", "40"}, {"ac_line", "0"}},
         {{"ZK62EN.IMG", {Image(), -1}}},
         IniWithImage("ZK62EN.IMG"),
         {},
         [](const fs::path&) {
             // Past the information page: the caution page, whose watch then asks for the
             // adapter; Cancel there (with the reason open) goes back.
             return kToInformation +
                    "wait-dialog 130\n"
                    "expect 1003 enabled\n"
                    "press 1039\n"
                    "press 1003\n"
                    "wait-dialog 134\n" +
                    ExpectReason("* The AC adapter is not connected.\n") +
                    "wait-dialog 134\n"
                    "press 2\n"
                    "wait-dialog 136\n"
                    "press 2\n" +
                    kInformationBackToExit;
         }},
    };
    return {std::begin(cases), std::end(cases)};
}

class SetupRefusal : public SetupPagesE2E, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SetupRefusal, SaysWhyAndSendsNothing) {
    RunRefusal(Refusals().at(GetParam()));
}

// Each case is named by its words ("a downgrade": a_downgrade).
INSTANTIATE_TEST_SUITE_P(Cases, SetupRefusal, ::testing::Range<std::size_t>(0, Refusals().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string name;
                             for (const char c : std::string(Refusals().at(param.param).name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace

namespace {

TEST(SetupPagesFlowE2E, RestorePageShowsBothColumnsAndLeadsToTheRestoreCaution) {
    SetupRun run;
    // A battery the handheld cannot tell (255) passes the restore page's test.
    ASSERT_TRUE(run.StartHandheld(Profile({{"battery_percent", "255"}, {"os_major", "3"}})));
    fs::path package = run.MakePackage(kIniAskForImage);
    // A backup of this very handheld, taken under Pocket PC 2003 with a 'W' ROM name.
    imagemaker::ImageSpec spec = Backup();
    spec.romName = "ZK6WEN";
    WriteImage(package / "MINE.RIS", spec);
    const std::vector<unsigned char> flashBefore = run.Flash();
    ScriptResult r =
        run.Run(package, ToRestore(package / "MINE.RIS") +
                             "wait-dialog 146\n"
                             "expect 1066 enabled\n"
                             "expect 1016 text \"Vesk Zelk K62 (802.11b && Bluetooth)\"\n"
                             "expect 1017 text \"ZK62EN (1.00)\"\n"
                             "expect 1051 text \"Microsoft POCKET PC 2002\"\n"
                             "expect 1018 text \"English\"\n"
                             "expect 1050 text \"Vesk Zelk K62 (802.11b && Bluetooth)\"\n"
                             "expect 1052 text \"ZK6 (1.00)\"\n"
                             "expect 1053 text \"Microsoft POCKET PC 2003\"\n"
                             "expect 1054 text \"English\"\n"
                             "press 1066\n"
                             "wait-dialog 134\n"
                             "expect 1068 text \"The next procedure clears all data in "
                             "your Pocket PC.\"\n"
                             "expect 1 enabled\n"
                             // Cancel goes back to the restore page with the file.
                             "press 2\n"
                             "wait-dialog 146\n"
                             "expect 1052 text \"ZK6 (1.00)\"\n"
                             "press 1065\n"
                             "wait-dialog 141\n"
                             "press 1035\n");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("FAILED"), std::string::npos) << r.transcript;
    EXPECT_TRUE(run.Flash() == flashBefore);
}

TEST(SetupPagesFlowE2E, ABackupOntoADiskWithoutThirtyTwoMegabytesFreeIsRefused) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    const fs::path documents = run.Work() / "My Documents";
    ASSERT_TRUE(run.StartSyncPrograms(documents, false));
    // The documents folder is a disk of 31 MB, less than the 32 MB a backup is given room for.
    if (!run.GiveSmallDisk(documents, 31)) GTEST_SKIP() << "no mount namespace on this machine";
    fs::path package = run.MakePackage(kIniAskForImage);
    ScriptResult r = run.Run(
        package,
        "wait-dialog 102\n"
        "press 1024\n"
        "wait-dialog 141\n"
        "press 1037\n"
        "wait-dialog 142\n"
        "expect 1037 enabled\n"
        "press 1037\n"
        "wait-file\n"
        "expect 1091 text \"" +
            documents.string() +
            "\"\n"
            "enter\n"
            "wait-dialog 136\n"
            "expect 1023 text \"* Insufficient disk space for saving the ROM image. Ensure that "
            "you have at least 32 MB of free space on the disk that you specified.\\n\"\n"
            "press 2\n"
            // Refused: back to the choice page, nothing saved.
            "wait-dialog 141\n"
            "press 1035\n");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("FAILED"), std::string::npos) << r.transcript;
}

TEST(SetupPagesFlowE2E, ChoicePageStaysWhenTheFileDialogIsCancelled) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    // The file dialog opens in the user's documents folder.
    const fs::path documents = run.Work() / "My Documents";
    ASSERT_TRUE(run.StartSyncPrograms(documents, false));
    fs::path package = run.MakePackage(kIniAskForImage);
    ScriptResult r = run.Run(package,
                             "wait-dialog 102\n"
                             "press 1024\n"
                             "wait-dialog 141\n"
                             "press 1038\n"
                             "wait-file\n"
                             "expect 1091 text \"" +
                                 documents.string() +
                                 "\"\n"
                                 "file-cancel\n"
                                 "wait-dialog 141\n"
                                 "expect 1037 enabled\n"
                                 "expect 1038 enabled\n"
                                 "escape\n");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("FAILED"), std::string::npos) << r.transcript;
}

}  // namespace

namespace {

constexpr std::size_t kBoot = 0x40000;

// A step that moves the whole flash (a backup, a download, a restore) takes a few seconds on a
// quiet machine and ten times that on two cores shared with a second full run of the tests: the
// script gives it four minutes before it calls it lost.
#define WHOLE_FLASH_STEP_TIMEOUT "timeout 240000\n"

std::vector<unsigned char> ReadFile(const fs::path& p) {
    return setup_test::ReadBytes(p);
}

// The handheld's flash holds the image's payload where its regions go (one region over the whole
// OS image, after the boot loader).
void ExpectFlashHoldsImage(const std::vector<unsigned char>& flash,
                           const imagemaker::ImageSpec& spec) {
    std::vector<BYTE> image = imagemaker::MakeImage(spec);
    const std::size_t payload = image.size() - 512;
    ASSERT_EQ(payload, kBoot + spec.osImageSize);
    ASSERT_GE(flash.size(), payload);
    EXPECT_TRUE(std::equal(image.begin() + 512, image.end(), flash.begin()));
}

// The update flow from the main window to the caution page's Continue, with the save-ROM box as
// asked; the information page's columns are checked on the way.
std::string UpdateUpToProgress(bool saveRom, const std::string& backupPath = "") {
    std::string s =
        "wait-dialog 102\n"
        "expect 1025 enabled\n"
        "press 1025\n"
        "wait-dialog 137\n"
        "expect 1026 enabled\n"
        "press 1026\n"
        "wait-dialog 130\n"
        "expect 1003 enabled\n"
        "expect 1016 text \"Vesk Zelk K62 (802.11b && Bluetooth)\"\n"
        "expect 1017 text \"ZK62EN (1.00)\"\n"
        "expect 1051 text \"Microsoft POCKET PC 2003\"\n"
        "expect 1018 text \"English\"\n"
        "expect 1050 text \"Vesk Zelk K62 (802.11b && Bluetooth)\"\n"
        "expect 1052 text \"ZK62EN (1.10)\"\n"
        "expect 1053 text \"Microsoft POCKET PC 2003\"\n"
        "expect 1054 text \"English\"\n"
        "expect 1039 checked\n"
        "expect 1039 enabled\n";
    if (!saveRom) s += "press 1039\nexpect 1039 unchecked\n";
    s += "press 1003\n"
         "wait-dialog 134\n"
         "expect 1068 text \"The next procedure clears all data in your Pocket PC.\"\n"
         "expect 1 enabled\n"
         "press 1\n";
    if (saveRom)
        s += "wait-dialog 140\n"
             "press 1037\n"
             "wait-file\n"
             "file \"" +
             backupPath +
             "\"\n" WHOLE_FLASH_STEP_TIMEOUT
             "wait-dialog 145\n"
             "wait-dialog 143\n"
             "expect 1 enabled\n"
             "press 1\n";
    return s;
}

// The progress page under its closing box: the texts and title of the written data, and both the
// total bar and the progress text at 100.
std::string PageOnceTheDataIsWritten(const std::string& title, const std::string& note) {
    return "wait-dialog \"" + title +
           "\"\n"
           "expect 1013 text \"Copy Complete.\\n\"\n"
           "expect 1014 text \"" +
           note +
           "\"\n"
           "expect 1010 progress 100\n"
           "expect 1011 text \"Copying files...100 %\"\n";
}

const std::string kUpdateProgressToTheEnd =
    WHOLE_FLASH_STEP_TIMEOUT
    "wait-dialog 129\n"
    "expect 1013 text \"System Update in Progress...\"\n"
    "wait-box \"Update Complete!\"\n" +
    PageOnceTheDataIsWritten(
        "Vesk Zelk Update Utility",
        "The device is upgrading now and will take about 5 minutes to complete.") +
    "wait-box \"Update Complete!\"\n"
    "expect 65535 text \"NOTE: Tap Start -> Settings -> System Information in your Pocket PC to "
    "check your operating system version.\"\n"
    "answer ok\n";

void ExpectScriptPassed(const ScriptResult& r) {
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("FAILED"), std::string::npos) << r.transcript;
}

// From the restore page (the handheld's ROM shown as `handheldRom`, the backup's "ZK62EN 1.00")
// through the caution page to the end of the restore.
std::string RestoreToTheEnd(const std::string& handheldRom) {
    return "wait-dialog 146\n"
           "expect 1017 text \"" +
           handheldRom +
           "\"\n"
           "expect 1052 text \"ZK62EN (1.00)\"\n"
           "expect 1066 enabled\n"
           "press 1066\n"
           "wait-dialog 134\n"
           "expect 1 enabled\n"
           "press 1\n"
           WHOLE_FLASH_STEP_TIMEOUT
           "wait-dialog 129\n"
           "expect 1013 text \"ROM Restore process in progress...\"\n"
           "wait-box \"Restore Complete!\"\n" +
           PageOnceTheDataIsWritten("Vesk Zelk ROM Restore",
                                    "The ROM is being restored and will take about 5 minutes to "
                                    "complete.") +
           "wait-box \"Restore Complete!\"\n"
           "expect 65535 text \"The system image has been successfully restored to the "
           "device.\"\n"
           "answer ok\n";
}

// The agent describes this model's flash as 32 MB: a backup reads all of it.
std::map<std::string, std::string> FullFlash() {
    return Profile({{"flash_size", "0x2000000"}});
}

TEST(SetupUpdateE2E, UpdateWithThePackageImageRewritesTheFlash) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(FullFlash()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    ScriptResult r = run.Run(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd);
    ExpectScriptPassed(r);
    ExpectFlashHoldsImage(run.Flash(), Image());
    ASSERT_TRUE(run.Handheld().WaitBooted());
    auto status = run.Handheld().Control().Status();
    EXPECT_EQ(status.romName, "ZK62EN");
    EXPECT_EQ(status.romVersion, "1.10");
    // The sync programs were stopped for the download and are running again.
    EXPECT_TRUE(run.SyncProgramsRunning());
}

TEST(SetupUpdateE2E, UpdateWithSaveRomFirstWritesTheFlashAsItWasIntoTheBackup) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(FullFlash()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    const std::vector<unsigned char> before = run.Flash();
    const fs::path backup = run.Work() / "documents" / "before.RIS";
    ScriptResult r =
        run.Run(package, UpdateUpToProgress(true, backup.string()) + kUpdateProgressToTheEnd);
    ExpectScriptPassed(r);
    // The backup: a 512-byte header, then the flash exactly as it was before the update.
    std::vector<unsigned char> ris = ReadFile(backup);
    ASSERT_EQ(ris.size(), 512 + before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ris.begin() + 512));
    RomImageHeader h{};
    EXPECT_EQ(ReadImageHeader(backup.c_str(), &h), ris.size());
    EXPECT_EQ(h.wBackupMarker, 1);
    EXPECT_EQ(h.dwPayloadSize, before.size());
    EXPECT_EQ(VerifyPayloadSum(backup.c_str(), h), TRUE);
    // And the update went on after it.
    ExpectFlashHoldsImage(run.Flash(), Image());
}

TEST(SetupUpdateE2E, BackupThenUpdateThenRestoreGivesTheOriginalFlashBack) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(FullFlash()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    const std::vector<unsigned char> original = run.Flash();
    const fs::path backup = run.Work() / "documents" / "mine.RIS";

    // 1. A stand-alone backup. The save dialog offers the ROM's name in the documents folder, and
    // a name given without an extension gets "RIS".
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    imagemaker::ImageSpec other = Image("1.20");
    other.seed = 99;
    WriteImage(package / "ZK62EN.IMG", other);
    ExpectScriptPassed(run.Run(package,
                               "wait-dialog 102\n"
                               "expect 1024 enabled\n"
                               "press 1024\n"
                               "wait-dialog 141\n"
                               "press 1037\n"
                               "wait-dialog 142\n"
                               "expect 1037 enabled\n"
                               "press 1037\n"
                               "wait-file\n"
                               "expect 1091 text \"" +
                                   backup.parent_path().string() +
                                   "\"\n"
                                   "expect 1152 text \"ZK62EN_C_1.00\"\n"
                                   "file \"" +
                                   (backup.parent_path() / backup.stem()).string() +
                                   "\"\n"
                                   "wait-dialog 134\n"
                                   "expect 1068 text \" \"\n"
                                   "expect 1 enabled\n"
                                   "press 1\n" WHOLE_FLASH_STEP_TIMEOUT "wait-dialog 145\n"
                                   "wait-dialog 143\n"
                                   "expect 1 enabled\n"
                                   "press 1\n"));
    ASSERT_EQ(ReadFile(backup).size(), 512 + original.size());

    // 2. An update to another image.
    std::string update = UpdateUpToProgress(false) + kUpdateProgressToTheEnd;
    update.replace(update.find("ZK62EN (1.10)"), 13, "ZK62EN (1.20)");
    ExpectScriptPassed(run.Run(package, update));
    ExpectFlashHoldsImage(run.Flash(), other);
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.20");

    // 3. The restore of the backup: the flash is the original again, byte for byte.
    ExpectScriptPassed(
        run.Run(package, ToRestore(backup) + RestoreToTheEnd("ZK62EN (1.20)")));
    EXPECT_TRUE(run.Flash() == original);
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.00");
}

}  // namespace

namespace {

// The largest flash the handheld is made with: a backup of all 128 MB goes back byte for byte,
// through the same pages and the same boot loader as a 32 MB one.
TEST(SetupUpdateE2E, ARestoreOfAWhole128MegabyteFlashGivesItBackByteForByte) {
    constexpr DWORD kFlash = 0x8000000;
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile({{"flash_size", "0x8000000"}})));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    imagemaker::ImageSpec backup = Backup();
    backup.flashSize = kFlash;
    backup.osImageSize = kFlash - kBoot;
    backup.seed = 1234;
    const fs::path file = run.Work() / "documents" / "big.RIS";
    WriteImage(file, backup);
    const std::vector<unsigned char> ris = ReadFile(file);
    ASSERT_EQ(ris.size(), 512 + std::size_t{kFlash});
    ASSERT_FALSE(std::equal(ris.begin() + 512, ris.end(), run.Flash().begin()));
    ExpectScriptPassed(run.Run(package, ToRestore(file) + RestoreToTheEnd("ZK62EN (1.00)")));
    const std::vector<unsigned char> flash = run.Flash();
    ASSERT_EQ(flash.size(), kFlash);
    EXPECT_TRUE(std::equal(ris.begin() + 512, ris.end(), flash.begin()));
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.00");
}

TEST(SetupProgram, HelpTellsItsSwitchesAndEndsWithoutAHandheld) {
    auto r = platform::testing::RunProcess({std::string(SETUP_PACKAGE_DIR) + "/Setup", "--help"},
                                           {{"PLATFORM_UI", "headless"}}, 10);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("usage: Setup [/FORCE] [/UPGRADE] [/LANGUAGE:xx]"), std::string::npos)
        << r.out;
}

}  // namespace

// --- A handheld or a Setup that dies in the middle of a job
// ---------------------------------------

namespace {

using platform::testing::PipeGate;
using platform::testing::WaitReal;

// The stand-alone backup from the main window to the caution page's Continue; `answer` answers
// the save dialog.
std::string StandAloneBackupStarted(const std::string& answer) {
    return "wait-dialog 102\n"
           "expect 1024 enabled\n"
           "press 1024\n"
           "wait-dialog 141\n"
           "press 1037\n"
           "wait-dialog 142\n"
           "expect 1037 enabled\n"
           "press 1037\n"
           "wait-file\n" +
           answer +
           "wait-dialog 134\n"
           "expect 1 enabled\n"
           "press 1\n";
}

// ... and on to the completion box's OK.
std::string StandAloneBackupAnswering(const std::string& answer) {
    return StandAloneBackupStarted(answer) + WHOLE_FLASH_STEP_TIMEOUT
           "wait-dialog 145\n"
           "wait-dialog 143\n"
           "expect 1 enabled\n"
           "press 1\n";
}

// The stand-alone backup into `file`, from the main window to the completion box's OK.
std::string StandAloneBackup(const fs::path& file) {
    return StandAloneBackupAnswering("file \"" + file.string() + "\"\n");
}

// Whether process `pid` has `path` open (the handheld's boot loader has opened its gate: the
// first piece of the image has come).
bool HasOpen(pid_t pid, const fs::path& path) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code bad;
        if (fs::read_symlink(fd.path(), bad) == path) return true;
    }
    return false;
}

// The boot loader of the run's handheld takes the first piece of an image and is then held.
class HeldDownload {
  public:
    explicit HeldDownload(SetupRun& run) : run_(run), gate_(run.Work() / "loader.gate") {
        EXPECT_TRUE(gate_.Let(1));
        EXPECT_TRUE(run_.Handheld().Control().Ok("bootloader-fault gate " + Path().string()));
    }
    fs::path Path() const { return run_.Work() / "loader.gate"; }
    // Waits until the download has begun and stands held.
    bool Begun() {
        return WaitReal([&] { return HasOpen(run_.Handheld().Pid(), Path()); },
                        std::chrono::seconds(60));
    }
    void End() {
        gate_.EndHolding();
        EXPECT_TRUE(run_.Handheld().Control().Ok("bootloader-fault clear"));
    }

  private:
    SetupRun& run_;
    PipeGate gate_;
};

bool LoaderPortAnswers() {
    return platform::serial::PortPresent("\\\\.\\wceusbsh001");
}

// Starts an update of `package` that `held` stops in its download, and cuts the handheld's power
// there: Setup ends at its connection box, the flash as it was.
void KillTheHandheldInTheDownload(SetupRun& run, HeldDownload& held, const fs::path& package) {
    const std::vector<unsigned char> before = run.Flash();
    auto setup = run.Start(package, UpdateUpToProgress(false) + WHOLE_FLASH_STEP_TIMEOUT
                                        "wait-dialog 129\n"
                                        "wait-dialog 144\n"
                                        "press 1\n");
    ASSERT_TRUE(held.Begun()) << "the download never began";
    ASSERT_TRUE(LoaderPortAnswers());
    run.Handheld().Kill();
    ExpectScriptPassed(SetupRun::Finish(setup));
    EXPECT_TRUE(run.Flash() == before);
}

TEST(SetupRecoveryE2E, AHandheldKilledInTheDownloadComesBackToItsBootLoaderAndTheUpdateThenWorks) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    // While a host may still come, the boot loader waits; this test looks at it meanwhile.
    run.Handheld().SetProfile("power_on_download_wait_ms", "600000");
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    HeldDownload held(run);
    ASSERT_NO_FATAL_FAILURE(KillTheHandheldInTheDownload(run, held, package));
    // The port's file stays behind, but nobody answers on it: no port.
    EXPECT_TRUE(fs::exists(run.Work() / "ports" / "wceusbsh001.port"));
    EXPECT_FALSE(LoaderPortAnswers());

    // Powered on again with its state, the handheld comes back to its boot loader (its block
    // still says so), as a restart does.
    ASSERT_TRUE(run.Handheld().Start(false, false));
    ASSERT_TRUE(WaitReal([] { return LoaderPortAnswers(); }));
    EXPECT_FALSE(run.Handheld().Control().Status().booted);
    // A reset takes it out (README: the recovery), with the flash as it was.
    held.End();
    ASSERT_TRUE(run.Handheld().Control().Reboot());
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.00");
    EXPECT_FALSE(fs::exists(run.Work() / "ports" / "wceusbsh001.port"));

    // The same update again: the new ROM.
    ExpectScriptPassed(run.Run(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd));
    ExpectFlashHoldsImage(run.Flash(), Image());
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.10");
}

// Nobody resets it: the power-on gives up on a host that does not come, the handheld starts the
// ROM it had, and the same update runs again.
TEST(SetupRecoveryE2E, AfterAHandheldKilledInTheDownloadTheNextUpdateWorksWithoutAReset) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    HeldDownload held(run);
    ASSERT_NO_FATAL_FAILURE(KillTheHandheldInTheDownload(run, held, package));

    run.Handheld().SetProfile("power_on_download_wait_ms", "2000");
    ASSERT_TRUE(run.Handheld().Start(false, false));
    ASSERT_TRUE(run.Handheld().WaitBooted());
    held.End();
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.00");
    ExpectScriptPassed(run.Run(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd));
    ExpectFlashHoldsImage(run.Flash(), Image());
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.10");
}

TEST(SetupRecoveryE2E, ThePortFileOfADeadHandheldDoesNotStartTheDownloadBeforeTheRealPortComes) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    // What a handheld killed in its boot loader left in the port folder: a socket file with
    // nobody behind it.
    const fs::path stale = run.Work() / "ports" / "wceusbsh001.port";
    int fd = platform::ListenUnixSocket(stale.string(), 1);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ExpectScriptPassed(run.Run(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd));
    ExpectFlashHoldsImage(run.Flash(), Image());
}

TEST(SetupRecoveryE2E, WhatABackupOfAKilledSetupLeftGoesWithTheNextBackupIntoThatFolder) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(FullFlash()));
    const fs::path documents = run.Work() / "documents";
    ASSERT_TRUE(run.StartSyncPrograms(documents));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    const fs::path backup = documents / "mine.RIS";
    auto partials = [&] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(documents))
            if (e.path().filename().string().ends_with(".partial")) found.push_back(e.path());
        return found;
    };
    auto setup = run.Start(package, StandAloneBackup(backup));
    ASSERT_TRUE(WaitReal([&] { return !partials().empty(); }, std::chrono::seconds(60)));
    setup.process->Kill();
    ASSERT_EQ(partials().size(), 1u);
    EXPECT_FALSE(fs::exists(backup));

    ExpectScriptPassed(run.Run(package, StandAloneBackup(backup)));
    EXPECT_TRUE(partials().empty());
    EXPECT_EQ(fs::file_size(backup), 512 + run.Flash().size());
}

// The host gone mid-download (Setup killed while the boot loader takes the image): the boot loader
// waits a while for it to come back, then leaves its download mode by itself, the flash as it
// was, and the handheld starts its old ROM with its link up, without a reset; the next Setup's
// update goes through.
TEST(SetupRecoveryE2E, AHandheldWhoseHostWentMidDownloadComesBackByItselfAndTheUpdateThenWorks) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    const std::vector<unsigned char> before = run.Flash();
    HeldDownload held(run);
    auto setup = run.Start(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd);
    ASSERT_TRUE(held.Begun()) << "the download never began";
    setup.process->Kill();
    held.End();
    // No reboot: the handheld leaves its boot loader by itself.
    ASSERT_TRUE(WaitReal([&] { return !LoaderPortAnswers(); }, std::chrono::seconds(60)))
        << "the boot loader still waits for the host that went";
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.00");
    EXPECT_EQ(run.Flash(), before);
    ExpectScriptPassed(run.Run(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd));
    ExpectFlashHoldsImage(run.Flash(), Image());
}

TEST(SetupRecoveryE2E, ASetupKilledInAnUpdateLeavesTheSyncProgramsToTheNextSetupsStart) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    HeldDownload held(run);
    auto setup = run.Start(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd);
    ASSERT_TRUE(held.Begun()) << "the download never began";
    // Setup dies with the sync programs stopped and the handheld in its boot loader.
    setup.process->Kill();
    EXPECT_FALSE(run.SyncProgramsRunning());
    // The handheld is reset (README: the recovery) and comes back with its old ROM.
    held.End();
    ASSERT_TRUE(run.Handheld().Control().Reboot());
    ASSERT_TRUE(run.Handheld().WaitBooted());
    EXPECT_EQ(run.Handheld().Control().Status().romVersion, "1.00");

    // The next Setup starts the sync programs the dead one left stopped, at its start: they run
    // again even when this one only opens its main window and ends.
    ExpectScriptPassed(run.Run(package,
                               "wait-dialog 102\n"
                               "expect 1025 enabled\n"
                               "press \"Exit\"\n"));
    EXPECT_TRUE(WaitReal([&] { return run.SyncProgramsRunning(); }))
        << "the sync programs were left stopped";
    // And the update goes through.
    ExpectScriptPassed(run.Run(package, UpdateUpToProgress(false) + kUpdateProgressToTheEnd));
    ExpectFlashHoldsImage(run.Flash(), Image());
    EXPECT_TRUE(WaitReal([&] { return run.SyncProgramsRunning(); }));
}

// The disk fills up halfway through a backup: the person is told that the folder has no room for
// the ROM image, not sent to check a cable; the older backup of that name stays as it was, and
// nothing of the new one is left.
TEST(SetupRecoveryE2E, ABackupOntoAFullDiskSaysTheFolderHasNoRoom) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    const fs::path documents = run.Work() / "documents";
    ASSERT_TRUE(run.StartSyncPrograms(documents));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    const fs::path backup = documents / "mine.RIS";
    std::ofstream(backup) << "the backup of last year";
    // Half of the 1 MB flash fits, the rest does not.
    run.LimitFileSize(0x80000);
    ExpectScriptPassed(run.Run(
        package, StandAloneBackupStarted("file \"" + backup.string() +
                                         "\"\n"
                                         "wait-box\n"
                                         "answer yes\n") +
                     "timeout 120000\n"
                     "wait-dialog 136\n"
                     "expect 1069 text \"The procedure CANNOT proceed due to the following "
                     "reason:\"\n"
                     "expect 1023 text \"* Insufficient disk space for saving the ROM image. "
                     "Ensure that you have at least 32 MB of free space on the disk that you "
                     "specified.\\n  Folder: " +
                     documents.string() +
                     "\\n\"\n"
                     "press 2\n"));
    std::ifstream in(backup);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the backup of last year");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(documents)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"mine.RIS"});
}

// A backup under the name the save dialog offers is saved as a ".RIS" file; the restore's open
// dialog lists it, so it is picked rather than typed from memory; a name that is not there is
// answered by the dialog ("File not found"), not as a damaged backup.
TEST(SetupRecoveryE2E, ABackupUnderTheOfferedNameIsListedAndRestoredFromTheList) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(FullFlash()));
    const fs::path documents = run.Work() / "documents";
    ASSERT_TRUE(run.StartSyncPrograms(documents));
    fs::path package = run.MakePackage(kIniAskForImage);
    ExpectScriptPassed(
        run.Run(package, StandAloneBackupAnswering("expect 1152 text \"ZK62EN_C_1.00\"\nenter\n")));
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(documents)) saved.push_back(e.path().filename());
    EXPECT_EQ(saved, std::vector<fs::path>{"ZK62EN_C_1.00.RIS"});

    ExpectScriptPassed(run.Run(package,
                               "wait-dialog 102\n"
                               "expect 1024 enabled\n"
                               "press 1024\n"
                               "wait-dialog 141\n"
                               "press 1038\n"
                               "wait-file\n"
                               "file \"ZK62EN_C_1.01\"\n"
                               "wait-box\n"
                               "expect 65535 contains \"File not found\"\n"
                               "answer ok\n"
                               "wait-file\n"
                               "select 1120 0\n"
                               "expect 1152 text \"ZK62EN_C_1.00.RIS\"\n"
                               "enter\n"
                               "wait-dialog 146\n"
                               "expect 1066 enabled\n"
                               "expect 1017 text \"ZK62EN (1.00)\"\n"
                               "expect 1052 text \"ZK62EN (1.00)\"\n"
                               "press 1065\n"
                               "wait-dialog 141\n"
                               "press 1035\n"));
}

// Its power lost as soon as the progress page has sent it on its way, the handheld never reaches
// its boot loader: once the time the handheld is given has run out, the page says the connection
// is lost and gives the sync programs back (it does not spin for ever).
TEST(SetupRecoveryE2E, AHandheldKilledBeforeItsBootLoaderEndsTheUpdateWithTheConnectionLost) {
    SetupRun run;
    // The handheld at the real clock's pace, so that its wait screen is still up when it is
    // killed.
    const char* speed = std::getenv("PLATFORM_CLOCK_SPEED");
    const std::string testSpeed = speed ? speed : "";
    setenv("PLATFORM_CLOCK_SPEED", "1", 1);
    const bool started = run.StartHandheld(Profile());
    if (testSpeed.empty())
        unsetenv("PLATFORM_CLOCK_SPEED");
    else
        setenv("PLATFORM_CLOCK_SPEED", testSpeed.c_str(), 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(run.StartSyncPrograms(run.Work() / "documents"));
    fs::path package = run.MakePackage(IniWithImage("ZK62EN.IMG"));
    WriteImage(package / "ZK62EN.IMG", Image());
    const std::vector<unsigned char> before = run.Flash();
    auto setup = run.Start(package, UpdateUpToProgress(false) +
                                        "wait-dialog 129\n"
                                        "timeout 120000\n"
                                        "wait-dialog 144\n"
                                        "expect 1021 text \"* The connection between the computer "
                                        "and the device cannot be detected\"\n"
                                        "press 1\n");
    ASSERT_TRUE(WaitReal([&] { return run.Handheld().HasProgram("\\Windows\\flashgate.exe|"); },
                         std::chrono::seconds(60)))
        << "the wait screen never started";
    run.Handheld().Kill();
    ExpectScriptPassed(SetupRun::Finish(setup));
    EXPECT_TRUE(run.Flash() == before);
    EXPECT_TRUE(WaitReal([&] { return run.SyncProgramsRunning(); }))
        << "the sync programs were left stopped";
}

}  // namespace

namespace {

TEST(SetupLinkE2E, SeventyGreetedSilentPeersCannotKeepSetupOut) {
    SetupRun run;
    ASSERT_TRUE(run.StartHandheld(Profile()));
    // Seventy local peers greet the handheld's link and fall silent; those beyond its places are
    // turned away.
    std::vector<std::unique_ptr<emulator::testing::RawPeer>> peers;
    for (int i = 0; i < 70; ++i) {
        peers.push_back(std::make_unique<emulator::testing::RawPeer>(run.Handheld().RapiSocket()));
        peers.back()->Hello();
    }
    // Every place is held by a peer that has been silent past the handheld's idle limit.
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] {
            auto s = run.Handheld().Control().Status();
            return s.links == 64 && s.idleLinks == 64;
        },
        std::chrono::seconds(60)));
    fs::path package = run.MakePackage(kIniAskForImage);
    ScriptResult r = run.Run(package,
                             "wait-dialog 102\n"
                             "expect 1025 enabled\n"
                             "expect 1024 enabled\n"
                             "press \"Exit\"\n");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("FAILED"), std::string::npos) << r.transcript;
    // Setup took the place of one silent peer only.
    EXPECT_EQ(
        std::count_if(peers.begin(), peers.end(),
                      [](auto& p) { return !p->ClosedByHandheld(std::chrono::milliseconds(0)); }),
        63);
}

}  // namespace
