// The shared dialogs of the wizard: the reason dialog's text and its value buffers, the
// connection-lost, format-notice and unsupported-model dialogs, and the message box launchers.
#include "desktop/setup/wizard/wizard_common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "desktop/setup/wizard/setup_resources.h"
#include "platform/core/text.h"
#include "platform/ui/operator.h"
#include "platform/ui/resources.h"

namespace {

using namespace std::chrono_literals;

// Every case gets the same four values. Only text conversions consume them, one at a time; a fifth
// "%s", a number conversion or a lone trailing '%' stays as written.
TEST(FormatReasonLine, SubstitutesOnlyStringPlaceholdersInOrder) {
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%s(%s) to %s(%s)", "a(b) to c(d)"},
        {"no placeholders", "no placeholders"},
        {"100%% sure %s", "100% sure a"},
        {"%d %n %x %s", "%d %n %x a"},           // nothing but %s is ever read
        {"%s %s %s %s %s %s", "a b c d %s %s"},  // more than four stay as written
        {"trailing %", "trailing %"},
    };
    // The format is streamed on failure so the failing case is named.
    for (const Case& c : cases)
        EXPECT_EQ(FormatReasonLine(c.format, {"a", "b", "c", "d"}), c.expected) << c.format;
}

// Bars become NULs and two NULs follow. The 20-character description, a NUL, "*.IMG", the two NULs
// from "||" and the two added ones make 30 bytes. The second text lacks the closing "||" yet still
// ends in two NULs, 9 bytes in all.
TEST(FileDialogFilter, SplitsTheStringTableTextAtItsBars) {
    ui::RegisterString(64000, u"ROM IMG file [*.IMG]|*.IMG||");
    EXPECT_EQ(FileDialogFilter(64000), std::string("ROM IMG file [*.IMG]\0*.IMG\0\0\0\0", 30));
    ui::RegisterString(64001, u"Any|*.*");
    EXPECT_EQ(FileDialogFilter(64001), std::string("Any\0*.*\0\0", 9));
}

// Only the OS major version and the ROM name are set; the name is copied into its 20-slot field.
PdaInfo Pda(DWORD osMajor, std::u16string_view romName) {
    PdaInfo p{};
    p.dwOSMajor = osMajor;
    platform::CopyWideToSlot(p.szRomName, 20, romName);
    return p;
}

// Copies exactly len bytes into achRomName and leaves the rest zero, so a len equal to the field's
// size leaves no NUL after the name.
RomImageHeader Header(BYTE generation, const char* name, std::size_t len) {
    RomImageHeader h{};
    h.bOsGeneration = generation;
    std::memcpy(h.achRomName, name, len);
    return h;
}

// OS major 3 and generation 2 both name "2002", and the 19-character handheld name is cut to 15.
// The second call uses major 4 and generation 3, both "2003", with an image name ended by a NUL
// after four characters.
TEST(OsChangeValues, NamesTheGenerationsAndCutsLongRomNamesToTheirBuffers) {
    // A 19-character ROM name: the dialog's 16-byte buffer holds 15 of them.
    auto v = OsChangeValues(Pda(3, u"ABCDEFGHIJKLMNOPQRS"), Header(2, "ZK62ENXY", 8));
    EXPECT_EQ(v[0], "2002");
    EXPECT_EQ(v[1], "ABCDEFGHIJKLMNO");
    EXPECT_EQ(v[2], "2002");
    EXPECT_EQ(v[3], "ZK62ENXY");  // all 8 characters, though the header has no NUL after them
    v = OsChangeValues(Pda(4, u"ZK62EN"), Header(3, "ZK62\0\0\0\0", 8));
    EXPECT_EQ(v[0], "2003");
    EXPECT_EQ(v[1], "ZK62EN");
    EXPECT_EQ(v[2], "2003");
    EXPECT_EQ(v[3], "ZK62");
}

// Lines are raised in reverse, yet the text follows the enum: AC adapter, model, disk space. The
// model string ends without a newline, so the disk-space line follows it directly. A dialog with
// nothing raised gives an empty text.
TEST(ReasonDialog, ListsRaisedLinesInTheFixedOrder) {
    RegisterSetupResources();
    CReasonDlg dlg;
    dlg.Raise(ReasonLine::DiskSpace);
    dlg.Raise(ReasonLine::Model);
    dlg.Raise(ReasonLine::NoAc);
    EXPECT_EQ(dlg.ReasonText(),
              "* The AC adapter is not connected.\n"
              "* Your device model is not compatible with the image file."
              "* Insufficient disk space for saving the ROM image. Ensure that you have at least "
              "32 MB of free space on the disk that you specified.\n");
    EXPECT_EQ(CReasonDlg().ReasonText(), "");
}

// A resource module with the given strings, the resource handle while it lives. The headings of
// the three modes share their English text; such a module tells them apart.
class ScopedStrings {
  public:
    // Writes the map as resource text to a file under the test temp directory, loads it as a
    // module and makes it the resource handle. Its ids then override the built-in ones, while
    // every other id still resolves to the table registered first. A failed write or load is
    // reported, and the built-in texts stay in use.
    explicit ScopedStrings(const std::map<UINT, std::u16string>& strings) {
        RegisterSetupResources();
        ui::ResourceTable table;
        table.strings = strings;
        std::string path = ::testing::TempDir() + "/wizard_strings.res";
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (!f) return;
        std::string text = ui::FormatResourceText(table);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        module_ = ui::LoadResourceModule(path);
        EXPECT_NE(module_, nullptr);
        if (module_) ui::SetResourceHandle(module_);
    }
    // Frees the module only if it was loaded.
    ~ScopedStrings() {
        if (module_) ui::FreeResourceModule(module_);
    }
    // Not copyable, so exactly one destructor frees the module.
    ScopedStrings(const ScopedStrings&) = delete;
    ScopedStrings& operator=(const ScopedStrings&) = delete;

  private:
    HINSTANCE module_ = nullptr;
};

// The reason dialog's headings by mode, and the connection-lost dialog's (137 for any other mode).
const std::map<UINT, std::u16string> kModeHeadings = {
    {IDS_REASON_HEADING_UPDATE, u"reason update"},   {IDS_REASON_HEADING_BACKUP, u"reason backup"},
    {IDS_REASON_HEADING_RESTORE, u"reason restore"}, {IDS_LOST_HEADING_UPDATE, u"lost update"},
    {IDS_LOST_HEADING_BACKUP, u"lost backup"},       {IDS_LOST_HEADING_RESTORE, u"lost restore"},
};

// Mode 7 is none of the three, so HeadingText falls back to IDS_LOST_HEADING_UPDATE. The module's
// distinct texts show that id apart from the reason headings.
TEST(ReasonDialog, HeadingFollowsTheModeAndAnUnknownModeGetsTheUpdateHeading) {
    ScopedStrings strings(kModeHeadings);
    struct Case {
        WizardMode mode;
        const char* heading;
    } cases[] = {
        {0, "reason update"}, {1, "reason backup"}, {2, "reason restore"}, {7, "lost update"}};
    for (const Case& c : cases) {
        CReasonDlg dlg;
        dlg.SetMode(c.mode);
        EXPECT_EQ(dlg.HeadingText(), c.heading) << c.mode;
    }
}

// Runs a launcher on a thread of its own and hands its dialog to `act`.
INT_PTR RunLauncher(const std::function<INT_PTR()>& launcher, int templateId,
                    const std::function<void(ui::Operator&, const ui::DialogView&)>& act) {
    // The operator exists before the launcher's thread starts. It waits for a dialog built from
    // templateId, act reads and ends it, and Wait gives the launcher's result. When no dialog
    // appears, act is skipped; a thread with no result is reported as -99.
    ui::Operator op;
    ui::UiThread t(launcher);
    auto d = op.WaitForDialogId(templateId);
    EXPECT_TRUE(d);
    if (d) act(op, *d);
    auto r = t.Wait();
    return r ? *r : -99;
}

// Built-in texts apply here. Major 4 gives "2003", and the 19-character name is cut to
// "ZK62EN-RELEASE-". Generation 2 gives "2002", and the 6-character image name ends at the zeros
// Header leaves.
TEST(ReasonDialog, OsChangeLauncherShowsTheFormattedLineWithACutRomName) {
    PdaInfo pda = Pda(4, u"ZK62EN-RELEASE-0042");
    RomImageHeader header = Header(2, "ZK62EN", 6);
    INT_PTR r = RunLauncher([&] { return ShowReasonOsChange(nullptr, 0, pda, header); }, IDD_REASON,
                            [](ui::Operator& op, const ui::DialogView& d) {
                                EXPECT_EQ(d.caption, u"Caution");
                                EXPECT_EQ(d.Control(IDC_REASON_TEXT)->text,
                                          u"* You cannot upgrade Microsoft Pocket PC "
                                          u"2003(ZK62EN-RELEASE-) to Pocket PC 2002(ZK62EN).\n");
                                EXPECT_EQ(d.Control(IDC_REASON_HEADING)->text,
                                          u"The procedure CANNOT proceed due to the following "
                                          u"reason:");
                                // IDCANCEL reaches OnCancel, which ends the dialog with IDCANCEL.
                                EXPECT_TRUE(op.Press(d.hwnd, IDCANCEL));
                            });
    EXPECT_EQ(r, IDCANCEL);
}

// Modes vary across cases, so each heading shows that the launcher passed its own mode, and each
// text that only its own line was raised. The downgrade line has no conversions, so it ignores pda
// and header; the OS-change line fills all four values.
TEST(ReasonDialog, EachLauncherRaisesItsOwnLineAndHandsItsModeToTheDialog) {
    ScopedStrings strings(kModeHeadings);
    const PdaInfo pda = Pda(4, u"ZK62EN");
    const RomImageHeader header = Header(3, "ZK62EN", 6);
    struct Case {
        std::function<INT_PTR()> launch;
        const char16_t* text;
        const char16_t* heading;
    } cases[] = {
        {[] { return ShowReasonNoAc(nullptr, 0); }, u"* The AC adapter is not connected.\n",
         u"reason update"},
        {[] { return ShowReasonBattery(nullptr, 2); }, u"* Battery power is less than 40%.\n",
         u"reason restore"},
        {[] { return ShowReasonLanguage(nullptr, 1); },
         u"* The update does not support this language version.\n", u"reason backup"},
        {[] { return ShowReasonSameRom(nullptr, 1); },
         u"* The update is the same as your current ROM image. You do not need to update your "
         u"Pocket PC.\n",
         u"reason backup"},
        {[] { return ShowReasonModel(nullptr, 2); },
         u"* Your device model is not compatible with the image file.", u"reason restore"},
        {[&] { return ShowReasonDowngrade(nullptr, 2, pda, header); },
         u"* You cannot downgrade the operating system.\n", u"reason restore"},
        {[&] { return ShowReasonOsChange(nullptr, 1, pda, header); },
         u"* You cannot upgrade Microsoft Pocket PC 2003(ZK62EN) to Pocket PC 2003(ZK62EN).\n",
         u"reason backup"},
        {[] { return ShowReasonOtherDevice(nullptr, 2); },
         u"* You can only restore the ROM image to the same device from which it was "
         u"originally saved.\n",
         u"reason restore"},
        {[] { return ShowReasonDiskSpace(nullptr, 1); },
         u"* Insufficient disk space for saving the ROM image. Ensure that you have at least 32 "
         u"MB of free space on the disk that you specified.\n",
         u"reason backup"},
        {[] { return ShowReasonDiskSpace(nullptr, 0); },
         u"* Insufficient disk space for saving the ROM image. Ensure that you have at least 32 "
         u"MB of free space on the disk that you specified.\n",
         u"reason update"},
    };
    for (const Case& c : cases) {
        INT_PTR r =
            RunLauncher(c.launch, IDD_REASON, [&](ui::Operator& op, const ui::DialogView& d) {
                EXPECT_EQ(d.Control(IDC_REASON_TEXT)->text, c.text);
                EXPECT_EQ(d.Control(IDC_REASON_HEADING)->text, c.heading);
                // Escape also goes through OnCancel and yields IDCANCEL.
                EXPECT_TRUE(op.Escape(d.hwnd));
            });
        EXPECT_EQ(r, IDCANCEL);
    }
}

// Battery and same-ROM stay unset and do not appear; the three raised lines come in the enum's
// order. The second result is not blocked, so no dialog opens and the launcher returns 0 at once
// on this thread.
TEST(ReasonDialog, CompatVariantListsEveryRaisedLineAndShowsNothingWhenNotBlocked) {
    CompatResult blocked{};
    blocked.dwBlocked = 1;
    blocked.dwModelMismatch = 1;
    blocked.dwNoAcLine = 1;
    blocked.dwLanguageMismatch = 1;
    INT_PTR r = RunLauncher([&] { return ShowReasonForCompat(nullptr, 0, blocked); }, IDD_REASON,
                            [](ui::Operator& op, const ui::DialogView& d) {
                                EXPECT_EQ(d.Control(IDC_REASON_TEXT)->text,
                                          u"* The AC adapter is not connected.\n"
                                          u"* The update does not support this language version.\n"
                                          u"* Your device model is not compatible with the image "
                                          u"file.");
                                EXPECT_TRUE(op.Press(d.hwnd, IDCANCEL));
                            });
    EXPECT_EQ(r, IDCANCEL);
    CompatResult open{};
    open.dwNoAcLine = 1;
    EXPECT_EQ(ShowReasonForCompat(nullptr, 0, open), 0);
}

// The arguments are ignored; OnInitDialog sets the caption from IDS_CAUTION, and Exit ends the
// dialog with IDCANCEL.
TEST(FormatNotice, ShowsTheNoticeUnderTheCautionCaptionAndExitEndsWithCancel) {
    INT_PTR r = RunLauncher([] { return ShowFormatNotice(nullptr, TRUE, 0); }, IDD_FORMAT_NOTICE,
                            [](ui::Operator& op, const ui::DialogView& d) {
                                EXPECT_EQ(d.caption, u"Caution");
                                EXPECT_EQ(d.Control(IDC_FORMAT_TEXT)->text.substr(0, 40),
                                          u"\nYour built-in storage must be formatted");
                                EXPECT_TRUE(op.Press(d.hwnd, u"Exit"));
                            });
    EXPECT_EQ(r, IDCANCEL);
}

// The built-in headings of the three modes share one English text, so only that a heading was set
// is checked. Exit ends this dialog with IDOK.
TEST(ConnectionLost, ExitEndsWithOkAndTheHeadingIsSet) {
    INT_PTR r = RunLauncher([] { return ShowConnectionLost(nullptr, 2); }, IDD_CONNECTION_LOST,
                            [](ui::Operator& op, const ui::DialogView& d) {
                                EXPECT_EQ(d.Control(IDC_LOST_FIXED)->text,
                                          u"* The connection between the computer and the device "
                                          u"cannot be detected");
                                EXPECT_FALSE(d.Control(IDC_LOST_HEADING)->text.empty());
                                EXPECT_TRUE(op.Press(d.hwnd, u"Exit"));
                            });
    EXPECT_EQ(r, IDOK);
}

// Mode 9 is unknown and keeps the update heading.
TEST(ConnectionLost, HeadingFollowsTheModeAndAnUnknownModeGetsTheUpdateHeading) {
    ScopedStrings strings(kModeHeadings);
    struct Case {
        WizardMode mode;
        const char16_t* heading;
    } cases[] = {
        {0, u"lost update"}, {1, u"lost backup"}, {2, u"lost restore"}, {9, u"lost update"}};
    for (const Case& c : cases) {
        INT_PTR r =
            RunLauncher([&] { return ShowConnectionLost(nullptr, c.mode); }, IDD_CONNECTION_LOST,
                        [&](ui::Operator& op, const ui::DialogView& d) {
                            EXPECT_EQ(d.Control(IDC_LOST_HEADING)->text, c.heading) << c.mode;
                            EXPECT_TRUE(op.Press(d.hwnd, u"Exit"));
                        });
        EXPECT_EQ(r, IDOK);
    }
}

// Covers both kinds of box: texts and the "Caution" caption from the string table, and fixed
// English texts under "Error".
TEST(MessageBoxes, LaunchersShowTheirTextsAndCaptions) {
    struct Case {
        std::function<int()> launch;
        const char16_t* caption;
        const char16_t* text;
    } cases[] = {
        {[] { return ShowCopyIncompleteBox(nullptr); }, u"Caution",
         u"Copy incomplete! The system update  procedure CANNOT proceed."},
        {[] { return ShowImageMissingBox(nullptr); }, u"Caution",
         u"The System Update file can not be found. Reinstall the System Update ."},
        {[] { return ShowImageCorruptBox(nullptr); }, u"Caution",
         u"The integrity check on the system image file failed. \nReinstall the System Update "
         u"program."},
        {[] { return ShowPackageCorruptBox(nullptr); }, u"Caution",
         u"The integrity check on the System Update file failed.\nReinstall the System Update "
         u"program."},
        {[] { return ShowMemoryErrorBox(); }, u"Error", u"Memory Allocate Faile"},
        {[] { return ShowThreadErrorBox(); }, u"Error", u"Thread Create Failed.."},
        {[] { return ShowNotificationErrorBox(); }, u"Error",
         u"Zelk6 register device notification faile !\r\n If next step still fail in progress "
         u"please reboot yor PDA and try again.."},
        {[] { return ShowColdResetErrorBox(); }, u"Error",
         u"Zelk6 cold reset faile \r\n Please try again.."},
        {[] { return ShowResetToBootErrorBox(); }, u"Error",
         u"Zelk6 reset to Eboot faile \r\n Please try again.."},
    };
    for (const Case& c : cases) {
        ui::Operator op;
        // The int result is widened to INT_PTR for the thread.
        ui::UiThread t([&] { return static_cast<INT_PTR>(c.launch()); });
        auto box = op.WaitForMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, c.caption);
        EXPECT_EQ(box->MessageText(), c.text);
        // MB_TYPEMASK keeps only the button set, which must be OK alone.
        EXPECT_EQ(box->messageBoxType & MB_TYPEMASK, MB_OK);
        // Answering IDOK closes the box, and the launcher returns that answer.
        op.Answer(box->hwnd, IDOK);
        EXPECT_EQ(t.Wait(), IDOK);
    }
}

}  // namespace
