// Runview's list lines, its kept programs and its snapshot's failures.
#include <gtest/gtest.h>

#include <string>

#include "device/tests/runview/runview.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/core/text.h"

namespace {

// Builds an entry with only its file name, window and title set; because the entry starts zeroed,
// both strings stay terminated as long as each is shorter than its array.
TaskEntry Entry(const std::u16string& name, HWND hwnd, const std::u16string& title) {
    TaskEntry e{};
    std::copy(name.begin(), name.end(), e.szExeFile);
    e.hwnd = hwnd;
    std::copy(title.begin(), title.end(), e.szTitle);
    return e;
}

// The cases expect this: without a window, the line is the name padded to 17 characters; with one,
// the name is padded to 18 and followed by a tab, a space and the title; a name longer than the
// padding keeps one trailing space.
TEST(RunviewLines, NameInSixteenThenTheTitleWhenTheEntryHasAWindow) {
    const HWND window = reinterpret_cast<HWND>(0x1234);
    const struct {
        TaskEntry entry;
        std::u16string line;
    } cases[] = {
        {Entry(u"Prog.exe", nullptr, u""), u"Prog.exe         "},
        {Entry(u"Prog.exe", window, u"Hello"), u"Prog.exe          \t Hello"},
        // A window asked to close: the separator and an empty title.
        {Entry(u"Prog.exe", window, u""), u"Prog.exe          \t "},
        {Entry(u"averyveryverylongname.exe", nullptr, u""), u"averyveryverylongname.exe "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WideToUtf8(TaskLine(c.entry)), platform::WideToUtf8(c.line));
}

// A 259-character name fills the kLineChars buffer apart from its terminator, so neither the
// separator nor the title fits and the line is the name alone.
TEST(RunviewLines, ALineIsCutToItsBuffer) {
    TaskEntry e = Entry(std::u16string(259, u'x'), reinterpret_cast<HWND>(0x10), u"Title");
    const std::u16string line = TaskLine(e);
    EXPECT_EQ(line.size(), static_cast<std::size_t>(kLineChars - 1));
    EXPECT_EQ(line, std::u16string(259, u'x'));
}

// Case does not matter, but the whole file name must match: "veta" without its extension, an empty
// name and Runview's own file are not kept.
TEST(RunviewKept, TheShellVetaAndTheReplicationProgramWhateverTheirCase) {
    for (const char16_t* kept : {u"shell32.exe", u"VETA.EXE", u"Veta.exe", u"repllog.exe"})
        EXPECT_TRUE(IsKeptProgram(kept)) << platform::WideToUtf8(kept);
    for (const char16_t* other : {u"Runview.exe", u"veta", u"Button.exe", u""})
        EXPECT_FALSE(IsKeptProgram(other)) << platform::WideToUtf8(other);
}

// A limit of zero gives nothing. With the toolhelp library present in the handheld's Windows
// folder, the snapshot still finds no programs. With the library removed, the count is zero again.
TEST(RunviewSnapshot, NoLimitOrNoToolhelpGivesNoEntries) {
    emulator::testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    TaskEntry table[4] = {};
    std::filesystem::create_directories(hh.State().FsRoot() / "Windows");
    std::ofstream(hh.State().FsRoot() / "Windows" / "toolhelp.dll") << "library";
    EXPECT_EQ(SnapshotProcesses(table, 0), 0);
    EXPECT_EQ(SnapshotProcesses(table, 4), 0);  // no programs run on this handheld
    std::filesystem::remove(hh.State().FsRoot() / "Windows" / "toolhelp.dll");
    EXPECT_EQ(SnapshotProcesses(table, 4), 0);
}

}  // namespace
