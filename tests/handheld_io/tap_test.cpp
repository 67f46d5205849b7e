// Taps and keys as a person gives them to a running handheld: "handheld ctl tap X Y" at a place
// found on a screenshot reaches the control the screen shows there in the program in front, a key
// goes through that program's dialog manager, and one program is in front at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/ce/device_state.h"
#include "platform/core/text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "tests/screen_text/screen_text.h"

namespace {

using emulator::testing::HandheldProcess;

const screen_text::Rgb kBlack{0, 0, 0};
const screen_text::Rgb kWhite{255, 255, 255};

// The screen font's cell (the handheld's font): where a text found on the screen is tapped.
constexpr int kGlyphWidth = 8, kGlyphHeight = 15;

class TapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start(false));
        for (const char* name : {"tapa.exe", "tapb.exe", "tapc.exe", "tapd.exe"})
            ASSERT_TRUE(hh_.PutFile(TAP_TARGET, std::string("Windows/") + name));
    }

    std::string Ctl(const std::string& line) const { return hh_.Control().Command(line); }
    std::string Log(const std::string& program) const {
        std::ifstream in(hh_.HostFile("Temp/" + program + ".log"));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Polls (real time, stretched by the test time scale) until `done` holds.
    static bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(ms * platform::testing::RealTimeScale());
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    bool LogHas(const std::string& program, const std::string& line) const {
        return WaitFor([&] { return Log(program).find(line + "\n") != std::string::npos; });
    }
    void Run(const std::string& program, const std::string& args = "") {
        ASSERT_EQ(
            Ctl("run \\Windows\\" + program + (args.empty() ? "" : " " + args)).rfind("ok", 0), 0u);
        ASSERT_TRUE(LogHas(program, "ready")) << Log(program);
    }
    emulator::RgbImage Screenshot() const {
        const auto png = shots_.Path() / "screen.png";
        emulator::RgbImage image;
        std::string why;
        if (Ctl("screenshot " + png.string()) != "ok" || !emulator::ReadPng(png, &image, &why))
            ADD_FAILURE() << "no screenshot: " << why;
        return image;
    }
    // Where the screen shows `text` (black on white), once it does.
    std::pair<int, int> Find(const std::string& text, screen_text::Rgb ink = kBlack,
                             screen_text::Rgb paper = kWhite) {
        std::optional<std::pair<int, int>> at;
        EXPECT_TRUE(WaitFor([&] {
            at = screen_text::FindText(Screenshot(), text, ink, paper);
            return at.has_value();
        })) << "\""
            << text << "\" is not on the screen";
        return at.value_or(std::pair{-1, -1});
    }
    // A tap in the middle of the text's first letter.
    std::string TapOn(const std::string& text) {
        const auto [x, y] = Find(text);
        return Ctl("tap " + std::to_string(x + kGlyphWidth / 2) + " " +
                   std::to_string(y + kGlyphHeight / 2));
    }
    std::string Front() const { return Ctl("front"); }

    HandheldProcess hh_;
    platform::testing::TempFolder shots_{"tap_test"};
};

TEST_F(TapTest, ATapReachesTheControlTheScreenShowsUnderTheStylus) {
    Run("tapa.exe");
    // A push button is pressed, a check box toggles, a disabled button takes nothing.
    EXPECT_EQ(TapOn("Press").rfind("ok pid=", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1001 0"));
    EXPECT_EQ(TapOn("Check").rfind("ok pid=", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1002 0 checked=1"));
    EXPECT_EQ(TapOn("Off"), "ok nothing");
    // A tab selects its page, with the tab control's notices.
    ASSERT_EQ(TapOn("Two").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "notify 1004 -551 tab=1")) << Log("tapa.exe");
    // A combo box opens its list; a tap on an item chooses it and closes the list.
    ASSERT_EQ(TapOn("Red").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1005 7 sel=0"));
    ASSERT_EQ(TapOn("Blue").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1005 1 sel=2"));
    EXPECT_TRUE(LogHas("tapa.exe", "command 1005 8 sel=2"));
    // A list box row is selected; the selection shows white on the caption's blue.
    ASSERT_EQ(TapOn("Dog").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1006 1 sel=1"));
    EXPECT_TRUE(WaitFor([&] {
        return screen_text::FindText(Screenshot(), "Dog", kWhite, emulator::Rgb565ToRgb(0x0010))
            .has_value();
    }));
    // A list-view row: its tick box toggles the tick, its text selects it.
    const auto [ax, ay] = Find("Alpha");
    ASSERT_EQ(Ctl("tap " + std::to_string(ax - 9) + " " + std::to_string(ay + 6)).rfind("ok", 0),
              0u);
    EXPECT_TRUE(LogHas("tapa.exe", "notify 1007 -101 row=0 ticked=0 selected=0"))
        << Log("tapa.exe");
    ASSERT_EQ(TapOn("Beta").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "notify 1007 -101 row=1 ticked=1 selected=1"))
        << Log("tapa.exe");
    // A static that notifies.
    ASSERT_EQ(TapOn("Link").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1009 0"));
    // The program's own child window and the dialog itself get the stylus in client coordinates:
    // the dialog covers the screen under the task bar (26), its client area starts under its
    // caption (22) and inside its frame (3); the child window sits at 170,200 of it.
    EXPECT_EQ(Ctl("tap 180 260").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "click child 7 12")) << Log("tapa.exe");
    EXPECT_EQ(Ctl("tap 230 300").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "click dialog 227 252")) << Log("tapa.exe");
    // Beside every window nothing happens.
    EXPECT_EQ(Ctl("tap 5 5"), "ok nothing");
    EXPECT_EQ(Ctl("tap 240 10").rfind("error tap: X is 0-239", 0), 0u);
}

// "handheld ctl rotate" turns the screen as the OS does: every program's top-level window is told
// (WM_SETTINGCHANGE), the screenshot takes the turned shape, and a tap in the turned screen's
// coordinates lands on what the screen shows there.
TEST_F(TapTest, AScreenTurnTellsEveryProgramAndTapsLandOnTheTurnedScreen) {
    // With no program shown, the home screen takes the turned screen: its caption band reaches the
    // far side of the landscape screen.
    ASSERT_EQ(Ctl("rotate 270").rfind("ok windows=", 0), 0u);
    EXPECT_TRUE(WaitFor([&] {
        const auto shot = Screenshot();
        return shot.width == 320 && shot.At(310, 30) == emulator::Rgb565ToRgb(0x0010);
    })) << "the home screen is not across the turned screen";
    ASSERT_EQ(Ctl("rotate 0").rfind("ok windows=", 0), 0u);
    Run("tapa.exe");
    Run("tapb.exe");  // in front; tapa behind it is told too
    const auto count = [&](const std::string& program, const std::string& line) {
        const std::string log = Log(program);
        int n = 0;
        for (std::size_t at = log.find(line + "\n"); at != std::string::npos;
             at = log.find(line + "\n", at + 1))
            ++n;
        return n;
    };
    const std::string told = "setting-change 12290";  // SETTINGCHANGE_RESET
    struct Turn {
        int degrees;
        int width, height;
    };
    int turns = 0, presses = 0;
    for (const Turn t :
         {Turn{90, 320, 240}, Turn{180, 240, 320}, Turn{270, 320, 240}, Turn{0, 240, 320}}) {
        SCOPED_TRACE("turned to " + std::to_string(t.degrees));
        ASSERT_EQ(Ctl("rotate " + std::to_string(t.degrees)).rfind("ok windows=", 0), 0u);
        ++turns;
        for (const char* program : {"tapa.exe", "tapb.exe"})
            ASSERT_TRUE(WaitFor([&] { return count(program, told) == turns; })) << program << ":\n"
                                                                                << Log(program);
        ASSERT_TRUE(WaitFor([&] {
            const auto shot = Screenshot();
            return shot.width == t.width && shot.height == t.height;
        })) << "the screenshot is "
            << t.width << " x " << t.height;
        // The button the turned screen shows is pressed where it shows.
        ASSERT_EQ(TapOn("Press").rfind("ok pid=", 0), 0u);
        ++presses;
        EXPECT_TRUE(WaitFor([&] { return count("tapb.exe", "command 1001 0") == presses; }))
            << Log("tapb.exe");
        // The dialog covers the turned screen: its far corner takes the stylus there, in its
        // client coordinates (under the task bar, 26, and the caption, 22; inside the frame, 3).
        const int x = t.width - 10, y = t.height - 10;
        ASSERT_EQ(Ctl("tap " + std::to_string(x) + " " + std::to_string(y)).rfind("ok", 0), 0u);
        EXPECT_TRUE(LogHas("tapb.exe", "click dialog " + std::to_string(x - 3) + " " +
                                           std::to_string(y - 26 - 22)))
            << Log("tapb.exe");
        EXPECT_EQ(Ctl("tap " + std::to_string(t.width) + " 0").rfind("error tap: X is 0-", 0), 0u);
    }
    EXPECT_EQ(count("tapa.exe", "command 1001 0"), 0) << "the program behind took no tap";
    // A setting change alone tells every program and turns nothing.
    ASSERT_EQ(Ctl("setting-change").rfind("ok windows=", 0), 0u);
    for (const char* program : {"tapa.exe", "tapb.exe"})
        EXPECT_TRUE(WaitFor([&] { return count(program, told) == turns + 1; })) << Log(program);
    EXPECT_EQ(Screenshot().width, 240);
    EXPECT_EQ(Ctl("rotate 45").rfind("error rotate: 0, 90, 180 or 270, not 45", 0), 0u);
}

TEST_F(TapTest, TheActionKeyPressesTheFocusedButtonAndTheArrowsMoveTheFocus) {
    Run("tapa.exe");
    // The first tab stop has the focus: "Press".
    ASSERT_EQ(Ctl("press pad-centre"), "ok");
    EXPECT_TRUE(LogHas("tapa.exe", "command 1001 0"));
    ASSERT_EQ(Ctl("press pad-down"), "ok");  // the focus moves on to "Check"
    ASSERT_EQ(Ctl("key 0x20"), "ok");        // and Space ticks it
    EXPECT_TRUE(LogHas("tapa.exe", "command 1002 0 checked=1")) << Log("tapa.exe");
    // A key the dialog manager has no use for reaches nobody else.
    ASSERT_EQ(Ctl("press app1"), "ok");
    EXPECT_EQ(Log("tapa.exe").find("command 1001 0\ncommand 1001"), std::string::npos);
}

TEST_F(TapTest, OneProgramIsInFrontAndTheOneBeforeComesBackWhenItEnds) {
    Run("tapa.exe");
    EXPECT_NE(Front().find("\\Windows\\tapa.exe|"), std::string::npos) << Front();
    // A program that shows no window never takes the front.
    Run("tapb.exe", "hidden");
    EXPECT_NE(Front().find("\\Windows\\tapa.exe|"), std::string::npos) << Front();
    Run("tapc.exe");
    EXPECT_NE(Front().find("\\Windows\\tapc.exe|"), std::string::npos) << Front();
    const std::string ps = Ctl("ps");
    EXPECT_NE(ps.find("\t*"), std::string::npos) << ps;
    EXPECT_NE(ps.substr(ps.find("\t*")).find("\\Windows\\tapc.exe|"), std::string::npos) << ps;
    // The taps go to the program in front only.
    ASSERT_EQ(TapOn("Press").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapc.exe", "command 1001 0"));
    EXPECT_EQ(Log("tapa.exe").find("command"), std::string::npos);
    // It ends: the one before is in front again.
    ASSERT_EQ(TapOn("Quit").rfind("ok", 0), 0u);
    EXPECT_TRUE(WaitFor([&] { return Front().find("\\Windows\\tapa.exe|") != std::string::npos; }))
        << Front();
    // SetForegroundWindow from another program raises a window's program.
    Run("tapc.exe");
    ASSERT_TRUE(WaitFor([&] { return Front().find("\\Windows\\tapc.exe|") != std::string::npos; }));
    Run("tapd.exe", "raise tapa.exe");
    EXPECT_TRUE(LogHas("tapd.exe", "raised 1")) << Log("tapd.exe");
    EXPECT_NE(Front().find("\\Windows\\tapa.exe|"), std::string::npos) << Front();
    ASSERT_EQ(TapOn("Press").rfind("ok", 0), 0u);
    EXPECT_TRUE(LogHas("tapa.exe", "command 1001 0"));
}

TEST_F(TapTest, AProgramThatTakesNoInputKeepsTheHandheldWaitingNoLongerThanItsLimit) {
    Run("tapa.exe", "nopump");
    ASSERT_TRUE(WaitFor([&] { return Front().find("\\Windows\\tapa.exe|") != std::string::npos; }));
    for (const char* command : {"tap 100 100", "press pad-centre"}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = Ctl(command);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::seconds(8) * platform::testing::RealTimeScale());
        EXPECT_NE(answer.find(" within " + std::to_string(5 * platform::testing::RealTimeScale()) +
                              " s"),
                  std::string::npos)
            << answer;
        EXPECT_NE(answer.find("did not take the"), std::string::npos) << answer;
        EXPECT_EQ(answer.rfind("error", 0), 0u) << answer;
    }
    EXPECT_EQ(Ctl("status").rfind("ok", 0), 0u);
}

}  // namespace

namespace {

// Scripts of handheld programs act as a person does: taps on the program's screen, keys through
// its dialog manager, control commands to its own handheld, screenshots.
class ScriptedTapTest : public TapTest {
  protected:
    // Gives `text` as the script of the next start of `program`; the handheld's answer.
    std::string GiveScript(const std::string& program, const std::string& text) {
        const auto file = shots_.Path() / (program + ".script");
        { std::ofstream(file) << text; }
        return Ctl("script " + program + " " + file.string());
    }
    std::string Transcript(const std::string& program) const {
        std::ifstream in(ce::TranscriptFileFor(
            ce::ScriptFileFor(ce::DeviceState(hh_.StateDir()), platform::Utf8ToWide(program))));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool TranscriptHas(const std::string& program, const std::string& text) const {
        return WaitFor([&] { return Transcript(program).find(text) != std::string::npos; });
    }
};

// The dialog's client area starts at 3,48 of the screen (under the task bar and the caption);
// a dialog unit is 6/4 pixels across and 13/8 down. "Press" {4,4,40,14} is centred at 39,65,
// "Check" {50,4,50,12} at 115,64, "Quit" {110,110,40,14} at 198,238.
TEST_F(ScriptedTapTest, AScriptTapsKeysAndDrivesItsHandheldToItsEnd) {
    const auto shot = shots_.Path() / "scripted.png";
    ASSERT_EQ(GiveScript("tapa.exe",
                         "wait-dialog 700\n"
                         "key return             # the focused button: Press\n"
                         "tap 115 64\n"
                         "expect 1002 checked\n"
                         "handheld battery 20\n"
                         "sleep 20\n"
                         "screenshot \"" +
                             shot.string() +
                             "\"\n"
                             "tap 198 238            # Quit ends the program\n"),
              "ok");
    Run("tapa.exe");
    ASSERT_TRUE(TranscriptHas("tapa.exe", "done\n")) << Transcript("tapa.exe");
    EXPECT_EQ(Transcript("tapa.exe").find("FAILED"), std::string::npos) << Transcript("tapa.exe");
    EXPECT_TRUE(LogHas("tapa.exe", "command 1001 0")) << Log("tapa.exe");
    EXPECT_TRUE(LogHas("tapa.exe", "command 1002 0 checked=1")) << Log("tapa.exe");
    EXPECT_TRUE(LogHas("tapa.exe", "command 1011 0")) << Log("tapa.exe");
    // The key went first, the taps after it.
    const std::string log = Log("tapa.exe");
    EXPECT_LT(log.find("command 1001 0"), log.find("command 1002 0")) << log;
    std::ifstream profile(hh_.StateDir() / "profile.txt");
    std::ostringstream p;
    p << profile.rdbuf();
    EXPECT_NE(p.str().find("battery_percent = 20"), std::string::npos) << p.str();
    // The screenshot shows the program as it was then: its check box ticked by the tap.
    emulator::RgbImage image;
    std::string why;
    ASSERT_TRUE(emulator::ReadPng(shot, &image, &why)) << why;
    EXPECT_TRUE(screen_text::FindText(image, "Press", kBlack, kWhite).has_value());
    const std::string status = Ctl("status");
    EXPECT_TRUE(status.ends_with("last_script_failure=none")) << status;
}

TEST_F(ScriptedTapTest, AFailedLineNamesWhatWentWrongAndEndsTheProgram) {
    struct Case {
        const char* program;
        const char* line;
        const char* why;
    };
    for (const Case& c : {
             Case{"tapb.exe", "tap 5 5", "nothing on the program's screen takes the tap"},
             Case{"tapc.exe", "handheld battery 300", "the handheld answered \"error"},
         }) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(
            GiveScript(c.program, std::string("wait-dialog 700\n") + c.line + "\ntap 198 238\n"),
            "ok");
        Run(c.program);
        ASSERT_TRUE(
            TranscriptHas(c.program, "FAILED line 2: " + std::string(c.line) + ": " + c.why))
            << Transcript(c.program);
        EXPECT_TRUE(WaitFor([&] { return Ctl("ps").find(c.program) == std::string::npos; }))
            << Ctl("ps");
        EXPECT_EQ(Log(c.program).find("command 1011"), std::string::npos) << Log(c.program);
        // The handheld keeps the failure once it has seen the program end.
        const std::string failure =
            "last_script_failure=\\Windows\\" + std::string(c.program) + ": FAILED line 2";
        EXPECT_TRUE(WaitFor([&] { return Ctl("status").find(failure) != std::string::npos; }))
            << Ctl("status");
    }
}

// A script the handheld cannot run is refused when it is given, with its line.
TEST_F(ScriptedTapTest, ABadScriptIsRefusedWhenGiven) {
    for (const auto& [text, why] : {
             std::pair{"handheld nosuch 1\n", "line 1: handheld unknown command: nosuch"},
             std::pair{"handheld battery\n", "line 1: handheld battery: missing PERCENT"},
             std::pair{"tap 10\n", "line 1: tap: wrong number of arguments"},
             std::pair{"key 300\n", "line 1: key: a key code"},
             std::pair{"sleep 60001\n", "line 1: sleep: 0-60000 ms"},
             std::pair{"screenshot \"shot.png\"\n", "line 1: screenshot: the file's path must be"},
         }) {
        SCOPED_TRACE(text);
        const std::string answer = GiveScript("tapd.exe", text);
        EXPECT_EQ(answer.rfind("error script: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(why), std::string::npos) << answer;
    }
}

}  // namespace
