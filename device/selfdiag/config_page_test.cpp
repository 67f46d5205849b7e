// The configuration page on a fresh handheld: its gate, the file it loads from the card, the
// tests it adds with the command lines their programs leave ("/P"), and what a save writes to the
// card and the suite folder (or why it cannot).
#include "device/selfdiag/config_page.h"

#include <gtest/gtest.h>

#include "device/selfdiag/access_gate.h"
#include "device/selfdiag/comp_page_fixture.h"
#include "device/selfdiag/test_config.h"
#include "platform/ce/device_state.h"
#include "platform/core/text.h"
#include "platform/testing/child_process.h"

namespace {

using namespace selfdiag_testing;
using platform::testing::ReadWholeFile;

// A page that is its own host: Trace lines, message boxes and page requests are kept in the three
// vectors below instead of going to a window, so each test reads back what the page said and asked
// for.
class TestConfigPage : public CConfigPage, public CPageHost {
  public:
    TestConfigPage() { SetHost(this); }
    HWND GetSafeHwnd() const override { return nullptr; }
    void Trace(std::u16string_view line) override { traces.emplace_back(line); }
    // Reads every row of the selected list through LB_GETCOUNT and LB_GETTEXT, in list order, into
    // a 300-character buffer per row.
    std::vector<std::u16string> Rows() const {
        std::vector<std::u16string> rows;
        HWND list = GetDlgItem(IDC_SELECTED);
        const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            WCHAR text[300] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            rows.emplace_back(text);
        }
        return rows;
    }
    void Select(int row) { SendMessageW(GetDlgItem(IDC_SELECTED), LB_SETCURSEL, row, 0); }
    // Sets the component box as a user's pick would and then calls OnComponentCloseUp, which is
    // where the page takes the pick into m_newItem.
    void Pick(int component) {
        SendMessageW(GetDlgItem(IDC_COMPONENT), CB_SETCURSEL, component, 0);
        OnComponentCloseUp();
    }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(id)); }
    std::u16string Shown(int id) const { return GetDlgItemText(id); }

    std::vector<std::u16string> traces;
    std::vector<std::pair<std::u16string, std::u16string>> messages;
    std::vector<WPARAM> requests;

  protected:
    void ShowMessage(const std::u16string& text, const std::u16string& caption) override {
        messages.emplace_back(text, caption);
    }
    void PostPageRequest(WPARAM request) override { requests.push_back(request); }
};

// Every test starts from a handheld whose card holds VETA.EXE and the access file, with the card
// and suite folders set in the "Main" items and the gate state cleared.
class ConfigPageTest : public CompPageTest {
  protected:
    void SetUp() override {
        CompPageTest::SetUp();
        std::filesystem::create_directories(Card());
        // The suite's program on the card; a save checks for it, and
        // ACardWithoutTheSuiteRemovesThePage deletes it to make that check fail.
        std::ofstream(Card() / "VETA.EXE") << "veta";
        Mount(false);
        ASSERT_TRUE(SetItemString(u"Main", u"AutoRunDirectory", u"\\CF Card\\"));
        ASSERT_TRUE(SetItemString(u"Main", u"WorkDirectory", u"\\Veta\\"));
        // The card lets the gate through.
        std::ofstream(Card() / "VETAPASS.COD", std::ios::binary) << AccessFileBytes(40725586);
        // Zero lets the gate decide by the card's access file;
        // ARefusedGateRemovesThePageBeforeItIsSetUp sets kGateLocked instead.
        g_dwGateState = 0;
    }
    std::filesystem::path Card() { return hh_.Dir() / "card"; }
    // The card, write-protected or with only `free` bytes of room when asked.
    void Mount(bool readOnly, std::optional<std::uint64_t> free = std::nullopt) {
        std::optional<std::uint64_t> capacity;
        if (free) capacity = platform::fs::BytesUnder(Card()) + *free;
        ASSERT_TRUE(hh_.State().SaveCards({{u"CF Card", Card(), "cf", readOnly, capacity}}));
    }
    // The body runs only after the sheet's Create, so the gate and the load of the card's file
    // have already run. The result is true only when the sheet was made and the thread returned 0
    // within 60 seconds.
    bool WithConfigPage(TestConfigPage& page, const std::function<void()>& body) {
        ui::UiThread thread([&page, &body]() -> INT_PTR {
            CPropertySheet sheet(u"VETA");
            sheet.AddPage(&page);
            if (!sheet.Create()) return -1;
            body();
            sheet.DestroyWindow();
            return 0;
        });
        const auto result = thread.Wait(std::chrono::seconds(60));
        return result && *result == 0;
    }
};

// Lines of the card file split at '\n' only, so "LED\r" keeps its '\r'. "Nothing" is not listed.
// With no row selected Remove starts disabled. Pick 0 is Button and pick 2 is OS Version, whose
// program is run with an empty command line and " /P" and leaves "/T 5".
TEST_F(ConfigPageTest, LoadsTheCardsFileAndSavesTheListToCardAndSuiteFolder) {
    std::ofstream(Card() / "VETACFG", std::ios::binary)
        << Utf16Le("LED\r\nNothing\nButton /X\n") << std::string(2, '\0');
    Install("Buildcheck", "item=OS Version\ncode=0x80030000\ncmdline=/T 5\n");
    Install("Button", "item=Button\ncode=0x80010000\n");
    TestConfigPage page;
    std::vector<std::u16string> loaded, saved;
    std::u16string shown;
    bool removeEnabled = true, moveEnabled = false;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        loaded = page.Rows();
        removeEnabled = page.Enabled(IDC_REMOVE_ITEM);
        // Clear the list, then Button and, by "Setting...", OS Version with what it left.
        while (!page.Rows().empty()) {
            page.Select(0);
            page.OnRemoveItem();
        }
        page.Pick(0);
        page.OnAddItem();
        page.Pick(2);
        page.OnSetting();
        shown = page.Shown(IDC_NEW_CMDLINE);
        page.OnAddItem();
        // The second row can move up, and OnMoveDown on it, being the last row, leaves the order
        // as it was.
        page.Select(1);
        page.UpdateItemButtons();
        moveEnabled = page.Enabled(IDC_MOVE_UP);
        page.OnMoveDown();  // the last row stays
        saved = page.Rows();
        page.SaveTestConfig();
    }));
    EXPECT_EQ(loaded, (std::vector<std::u16string>{u"LED\r", u"Button /X"}));
    EXPECT_FALSE(removeEnabled);
    EXPECT_TRUE(moveEnabled);
    EXPECT_EQ(shown, u"/T 5");
    EXPECT_EQ(saved, (std::vector<std::u16string>{u"Button", u"OS Version /T 5"}));
    // The saved file is UTF-16LE with '\n' after each row and two NUL bytes at the end; the card
    // and the suite folder get the same bytes, and the page asks for one list reload.
    const std::string expected = Utf16Le("Button\nOS Version /T 5\n") + std::string(2, '\0');
    EXPECT_EQ(ReadWholeFile((Card() / "VETACFG").string()), expected);
    EXPECT_EQ(ReadWholeFile(Host("Veta/VETACFG").string()), expected);
    EXPECT_EQ(page.requests, (std::vector<WPARAM>{PAGE_RELOAD_LIST}));
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(Runs().back(), "\\VETA\\Buildcheck.exe| /P");
}

// A card file of 80 KB opens with its lines, so a save writes what was read and not an empty
// list over it.
TEST_F(ConfigPageTest, ALargeCardFileOpensWithItsLines) {
    // 40 K characters of UTF-16 make 80 KB before the "LED /B" line; the filler names no test, so
    // it is neither listed nor saved.
    const std::string filler(40 * 1024, 'x');
    std::ofstream(Card() / "VETACFG", std::ios::binary)
        << Utf16Le(filler + "\nLED /B\n") << std::string(2, '\0');
    TestConfigPage page;
    std::vector<std::u16string> loaded;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        loaded = page.Rows();
        page.SaveTestConfig();
    }));
    EXPECT_EQ(loaded, (std::vector<std::u16string>{u"LED /B"}));
    EXPECT_EQ(ReadWholeFile((Card() / "VETACFG").string()),
              Utf16Le("LED /B\n") + std::string(2, '\0'));
}

// Picks 0, 2 and 8 give Button, OS Version and LED. The selection follows the row it moves, so
// each later move acts on LED: top, then bottom, then up one from the bottom.
TEST_F(ConfigPageTest, MovesPutTheSelectedRowAndDoNothingAtTheEnds) {
    TestConfigPage page;
    std::vector<std::vector<std::u16string>> seen;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        for (int component : {0, 2, 8}) {
            page.Pick(component);
            page.OnAddItem();
        }
        page.Select(2);
        page.OnMoveTop();
        seen.push_back(page.Rows());  // LED Button OS
        page.OnMoveUp();              // at the top: nothing
        page.OnMoveBottom();
        seen.push_back(page.Rows());  // Button OS LED
        page.OnMoveDown();            // at the bottom: nothing
        page.OnMoveUp();
        seen.push_back(page.Rows());  // Button LED OS
        // The first save writes the three rows; the second, after all rows are removed, writes
        // over it with an empty list.
        page.SaveTestConfig();
        page.Select(0);
        page.OnRemoveItem();
        page.Select(0);
        page.OnRemoveItem();
        page.Select(0);
        page.OnRemoveItem();
        page.SaveTestConfig();
    }));
    EXPECT_EQ(seen[0], (std::vector<std::u16string>{u"LED", u"Button", u"OS Version"}));
    EXPECT_EQ(seen[1], (std::vector<std::u16string>{u"Button", u"OS Version", u"LED"}));
    EXPECT_EQ(seen[2], (std::vector<std::u16string>{u"Button", u"LED", u"OS Version"}));
    // An empty list gives two bytes.
    EXPECT_EQ(ReadWholeFile((Card() / "VETACFG").string()), std::string(2, '\0'));
}

// The program leaves a command line holding a control character; ReadCmdLine refuses it, so
// m_newItem keeps an empty command line, the failure is traced and the row is saved as the bare
// name.
TEST_F(ConfigPageTest, ACommandLineWithAControlCharacterIsRefused) {
    Install("Buildcheck", "item=OS Version\ncode=0x80030000\ncmdline=/T 5\\nButton\n");
    TestConfigPage page;
    std::u16string kept;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        page.Pick(2);
        page.OnSetting();
        kept = page.m_newItem.m_strCmdLine;
        page.OnAddItem();
        page.SaveTestConfig();
    }));
    EXPECT_EQ(kept, u"");
    EXPECT_NE(std::find(page.traces.begin(), page.traces.end(), u"GetCmdLine from Registry failed"),
              page.traces.end());
    EXPECT_EQ(ReadWholeFile((Card() / "VETACFG").string()),
              Utf16Le("OS Version\n") + std::string(2, '\0'));
}

// "Setting..." of the new item shows a command line of 13 or more characters as its first 10 and
// "..", that of a selected row shows it whole; each keeps the whole line, which a save writes.
TEST_F(ConfigPageTest, SettingsShowALongCommandLineCutAndKeepItWhole) {
    // "/T 5 /X 1234" has 12 characters and is shown whole; "/T 5 /X 12345" has 13, so its first
    // 10, "/T 5 /X 12", are shown with "..".
    const struct {
        const char* cmdLine;
        const char16_t* newShown;
    } cases[] = {
        {"/T 5 /X 1234", u"/T 5 /X 1234"},
        {"/T 5 /X 12345", u"/T 5 /X 12.."},
        {"/T 5 /X 123456789", u"/T 5 /X 12.."},
    };
    Install("Buildcheck", "item=OS Version\ncode=0x80030000\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdLine);
        // Each case changes what the installed program leaves and deletes the card file, so every
        // page starts with an empty list.
        Configure("Buildcheck", std::string("item=OS Version\ncode=0x80030000\ncmdline=") +
                                    c.cmdLine + "\n");
        const std::u16string whole = platform::Utf8ToWide(c.cmdLine);
        std::filesystem::remove(Card() / "VETACFG");
        TestConfigPage page;
        std::u16string newShown, rowShown;
        std::vector<std::u16string> rows;
        ASSERT_TRUE(WithConfigPage(page, [&] {
            page.Pick(2);
            page.OnSetting();
            newShown = page.Shown(IDC_NEW_CMDLINE);
            page.OnAddItem();
            page.Pick(0);
            page.OnAddItem();
            page.Pick(2);  // the same item again: a fresh command line
            // Setting of the first row shows its whole line; the last run is that row's program
            // started with the whole line and " /P".
            page.Select(0);
            page.OnSelectedSetting();
            rowShown = page.Shown(IDC_NEW_CMDLINE);
            rows = page.Rows();
            page.SaveTestConfig();
        }));
        EXPECT_EQ(newShown, c.newShown);
        EXPECT_EQ(rowShown, whole);
        EXPECT_EQ(rows, (std::vector<std::u16string>{u"OS Version " + whole, u"Button"}));
        EXPECT_EQ(ReadWholeFile((Card() / "VETACFG").string()),
                  Utf16Le("OS Version " + std::string(c.cmdLine) + "\nButton\n") +
                      std::string(2, '\0'));
        EXPECT_EQ(Runs().back(), "\\VETA\\Buildcheck.exe|" + std::string(c.cmdLine) + " /P");
    }
}

// "Setting..." for a test whose program is not in the suite folder runs nothing and traces why;
// picking another test clears the command line gathered, picking the same one keeps it.
TEST_F(ConfigPageTest, SettingsOfAMissingProgramFailAndAPickStartsAfresh) {
    // LED is not installed, so its Setting runs nothing; only Buildcheck's run is counted. Picking
    // OS Version again keeps "/T 5", and picking Button empties both m_newItem's command line and
    // the field showing it.
    Install("Buildcheck", "item=OS Version\ncode=0x80030000\ncmdline=/T 5\n");
    TestConfigPage page;
    std::u16string kept, cleared;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        page.Pick(8);  // LED: not installed
        page.OnSetting();
        page.Pick(2);
        page.OnSetting();
        page.Pick(2);
        kept = page.m_newItem.m_strCmdLine;
        page.Pick(0);
        cleared = page.m_newItem.m_strCmdLine + u"|" + page.Shown(IDC_NEW_CMDLINE);
    }));
    EXPECT_EQ(kept, u"/T 5");
    EXPECT_EQ(cleared, u"|");
    EXPECT_EQ(page.traces,
              (std::vector<std::u16string>{u"<<CConfigPage::OnSetting", u"Launch Comp App failed.",
                                           u">>CConfigPage::OnSetting", u"<<CConfigPage::OnSetting",
                                           u"CmdLine='/T 5'", u">>CConfigPage::OnSetting"}));
    EXPECT_EQ(Runs().size(), 1u);
}

// The write-protected card gets one box and no page request; the card's file and the suite
// folder's file stay as they were.
TEST_F(ConfigPageTest, AWriteProtectedCardLeavesTheSuiteFoldersFile) {
    std::ofstream(Card() / "VETACFG", std::ios::binary) << Utf16Le("LED\n") << std::string(2, '\0');
    std::ofstream(Host("Veta/VETACFG"), std::ios::binary) << "suite's own";
    Mount(true);
    TestConfigPage page;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        page.Pick(0);
        page.OnAddItem();
        page.SaveTestConfig();
    }));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].first, u"Write to storage card failed.");
    EXPECT_EQ(ReadWholeFile(Host("Veta/VETACFG").string()), "suite's own");
    EXPECT_EQ(ReadWholeFile((Card() / "VETACFG").string()),
              Utf16Le("LED\n") + std::string(2, '\0'));
    EXPECT_TRUE(page.requests.empty());
}

// A card too full for the file: the write comes up short, the part written is deleted so no
// file cut short stays on the card, and the suite folder keeps its own.
TEST_F(ConfigPageTest, AWriteTheCardCannotHoldLeavesNoHalfFileAndTheSuiteFoldersFile) {
    // The list "Button\nOS Version\n" is 18 UTF-16 characters, 36 bytes, and with the two NUL
    // bytes 38, more than the 10 bytes of room.
    std::ofstream(Host("Veta/VETACFG"), std::ios::binary) << "suite's own";
    Mount(false, 10);
    TestConfigPage page;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        page.Pick(0);
        page.OnAddItem();
        page.Pick(2);
        page.OnAddItem();
        page.SaveTestConfig();
    }));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0],
              (std::pair<std::u16string, std::u16string>{u"Write to storage card failed.", u"VETA"}));
    EXPECT_FALSE(std::filesystem::exists(Card() / "VETACFG"));
    EXPECT_EQ(ReadWholeFile(Host("Veta/VETACFG").string()), "suite's own");
    EXPECT_TRUE(page.requests.empty());
}

// The gate has passed, but a save finds no VETA.EXE on the card: the box names the reason, the
// page asks to be removed and nothing is written.
TEST_F(ConfigPageTest, ACardWithoutTheSuiteRemovesThePage) {
    std::filesystem::remove(Card() / "VETA.EXE");
    TestConfigPage page;
    ASSERT_TRUE(WithConfigPage(page, [&] { page.SaveTestConfig(); }));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].first, u"Reason:\nStorage Card may had been remove from slot.\n");
    EXPECT_EQ(page.messages[0].second, u"Config page would be removed");
    EXPECT_EQ(page.requests, (std::vector<WPARAM>{PAGE_REMOVE_CONFIG}));
    EXPECT_FALSE(std::filesystem::exists(Card() / "VETACFG"));
}

// Each check a save makes before it writes: its reason in the box, the page removed, no file.
TEST_F(ConfigPageTest, ASaveThatCannotWriteSaysWhyAndRemovesThePage) {
    // Both checks come after the gate: clearing the card folder in the body, and a directory named
    // VETACFG where the file would be made.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::u16string reason;
    } cases[] = {
        {"no card folder known",
         [] { ASSERT_TRUE(SetItemString(u"Main", u"AutoRunDirectory", u"")); },
         u"Cannot get storage card Dir.\n"},
        {"the file cannot be made",
         [this] { std::filesystem::create_directories(Card() / "VETACFG"); },
         u"Reason:\nCreate Config File on storage card failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case empties the card folder and the second leaves a directory, so each pass
        // restores the folder and removes both leftovers before its page is made.
        ASSERT_TRUE(SetItemString(u"Main", u"AutoRunDirectory", u"\\CF Card\\"));
        std::filesystem::remove_all(Card() / "VETACFG");
        std::filesystem::remove(Host("Veta/VETACFG"));
        TestConfigPage page;
        // After the gate, which reads the card folder too.
        ASSERT_TRUE(WithConfigPage(page, [&] {
            c.arrange();
            page.SaveTestConfig();
        }));
        ASSERT_EQ(page.messages.size(), 1u);
        EXPECT_EQ(page.messages[0].first, c.reason);
        EXPECT_EQ(page.messages[0].second, u"Config page would be removed");
        EXPECT_EQ(page.requests, (std::vector<WPARAM>{PAGE_REMOVE_CONFIG}));
        EXPECT_FALSE(std::filesystem::exists(Host("Veta/VETACFG")));
    }
}

// A locked gate asks for the page's removal during its first activation and stops there, so the
// component box is never filled.
TEST_F(ConfigPageTest, ARefusedGateRemovesThePageBeforeItIsSetUp) {
    g_dwGateState = kGateLocked;
    TestConfigPage page;
    int components = -1;
    ASSERT_TRUE(WithConfigPage(page, [&] {
        components =
            static_cast<int>(SendMessageW(page.GetDlgItem(IDC_COMPONENT), CB_GETCOUNT, 0, 0));
    }));
    EXPECT_EQ(page.requests, (std::vector<WPARAM>{PAGE_REMOVE_CONFIG}));
    EXPECT_EQ(components, 0);
}

}  // namespace
