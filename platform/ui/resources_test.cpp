/*
 * Tests for the resource layer: built-in strings and templates, LoadStringA/W copying into fixed
 * buffers, resource modules that override entries, parser error messages, a format-then-parse
 * round trip, and ANSI conversion that respects double-byte characters. The fixture registers the
 * built-ins before each test and puts the built-ins back in force afterwards. A module only takes
 * effect after SetResourceHandle, and freeing the module in force brings the built-ins back, so
 * the module test keeps that order of calls.
 */
#include "platform/ui/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/core/text.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

using ui::DialogTemplate;

// mkstemp swaps the XXXXXX for a unique name and creates the file there, so `path` ends up holding
// the real name. A failed create or write only adds a test failure, and the path is still returned
// for cleanup.
std::string WriteTemp(const std::string& text) {
    char path[] = "/tmp/ui-res-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
}

// The program's built-ins, as a program registers them at start-up.
void RegisterBuiltIns() {
    // The later tests check these ids and texts. In template 144, index 1 is the default button
    // with id 1, which the module test reads through controls.at(1) and expects back from DoModal.
    ui::RegisterStrings({{126, u"Caution"},
                         {128, u"Connect your device to a computer."},
                         {137, u"The procedure CANNOT proceed due to the following reason:"}});
    ui::RegisterDialogTemplate(DialogTemplate{
        144,
        u"Caution",
        {0, 0, 220, 100},
        {ui::Static(1046, {7, 7, 200, 10}, u""), ui::DefButton(1, {85, 80, 50, 14}, u"Exit")}});
}

class Resources : public ::testing::Test {
  protected:
    void SetUp() override { RegisterBuiltIns(); }
    // Resetting the handle to null restores the built-ins, so a module left in force by a failing
    // test cannot change the next test.
    void TearDown() override {
        ui::SetResourceHandle(nullptr);
        for (auto& p : files_) std::remove(p.c_str());
    }
    // Each path is recorded so that TearDown deletes the file even when the test stops early.
    std::string Temp(const std::string& text) {
        files_.push_back(WriteTemp(text));
        return files_.back();
    }
    std::vector<std::string> files_;
};

// The return value counts copied characters without the terminator. "Caution" needs 7 plus NUL,
// which fits in 8; a 5-byte buffer gets 4 characters plus NUL. An unknown id returns 0, leaves an
// empty string and sets ERROR_RESOURCE_NAME_NOT_FOUND.
TEST_F(Resources, LoadStringCopiesAndCutsToTheBuffer) {
    char buf[8];
    EXPECT_EQ(LoadStringA(nullptr, 126, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Caution");
    char small[5];
    EXPECT_EQ(LoadStringA(nullptr, 126, small, sizeof small), 4);
    EXPECT_STREQ(small, "Caut");
    WCHAR wide[64];
    EXPECT_GT(LoadStringW(nullptr, 137, wide, 64), 0);
    EXPECT_EQ(std::u16string(wide), u"The procedure CANNOT proceed due to the following reason:");
    EXPECT_EQ(LoadStringA(nullptr, 999, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

// The quoted value for 128 shows that escapes are decoded (\n becomes a line break) and that UTF-8
// bytes are read as the character the later expectation names. Ids the module lacks still resolve.
TEST_F(Resources, AModuleOverridesEntryByEntry) {
    std::string path = Temp(
        "# German texts\n"
        "[strings]\n"
        "126 = Achtung\n"
        "128 = \"Verbinden Sie das Ger\xC3\xA4t\\nmit dem Computer.\"\n"
        "\n"
        "[dialog 144]\n"
        "caption = Achtung\n"
        "rect = 0 0 240 110\n"
        "control = static 1046 7 7 220 10 \"\"\n"
        "control = button 1 95 90 50 14 \"Beenden\" default\n");
    std::string error;
    HINSTANCE de = ui::LoadResourceModule(path, &error);
    ASSERT_NE(de, nullptr) << error;
    // Loaded but not in force: the built-ins still apply.
    EXPECT_EQ(ui::LoadText(126), u"Caution");
    ui::SetResourceHandle(de);
    EXPECT_EQ(ui::GetResourceHandle(), de);
    EXPECT_EQ(ui::LoadText(126), u"Achtung");
    EXPECT_EQ(ui::LoadText(128), u"Verbinden Sie das Ger\u00E4t\nmit dem Computer.");
    EXPECT_EQ(ui::LoadText(137), u"The procedure CANNOT proceed due to the following reason:")
        << "an id the module lacks keeps its built-in text";
    auto tpl = ui::FindDialogTemplate(nullptr, 144);
    ASSERT_TRUE(tpl);
    EXPECT_EQ(tpl->caption, u"Achtung");
    EXPECT_EQ(tpl->controls.at(1).text, u"Beenden");

    // A dialog run now comes from the module.
    ui::Operator op;
    // The dialog runs on its own UI thread while the Operator waits for id 144 and presses Enter.
    // Enter activates the default button, whose id 1 becomes DoModal's result.
    ui::UiThread f([] {
        ui::Dialog d(144);
        return d.DoModal();
    });
    auto d = op.WaitForDialogId(144);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->caption, u"Achtung");
    EXPECT_TRUE(d->ControlByText(u"Beenden")->isDefault);
    ASSERT_TRUE(op.Enter(d->hwnd));
    EXPECT_EQ(f.Wait(), 1);

    // Freeing the module in force brings the built-ins back.
    EXPECT_TRUE(ui::FreeResourceModule(de));
    EXPECT_EQ(ui::LoadText(126), u"Caution");
    EXPECT_EQ(ui::FindDialogTemplate(nullptr, 144)->caption, u"Caution");
    // After the first free the handle is no longer a loaded module, so a second free fails.
    EXPECT_FALSE(ui::FreeResourceModule(de));
}

// `error` only has to be a substring of the message, so one case can check the line prefix while
// another checks just the wording.
struct BadCase {
    const char* text;
    const char* error;  // what the message must hold
};

class BadModules : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadModules, AreRefusedWithTheLine) {
    ui::ResourceTable t;
    std::string error;
    EXPECT_FALSE(ui::ParseResourceText(GetParam().text, &t, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// Line numbers in the messages count from 1 over every line of the text, blank and comment lines
// included.
INSTANTIATE_TEST_SUITE_P(
    Format, BadModules,
    ::testing::Values(BadCase{"126 = outside\n", "line 1: an entry outside a section"},
                      BadCase{"[strings]\nabc = x\n", "line 2: a string id"},
                      BadCase{"[strings]\n70000 = x\n", "line 2: a string id"},
                      BadCase{"[strings]\n1 = \"open\n", "line 2: unterminated"},
                      BadCase{"[strings]\n1 = bad \\q escape\n", "unknown escape"},
                      BadCase{"[dialog]\n", "needs an id"},
                      BadCase{"[dialog 5]\n[dialog 5]\n", "line 2: dialog 5 appears twice"},
                      BadCase{"[dialog 5]\ncontrol = slider 1 0 0 1 1\n", "unknown control kind"},
                      BadCase{"[dialog 5]\ncontrol = button 1 0 0 10\n", "a control needs"},
                      BadCase{"[dialog 5]\ncontrol = button x 0 0 10 10\n", "bad number"},
                      BadCase{"[dialog 5]\ncontrol = button 1 0 0 10 10 \"a\" blink\n",
                              "unknown flag"},
                      BadCase{"[dialog 5]\nrect = 1 2 3\n", "rect needs"},
                      BadCase{"[menus]\n", "unknown section"},
                      BadCase{"[strings\n", "must end with ']'"}));

TEST_F(Resources, ABadOrMissingFileLoadsNothing) {
    std::string error;
    EXPECT_EQ(ui::LoadResourceModule("/nonexistent/x.res", &error), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::string bad = Temp("[strings]\n1 = fine\n2 = \"broken\n");
    EXPECT_EQ(ui::LoadResourceModule(bad, &error), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_EQ(ui::GetResourceHandle(), GetModuleHandleW(nullptr));
}

TEST_F(Resources, FormatAndParseAgree) {
    ui::ResourceTable t;
    // The strings include leading and trailing line breaks, embedded quotes and a final backslash.
    // The formatter has to escape or quote all of these for the parse to return them unchanged.
    t.strings[112] = u"\nYour built-in storage must be formatted.\n\n\n";
    t.strings[189] = u"* You cannot upgrade Microsoft Pocket PC %s(%s) to \"Pocket PC\" %s(%s).\\";
    DialogTemplate d{150, u"Caution", {0, 0, 200, 90}, {}};
    // The controls cover each flag the format spells out: center, notify, hidden, readonly,
    // disabled, default and checked-manual (BS_CHECKBOX). A group box with id -1 is included too.
    d.controls.push_back(ui::GroupBox(-1, {5, 5, 190, 60}, u"NOTICE :"));
    d.controls.push_back(ui::Static(1072, {10, 15, 180, 40}, u"text", SS_CENTER));
    d.controls.push_back(ui::Static(1064, {10, 55, 80, 8}, u"Additional help", SS_NOTIFY));
    auto hiddenEdit = ui::Edit(1080, {10, 60, 50, 12}, ES_READONLY);
    hiddenEdit.hidden = true;
    d.controls.push_back(hiddenEdit);
    auto off = ui::DefButton(2, {75, 70, 50, 14}, u"Exit");
    off.style |= WS_DISABLED;
    d.controls.push_back(off);
    d.controls.push_back(ui::CheckBox(1090, {5, 70, 60, 10}, u"Manual", BS_CHECKBOX));
    t.dialogs[150] = d;
    // This child-style template with a list box, list-view and tabs tests the "style = child" line
    // and the remaining control kinds.
    DialogTemplate page{7001, u"", {5, 5, 100, 50},
                        {ui::ListBox(1050, {0, 0, 100, 50}), ui::ListView(1000, {4, 4, 90, 30}),
                         ui::TabControl(1001, {0, 0, 100, 12})},
                        WS_CHILD};
    t.dialogs[7001] = page;
    std::string text = ui::FormatResourceText(t);
    ui::ResourceTable back;
    std::string error;
    ASSERT_TRUE(ui::ParseResourceText(text, &back, &error)) << error << "\n" << text;
    EXPECT_EQ(back.strings, t.strings);
    ASSERT_EQ(back.dialogs.size(), 2u);
    EXPECT_EQ(back.dialogs[150], t.dialogs[150]) << text;
    EXPECT_EQ(back.dialogs[7001], t.dialogs[7001]) << text;
}

}  // namespace

namespace {

// Code page 932 stores each of the three characters in two bytes. A 4-byte buffer leaves 3 bytes
// for text, and the second character would need bytes 3 and 4, so only 2 bytes are copied. The
// 8-byte buffer takes all 6. The code page goes back to 1252 before the checks, so later tests see
// the default.
TEST(AnsiText, ADoubleByteCharacterIsNeverCutInHalf) {
    ui::RegisterString(300, u"\u65E5\u672C\u8A9E");  // three characters, two bytes each in 932
    platform::SetAnsiCodePage(CP_932);
    char buf[4];
    int n = LoadStringA(nullptr, 300, buf, sizeof buf);
    char whole[8];
    int all = LoadStringA(nullptr, 300, whole, sizeof whole);
    platform::SetAnsiCodePage(CP_1252);
    EXPECT_EQ(n, 2) << "the second character would need bytes 3 and 4; only 3 fit";
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(all, 6);
    EXPECT_EQ(std::string(whole, 2), std::string(buf, 2));
}

}  // namespace
