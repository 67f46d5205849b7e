/*
 * Reads a UI script, splits each line into words, checks them against each command's shape, and
 * then runs the commands one by one on a detached thread. Dialog commands go through an Operator,
 * and handheld commands go through the ScriptDevice handed to SetScriptDevice. One process-wide
 * RunnerState, guarded by a single mutex, is shared by the runner thread, SetScriptDevice and an
 * exit handler; it holds the line being run, whether the runner is busy, and the transcript file.
 * Each line that succeeds writes "ok <line>" to the transcript, and the end of the script writes
 * "done". A failing line writes "FAILED line N", together with the open dialogs and windows, and
 * ends the process with kScriptFailedExitCode. StartScript registers the exit check and starts the
 * thread only after the whole script has parsed.
 */
#include "platform/ui/script.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/model.h"
#include "platform/ui/operator.h"

namespace ui {
namespace {

// One word of a script line. `quoted` tells text written in double quotes from a plain word, so a
// quoted "12" is never read as a number.
struct Word {
    std::string text;
    bool quoted = false;
};

// A non-empty script line: its 1-based line number, its text as written (for the transcript and
// for errors), and its words. words[0], the command name, is always present, because Parse keeps
// only lines that have words.
struct Command {
    int line = 0;
    std::string source;
    std::vector<Word> words;
};

// Blanks are spaces, tabs and carriage returns. A '#' at the start of a word ends the line. Words
// are appended to `out`; on failure `why` is set, and words pushed before the failure stay in
// `out`. Example: press "OK \"now\"" gives the plain word press and the quoted word OK "now".
bool SplitLine(std::string_view line, std::vector<Word>* out, std::string* why) {
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        if (c == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    text.push_back(d);
                    continue;
                }
                // A backslash that ends the line leaves `closed` false, so it is reported as
                // unterminated quoted text.
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                    case 'n':
                        text.push_back('\n');
                        break;
                    case 'r':
                        text.push_back('\r');
                        break;
                    case 't':
                        text.push_back('\t');
                        break;
                    case '\\':
                        text.push_back('\\');
                        break;
                    case '"':
                        text.push_back('"');
                        break;
                    default:
                        *why = std::string("unknown escape \\") + e;
                        return false;
                }
            }
            if (!closed) {
                *why = "unterminated quoted text";
                return false;
            }
            // "" gives an empty quoted word, which still counts as an argument.
            out->push_back({text, true});
        } else {
            // A plain word runs to the next blank, so a '#' or '"' inside it (a#b) is part of the
            // word.
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            out->push_back({std::string(line.substr(i, j - i)), false});
            i = j;
        }
    }
    return true;
}

// Only plain words of 1 to 10 characters are read, in base 10, and any trailing character rejects
// the word ("12abc"). A sign is accepted, so "-5" gives -5.
std::optional<long> Number(const Word& w) {
    // The empty check is needed because strtol on "" stops at once with `end` on the terminator,
    // which would pass the test below as 0.
    if (w.quoted || w.text.empty() || w.text.size() > 10) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(w.text.c_str(), &end, 10);
    if (*end) return std::nullopt;
    return v;
}

// The shape of each command: its name and what its words must be ('n' number, 'q' quoted text,
// 'x' either, 'w' a plain word, '?' an optional quoted text).
struct Shape {
    const char* name;
    // A trailing '*' lets any further words follow unchecked. "?" alone is handled apart from the
    // other letters in Check.
    const char* args;
};
// Check takes the first entry whose name matches. An 'x' slot is sorted out in Execute: a quoted
// word is read as text (a caption or label), a plain one as a number.
constexpr Shape kShapes[] = {
    {"wait-dialog", "x"}, {"wait-box", "?"},    {"wait-file", ""},    {"expect", "nw*"},
    {"press", "x"},       {"enter", ""},        {"escape", ""},       {"close", ""},
    {"tab", ""},          {"type", "q"},        {"set-text", "nq"},   {"select", "nn"},
    {"answer", "w"},      {"file", "q"},        {"file-cancel", ""},  {"wait-gone", ""},
    {"timeout", "n"},     {"select-tab", "nn"}, {"tick", "nn"},       {"untick", "nn"},
    {"choose", "x"},      {"tap", "nn"},        {"key", "w"},         {"handheld", "x*"},
    {"screenshot", "q"},  {"sleep", "n"},       {"wait-window", "q"},
};

// The keys a script names (a key code may be given instead).
constexpr std::pair<const char*, WPARAM> kKeyNames[] = {
    {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB},
    {"space", VK_SPACE},   {"back", VK_BACK},     {"up", VK_UP},
    {"down", VK_DOWN},     {"left", VK_LEFT},     {"right", VK_RIGHT},
};

// A key's code: a name above, a decimal number or 0x and hex digits, 1-254.
std::optional<WPARAM> KeyCode(const std::string& text) {
    // Names match exactly, in lower case only.
    for (const auto& [name, vk] : kKeyNames)
        if (text == name) return vk;
    // "0x" alone is too short to count as hex; it is read as decimal digits and rejected by the
    // digit test.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // At most four digits. Examples: "0x1B" gives 27, "27" gives 27, and "255" and "0" fall
    // outside 1-254 and are rejected.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    for (char d : digits)
        if (!(std::isdigit(static_cast<unsigned char>(d)) ||
              (hex && std::isxdigit(static_cast<unsigned char>(d)))))
            return std::nullopt;
    // The digits were all checked above, so stoul is given only digits of its base.
    const unsigned long v = std::stoul(digits, nullptr, hex ? 16 : 10);
    if (v < 1 || v > 254) return std::nullopt;
    return static_cast<WPARAM>(v);
}

// The words of a `handheld` line as they go to the handheld; a quoted word in double quotes.
std::vector<std::string> HandheldWords(const Command& c) {
    // Skips words[0] ("handheld") and puts a quoted word back in quotes. Example: handheld press
    // "app 1" gives press and "app 1". Check refuses quotes and line breaks inside these words, so
    // re-quoting keeps each word whole.
    std::vector<std::string> words;
    for (std::size_t i = 1; i < c.words.size(); ++i)
        words.push_back(c.words[i].quoted ? "\"" + c.words[i].text + "\"" : c.words[i].text);
    return words;
}

// The longest `sleep` a script may ask for: 60 s.
constexpr long kLongestSleepMs = 60000;

// Precondition: c.words is not empty. The name is looked up in kShapes, the count and kind of each
// word are checked, and then the rules particular to a command are applied. On failure the reason
// is set in `why` and false is returned.
bool Check(const Command& c, std::string* why, const HandheldCommandCheck& checkHandheld) {
    const std::string& name = c.words[0].text;
    for (const Shape& s : kShapes) {
        if (name != s.name) continue;
        std::string args = s.args;
        // The number of words after the command name.
        std::size_t n = c.words.size() - 1;
        // Only wait-box has this shape: no word, or a single quoted caption.
        if (args == "?") {
            if (n > 1 || (n == 1 && !c.words[1].quoted)) {
                *why = name + " takes at most a quoted caption";
                return false;
            }
            return true;
        }
        bool rest = !args.empty() && args.back() == '*';
        if (rest) args.pop_back();
        // Examples: "x" (press) needs exactly one word; "nw*" (expect) needs at least two and
        // allows more.
        if (n < args.size() || (!rest && n > args.size())) {
            *why = name + ": wrong number of arguments";
            return false;
        }
        for (std::size_t k = 0; k < args.size(); ++k) {
            const Word& w = c.words[k + 1];
            // An 'x' slot accepts any word at this stage.
            bool ok = args[k] == 'n'   ? Number(w).has_value()
                      : args[k] == 'q' ? w.quoted
                      : args[k] == 'w' ? !w.quoted
                                       : true;
            if (!ok) {
                *why = name + ": argument " + std::to_string(k + 1) + " is not what it takes";
                return false;
            }
        }
        // The expect kind's words must match its entry in the table exactly, in count and in kind.
        if (name == "expect") {
            // Each kind with the words that follow it ('n' number, 'q' quoted text).
            static const std::pair<const char*, const char*> kinds[] = {
                {"text", "q"},     {"contains", "q"}, {"enabled", ""},  {"disabled", ""},
                {"visible", ""},   {"hidden", ""},    {"checked", ""},  {"unchecked", ""},
                {"progress", "n"}, {"tab", "n"},      {"rows", "n"},    {"cell", "nnq"},
                {"image", "nnq"},  {"ticked", "n"},   {"unticked", "n"}, {"selected", "n"},
                {"font", "qnn"}};
            // Safe to index, because the "nw*" shape already required at least three words.
            const std::string& k = c.words[2].text;
            const char* shape = nullptr;
            for (auto& [kind, words] : kinds)
                if (k == kind) shape = words;
            // The total must be 3 plus the kind's letters. Example: expect 5 cell 0 1 "Name" has
            // six words, which is 3 + 3.
            bool ok = shape && c.words.size() == 3 + std::string_view(shape).size();
            // Stops at the first word that is not what the kind takes.
            for (std::size_t i = 0; ok && shape[i]; ++i)
                ok = shape[i] == 'n' ? Number(c.words[3 + i]).has_value() : c.words[3 + i].quoted;
            if (!ok) {
                *why =
                    "expect <id> text|contains \"...\", progress|tab|rows|selected <n>, cell|image "
                    "<row> <col> \"...\", ticked|unticked <row>, font \"face\" <height> <weight>, "
                    "or a state";
                return false;
            }
        }
        // Number() is known to hold a value here, because the "nn" shape was checked above.
        if (name == "tap" && (*Number(c.words[1]) < 0 || *Number(c.words[2]) < 0)) {
            *why = "tap <x> <y>: a place of the screen, in pixels from its top left corner";
            return false;
        }
        if (name == "key" && !KeyCode(c.words[1].text)) {
            *why =
                "key: a key code (27, 0x1B; 1-254) or return, escape, tab, space, back, up, down, "
                "left, right";
            return false;
        }
        if (name == "sleep" && (*Number(c.words[1]) < 0 || *Number(c.words[1]) > kLongestSleepMs)) {
            *why = "sleep: 0-" + std::to_string(kLongestSleepMs) + " ms";
            return false;
        }
        // The path is the quoted word ('q' shape), and it must start with '/'.
        if (name == "screenshot" && (c.words[1].text.empty() || c.words[1].text[0] != '/')) {
            *why = "screenshot: the file's path must be absolute (\"/tmp/screen.png\")";
            return false;
        }
        // These words are joined with spaces into a single command line for the handheld, with
        // quoted words re-quoted by HandheldWords, so a quote or line break inside a word is
        // refused.
        if (name == "handheld" || name == "screenshot") {
            for (std::size_t k = 1; k < c.words.size(); ++k)
                if (c.words[k].text.find_first_of("\"\n\r") != std::string::npos) {
                    *why = name + ": a word may hold no double quote and no line break";
                    return false;
                }
        }
        if (name == "handheld") {
            if (c.words[1].quoted) {
                *why = "handheld: the command is a plain word (handheld press app1)";
                return false;
            }
            // The check is optional. When it is given, it returns a reason for a command it
            // refuses, and that reason is reported after "handheld ".
            if (checkHandheld)
                if (auto wrong = checkHandheld(HandheldWords(c))) {
                    *why = "handheld " + *wrong;
                    return false;
                }
        }
        // These seven words are the ones Execute maps to dialog button IDs.
        if (name == "answer") {
            static const char* buttons[] = {"ok",    "cancel", "yes",   "no",
                                            "abort", "retry",  "ignore"};
            bool known = false;
            for (const char* b : buttons) known = known || c.words[1].text == b;
            if (!known) {
                *why = "answer ok|cancel|yes|no|abort|retry|ignore";
                return false;
            }
        }
        return true;
    }
    *why = "unknown command '" + name + "'";
    return false;
}

// Splits on '\n' and numbers the lines from 1. Blank and comment-only lines are counted but not
// kept. Parsing stops at the first bad line with "line N: why" (`error` may be null). Commands
// parsed before that line stay in `out`.
bool Parse(std::string_view text, std::vector<Command>* out, std::string* error,
           const HandheldCommandCheck& checkHandheld = {}) {
    int lineNo = 0;
    std::size_t pos = 0;
    // With `<=`, a text ending in '\n' yields one last empty line, and an empty text yields a
    // single empty line; both are skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        ++lineNo;
        Command c;
        c.line = lineNo;
        c.source = std::string(line);
        std::string why;
        if (!SplitLine(line, &c.words, &why) ||
            (!c.words.empty() && !Check(c, &why, checkHandheld))) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        if (!c.words.empty()) out->push_back(std::move(c));
        // The last line has no '\n' after it, so the loop ends here.
        if (end == text.size()) break;
        pos = end + 1;
    }
    return true;
}

// A list-view's tab or rows, for a failure's reason.
std::string DescribeRows(const ControlView& c) {
    // Appends to a control's line in a failure report: a tab control's selected tab, then each row
    // with its tick, its quoted texts and any image names in brackets.
    std::ostringstream o;
    if (c.kind == ControlKind::Tab) o << " tab " << c.selected;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        o << "\n      row " << r << (c.rows[r].ticked ? " ticked" : "");
        for (std::size_t k = 0; k < c.rows[r].texts.size(); ++k)
            o << " \"" << Narrow(c.rows[r].texts[k]) << "\""
              << (c.rows[r].images[k].empty() ? "" : " [" + Narrow(c.rows[r].images[k]) + "]");
    }
    return o.str();
}

// The open dialogs, then the plain windows on screen, each with its controls.
std::string Describe(const std::vector<DialogView>& dialogs,
                     const std::vector<DialogView>& windows) {
    // Each dialog is shown with its template ID, and each plain window as "window". Every control
    // is listed with its kind, ID, text and the states that differ from the usual.
    std::ostringstream o;
    if (dialogs.empty() && windows.empty()) o << "  (no dialog open)\n";
    // Dialogs come first and windows after, so the report keeps that order.
    std::vector<std::pair<const DialogView*, bool>> all;  // and whether it is a plain window
    for (auto& d : dialogs) all.emplace_back(&d, false);
    for (auto& w : windows) all.emplace_back(&w, true);
    for (auto [p, plain] : all) {
        const DialogView& d = *p;
        if (plain)
            o << "  window";
        else
            o << "  dialog " << d.templateId;
        o << " \"" << Narrow(d.caption) << "\"" << (d.enabled ? "" : " (disabled)") << "\n";
        for (auto& c : d.controls) {
            o << "    " << ControlKindName(c.kind) << ' ' << c.id << " \"" << Narrow(c.text)
              << "\"";
            if (!c.enabled) o << " disabled";
            if (!c.visible) o << " hidden";
            if (c.checked) o << " checked";
            if (c.kind == ControlKind::Progress) o << " progress " << c.progressPos;
            o << DescribeRows(c) << "\n";
        }
    }
    return o.str();
}

// A command's effect (a press, a close, an answer) may end the program at once; its exit waits
// a moment for the runner to write that command's line (and "done" after the last), so the
// transcript says how far the script got. The runner is idle only while it waits for a window.
// A program that ends with lines of its script not yet run has not done what the script expected
// of it: its exit says so in the transcript and with the failed line's exit code, unless the line
// being run is the last and may itself end the program (an input, or waiting for a dialog to go).
struct RunnerState {
    // Every field below is read and written only under this mutex.
    std::mutex m;
    std::condition_variable changed;
    // True while the runner runs a line that is not a wait, or sits between lines. False while it
    // waits for a window, and after "done", so the exit handler can tell when the runner is idle.
    bool busy = false;
    FILE* transcript = nullptr;
    // A copy of the script, for the exit handler; the runner thread keeps its own.
    std::vector<Command> commands;
    std::size_t current = 0;  // the line being run
    bool finished = false;    // "done" written, or the run failed and ends the program
    bool keepUnreached = false;  // PLATFORM_UI_SCRIPT_KEEP_UNREACHED: see script.h
    ScriptDevice device;      // the handheld's screen and control socket, when there is one
};

RunnerState& State() {
    // Allocated and never deleted, so no destructor tears it down at exit while the detached
    // runner thread or the exit handler may still lock its mutex.
    static auto* state = new RunnerState;  // outlives every exit handler
    return *state;
}

// Writes to the transcript; the caller holds the state's lock.
void WriteLocked(const std::string& s) {
    // There is no transcript when PLATFORM_UI_TRANSCRIPT was unset or empty, or when the file
    // could not be opened. Each write is flushed, so the lines are in the file even if the process
    // ends through _Exit.
    FILE* t = State().transcript;
    if (!t) return;
    std::fputs(s.c_str(), t);
    std::fflush(t);
}

bool IsWait(const Command& c) {
    const std::string& name = c.words[0].text;
    // Covers wait-dialog, wait-box, wait-file, wait-window and wait-gone.
    return name.rfind("wait-", 0) == 0;
}

// A line whose running may see the program end: an input that closes its last window, or the
// wait for the last window to go.
bool MayEndTheProgram(const Command& c) {
    const std::string& name = c.words[0].text;
    // wait-gone counts although it is a wait. Any input (press, tap, key, handheld, answer, ...)
    // counts. expect, timeout, sleep, screenshot and the other waits do not.
    return name == "wait-gone" || (!IsWait(c) && name != "expect" && name != "timeout" &&
                                   name != "sleep" && name != "screenshot");
}

// Runs from atexit when the program exits normally. Waits up to 2 s for the runner to be idle (in
// a wait) or finished, so the line being run can write its result. Then it either drops a script
// that was never reached, completes the script, or reports the unreached lines as a failure.
void CheckTheScriptRanToItsEnd() {
    std::unique_lock<std::mutex> g(State().m);
    RunnerState& s = State();
    // wait_for returns either when the predicate holds or when the 2 s are up; both cases go on
    // below.
    s.changed.wait_for(g, std::chrono::seconds(2), [&] { return !s.busy || s.finished; });
    if (s.finished) return;
    // The runner checks `finished` under the lock before each write, so from here on it writes
    // nothing.
    s.finished = true;  // the runner writes nothing more
    const std::size_t n = s.commands.size();
    // With a script left for this start (PLATFORM_UI_SCRIPT_KEEP_UNREACHED), a program that ends
    // while its script still waits for the first window (a second start that finds the program
    // running and hands over to it) never reached the script: nothing of it was run, and the
    // handheld keeps it for the program's next start.
    bool reached = !s.keepUnreached || s.current >= n || !IsWait(s.commands[s.current]);
    for (std::size_t i = 0; !reached && i < s.current; ++i)
        reached = s.commands[i].words[0].text != "timeout";
    if (!reached) {
        // Closed with nothing written for this run.
        if (s.transcript) std::fclose(s.transcript);
        s.transcript = nullptr;
        std::fprintf(stderr,
                     "ui script: the program ended before its script's first window came; "
                     "the script did not run\n");
        return;
    }
    // `current >= n` holds only for an empty script. Otherwise, when the last line may itself end
    // the program (say a press that closes the last dialog), its "ok" and "done" are written on
    // its behalf.
    if (s.current >= n || (s.current + 1 == n && MayEndTheProgram(s.commands.back()))) {
        WriteLocked(s.current < n ? "ok " + s.commands.back().source + "\ndone\n" : "done\n");
        if (s.transcript) std::fclose(s.transcript);
        s.transcript = nullptr;
        return;
    }
    const Command& c = s.commands[s.current];
    // Example: a five-line script ending on index 2 gives "with this line and 2 more not yet run".
    const std::string why = "the program ended with this line and " +
                            std::to_string(n - s.current - 1) + " more not yet run";
    WriteLocked("FAILED line " + std::to_string(c.line) + ": " + c.source + ": " + why + "\n");
    if (s.transcript) std::fclose(s.transcript);
    s.transcript = nullptr;
    std::fprintf(stderr, "ui script: line %d: %s: %s\n", c.line, c.source.c_str(), why.c_str());
    // _Exit flushes no stdio stream, so everything is flushed first.
    std::fflush(nullptr);
    // Ends at once with the script's failure code in place of the program's own exit status,
    // skipping any remaining exit handlers.
    std::_Exit(kScriptFailedExitCode);
}

// Lives on the detached thread. `current_` is the window found by the latest wait and is acted on
// by the lines that follow. `op_` waits up to `timeoutMs_`.
class Runner {
  public:
    explicit Runner(std::vector<Command> commands) : commands_(std::move(commands)) {}

    // Each line records itself as current under the lock, runs without the lock, and then writes
    // its result under the lock. A line stops quietly whenever the exit handler has already marked
    // the run finished.
    void Run() {
        for (std::size_t i = 0; i < commands_.size(); ++i) {
            const Command& c = commands_[i];
            {
                std::lock_guard<std::mutex> g(State().m);
                if (State().finished) return;  // the program is ending
                State().current = i;
                // The notify wakes the exit handler if it is waiting for the runner to go idle in
                // a wait.
                State().busy = !IsWait(c);
                State().changed.notify_all();
            }
            std::string why;
            if (!Execute(c, &why)) {
                // The screen is described before the lock is taken, so the lock is not held while
                // windows are queried.
                const std::string screen = Describe(OpenDialogs(), OpenPlainWindows());
                std::lock_guard<std::mutex> g(State().m);
                // The exit handler may have ended the run first; then it alone reports.
                if (State().finished) return;
                State().finished = true;
                WriteLocked("FAILED line " + std::to_string(c.line) + ": " + c.source + ": " + why +
                            "\n" + screen);
                std::fprintf(stderr, "ui script: line %d: %s: %s\n", c.line, c.source.c_str(),
                             why.c_str());
                if (State().transcript) std::fclose(State().transcript);
                State().transcript = nullptr;
                // _Exit from this thread ends the whole process without running atexit handlers,
                // so CheckTheScriptRanToItsEnd does not report this run a second time.
                std::_Exit(kScriptFailedExitCode);
            }
            std::lock_guard<std::mutex> g(State().m);
            if (State().finished) return;
            // The line is busy again as its "ok" is written, until the next line sets busy for
            // itself.
            State().busy = true;
            WriteLocked("ok " + c.source + "\n");
        }
        std::lock_guard<std::mutex> g(State().m);
        if (State().finished) return;
        WriteLocked("done\n");
        if (State().transcript) std::fclose(State().transcript);
        State().transcript = nullptr;
        // Marked finished with busy false, and then notified, so the exit handler returns at once
        // without writing.
        State().finished = true;
        State().busy = false;
        State().changed.notify_all();
    }

  private:
    // Every command after the waits, `timeout` and the handheld ones needs a window from an
    // earlier wait.
    bool Current(std::string* why) {
        if (!current_) {
            *why = "no dialog or window waited for yet";
            return false;
        }
        return true;
    }

    // Returns false with the reason in `why`. `num` dereferences Number(), which relies on Check
    // having accepted the word as a number in an 'n' slot. `found` makes a window that came the
    // current one for the lines that follow.
    bool Execute(const Command& c, std::string* why) {
        const std::string& name = c.words[0].text;
        auto arg = [&](std::size_t i) -> const Word& { return c.words[i]; };
        auto num = [&](std::size_t i) { return static_cast<int>(*Number(arg(i))); };
        auto wide = [&](std::size_t i) { return platform::Utf8ToWide(arg(i).text); };
        auto found = [&](std::optional<DialogView> d, const char* what) {
            if (!d) {
                *why = std::string("no ") + what + " came";
                return false;
            }
            current_ = d->hwnd;
            return true;
        };
        if (name == "timeout") {
            // A new Operator takes the new limit. The limit also bounds AwaitFront and the
            // handheld's answer wait in Control.
            timeoutMs_ = num(1);
            op_ = Operator(std::chrono::milliseconds(timeoutMs_));
            return true;
        }
        // These do not act on a waited-for window, so they are sent on before the Current check.
        if (name == "tap" || name == "key" || name == "handheld" || name == "screenshot" ||
            name == "sleep")
            return OnHandheld(c, why);
        if (name == "wait-dialog") {
            // A quoted word waits for a dialog by its caption, a plain number by its template ID.
            return arg(1).quoted ? found(op_.WaitForDialog(wide(1)), "such dialog")
                                 : found(op_.WaitForDialogId(num(1)), "such dialog");
        }
        if (name == "wait-box")
            return found(op_.WaitForMessageBox(c.words.size() > 1 ? wide(1) : u""), "message box");
        if (name == "wait-file") return found(op_.WaitForFileDialog(), "file dialog");
        if (name == "wait-window") return found(op_.WaitForWindow(wide(1)), "such window");
        if (!Current(why)) return false;
        HWND d = current_;
        auto done = [&](bool ok, const char* what) {
            if (!ok) *why = what;
            return ok;
        };
        if (name == "expect") {
            int id = num(1);
            const std::string& kind = arg(2).text;
            // The row index comes from words[3] and the column from words[4]. Either gives nullptr
            // when it is out of range, so the test fails instead of reading past the rows.
            auto row = [&](const ControlView& v) -> const ListRowView* {
                int r = num(3);
                return r >= 0 && r < static_cast<int>(v.rows.size()) ? &v.rows[r] : nullptr;
            };
            auto cell = [&](const std::vector<std::u16string>& cells) -> const std::u16string* {
                int col = num(4);
                return col >= 0 && col < static_cast<int>(cells.size()) ? &cells[col] : nullptr;
            };
            // WaitControl is given the test for the kind; "text" compares the whole text and
            // "contains" looks for a substring.
            bool ok = op_.WaitControl(d, id, [&](const ControlView& v) {
                if (kind == "text") return v.text == wide(3);
                if (kind == "tab") return v.kind == ControlKind::Tab && v.selected == num(3);
                if (kind == "selected") return v.selected == num(3);
                if (kind == "font")
                    return v.fontFace == wide(3) && v.fontHeight == num(4) &&
                           v.fontWeight == num(5);
                if (kind == "rows") return static_cast<int>(v.rows.size()) == num(3);
                if (kind == "cell" || kind == "image") {
                    const ListRowView* r = row(v);
                    const std::u16string* t =
                        r ? cell(kind == "cell" ? r->texts : r->images) : nullptr;
                    return t && *t == wide(5);
                }
                if (kind == "ticked" || kind == "unticked") {
                    const ListRowView* r = row(v);
                    return r && r->ticked == (kind == "ticked");
                }
                if (kind == "contains") return v.text.find(wide(3)) != std::u16string::npos;
                if (kind == "enabled") return v.enabled;
                if (kind == "disabled") return !v.enabled;
                if (kind == "visible") return v.visible;
                if (kind == "hidden") return !v.visible;
                if (kind == "checked") return v.checked != 0;
                if (kind == "unchecked") return v.checked == 0;
                // Only "progress" gets here, since Check admits no other kind.
                return v.progressPos == num(3);
            });
            if (!ok) {
                // On failure the reason tells which case it was: the window is gone, the ID names
                // no control, or the control's current state.
                auto v = ViewOf(d);
                auto cv = ControlOf(d, id);
                *why = !v    ? "the window is gone"
                       : !cv ? "no control " + std::to_string(id)
                             : "control is \"" + Narrow(cv->text) + "\"" +
                                   (cv->enabled ? "" : " disabled") + DescribeRows(*cv) +
                                   " (selected " + std::to_string(cv->selected) + ", font \"" +
                                   Narrow(cv->fontFace) + "\" " +
                                   std::to_string(cv->fontHeight) + " " +
                                   std::to_string(cv->fontWeight) + ")";
            }
            return ok;
        }
        if (name == "press")
            return done(arg(1).quoted ? op_.Press(d, wide(1)) : op_.Press(d, num(1)),
                        "no such button, or it does not take input");
        if (name == "enter") return done(op_.Enter(d), "the dialog takes no input");
        if (name == "escape") return done(op_.Escape(d), "the dialog takes no input");
        if (name == "close") return done(op_.Close(d), "the dialog takes no input");
        if (name == "tab") return done(op_.Tab(d), "the dialog takes no input");
        if (name == "type") return done(op_.Type(d, wide(1)), "the dialog takes no input");
        if (name == "set-text") return done(op_.SetText(d, num(1), wide(2)), "no such edit field");
        if (name == "select") return done(op_.Select(d, num(1), num(2)), "no such list item");
        if (name == "select-tab")
            return done(op_.SelectTab(d, num(1), num(2)), "no such tab control or tab");
        if (name == "tick" || name == "untick")
            return done(op_.Tick(d, num(1), num(2), name == "tick"),
                        "no such list-view row with a tick");
        if (name == "choose")
            return done(arg(1).quoted ? op_.Choose(wide(1)) : op_.Choose(num(1)),
                        "no popup menu with such an item came, or it stayed open");
        if (name == "answer") {
            // Maps the word Check allowed to the standard message-box button ID.
            static const std::pair<const char*, int> ids[] = {
                {"ok", IDOK},       {"cancel", IDCANCEL}, {"yes", IDYES},      {"no", IDNO},
                {"abort", IDABORT}, {"retry", IDRETRY},   {"ignore", IDIGNORE}};
            int id = 0;
            for (auto& [w, v] : ids)
                if (arg(1).text == w) id = v;
            return done(op_.Answer(d, id), "the box has no such button, or did not close");
        }
        if (name == "file") return done(op_.AnswerFile(d, wide(1)), "not a file dialog");
        if (name == "file-cancel") return done(op_.CancelFile(d), "not a file dialog");
        if (name == "wait-gone") return done(op_.WaitGone(d), "the dialog is still open");
        *why = "unknown command";
        return false;
    }

    // How long the handheld waits for a program to take a tap or key (as for `handheld ctl`).
    static int InputLimitMs() { return platform::StretchedMs(5000); }

    // A copy taken under the lock, so SetScriptDevice may replace the device while a handheld
    // command runs.
    static ScriptDevice Device() {
        std::lock_guard<std::mutex> g(State().m);
        return State().device;
    }

    // Waits up to the time-out for this program to be the one the screen shows (or, for a key,
    // the one that holds the keys).
    bool AwaitFront(const ScriptDevice& device, bool key, std::string* why) const {
        // Polls every 10 ms until the deadline set by the script's time-out. A key is also
        // accepted when this process holds the keys.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            if (device.inFront() || (key && detail::HoldsKeys())) return true;
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        *why = "the program is not in front (pid " + std::to_string(FrontProcess()) +
               " is), so it gets no " + (key ? "key" : "tap");
        return false;
    }

    static std::string InputFailure(InputOutcome outcome, const char* what) {
        // Whole seconds by integer division: 5000 ms reads "5 s".
        const std::string limit = std::to_string(InputLimitMs() / 1000) + " s";
        // Any outcome other than these two is reported as nothing on the screen taking the input.
        // Callers pass only outcomes other than Taken.
        switch (outcome) {
            case InputOutcome::NotTaken:
                return std::string("the program did not take the ") + what + " within " + limit;
            case InputOutcome::Stuck:
                return std::string("the program took the ") + what +
                       " and did not finish handling it within " + limit;
            default:
                return std::string("nothing on the program's screen takes the ") + what;
        }
    }

    // Sends one command to the handheld; false with the reason when it did not do it.
    bool Control(const ScriptDevice& device, const std::string& command, std::string* why) const {
        // A press may keep the handheld up to its input limit; the answer comes after that.
        const auto answer = device.control(command, std::max(timeoutMs_, InputLimitMs() + 5000));
        // No value means the handheld gave no answer within the wait. An answer counts as success
        // only when it starts with "ok".
        if (!answer) {
            *why = "the handheld did not answer \"" + command + "\"";
            return false;
        }
        if (answer->rfind("ok", 0) != 0) {
            *why = "the handheld answered \"" + *answer + "\"";
            return false;
        }
        return true;
    }

    // The commands that act on the program's handheld as a person does.
    bool OnHandheld(const Command& c, std::string* why) {
        const std::string& name = c.words[0].text;
        // The first word when it is a plain number, otherwise 0: x for tap, milliseconds for
        // sleep, and unused by the other commands.
        const int first = c.words.size() > 1 && !c.words[1].quoted && Number(c.words[1])
                              ? static_cast<int>(*Number(c.words[1]))
                              : 0;
        if (name == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(first));
            return true;
        }
        const ScriptDevice device = Device();
        // Until SetScriptDevice has given all three hooks, no handheld command other than sleep
        // can run.
        if (!device.control || !device.inFront || !device.draw) {
            *why = "this program shows no handheld screen (it runs on no handheld)";
            return false;
        }
        if (name == "tap") {
            // Check already made y a number that is not negative.
            const int y = static_cast<int>(*Number(c.words[2]));
            if (!AwaitFront(device, false, why)) return false;
            const InputOutcome outcome = detail::TapHere(first, y, InputLimitMs());
            if (outcome != InputOutcome::Taken) *why = InputFailure(outcome, "tap");
            return outcome == InputOutcome::Taken;
        }
        if (name == "key") {
            if (!AwaitFront(device, true, why)) return false;
            const InputOutcome outcome =
                detail::KeyToThisProcess(*KeyCode(c.words[1].text), InputLimitMs());
            if (outcome != InputOutcome::Taken) *why = InputFailure(outcome, "key");
            return outcome == InputOutcome::Taken;
        }
        if (name == "screenshot") {
            // The screen is drawn before the handheld is asked for the screenshot.
            device.draw();
            return Control(device, "screenshot " + c.words[1].text, why);
        }
        std::string command;
        // Joins the words with single spaces: handheld press app1 sends "press app1".
        for (const std::string& w : HandheldWords(c)) command += (command.empty() ? "" : " ") + w;
        return Control(device, command, why);
    }

    std::vector<Command> commands_;
    Operator op_;
    // 10 s until a `timeout` line sets another limit.
    int timeoutMs_ = 10000;
    // Null until the first successful wait.
    HWND current_ = nullptr;
};

}  // namespace

// Only checks the script, with the handheld check when one is given; the parsed commands are
// dropped.
bool ParseScript(std::string_view text, std::string* error,
                 const HandheldCommandCheck& checkHandheld) {
    std::vector<Command> commands;
    return Parse(text, &commands, error, checkHandheld);
}

// May be called before the script starts or while it runs; each handheld command reads the device
// afresh.
void SetScriptDevice(ScriptDevice device) {
    std::lock_guard<std::mutex> g(State().m);
    State().device = std::move(device);
}

bool StartScript(const std::string& path) {
    // Read in binary, so a '\r' before '\n' stays in the line and is treated as a blank by
    // SplitLine.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ui script: cannot read %s\n", path.c_str());
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    std::vector<Command> commands;
    std::string error;
    // Parsed without a handheld check, so `handheld` lines are checked only for their shape. A bad
    // script starts nothing and registers no exit check.
    if (!Parse(s.str(), &commands, &error)) {
        std::fprintf(stderr, "ui script: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> g(State().m);
        if (const char* t = std::getenv("PLATFORM_UI_TRANSCRIPT"); t && *t)
            State().transcript = std::fopen(t, "w");
        State().commands = commands;
        // Busy before the thread starts, so an exit before the first line waits for the runner.
        State().busy = true;
        const char* keep = std::getenv("PLATFORM_UI_SCRIPT_KEEP_UNREACHED");
        // Only the exact value "1" turns this on.
        State().keepUnreached = keep && std::strcmp(keep, "1") == 0;
    }
    // Registered before the thread starts, so even a very early exit is checked.
    std::atexit(CheckTheScriptRanToItsEnd);
    // Detached and never joined; the thread ends with the process.
    std::thread([commands = std::move(commands)]() mutable {
        Runner(std::move(commands)).Run();
    }).detach();
    return true;
}

}  // namespace ui
