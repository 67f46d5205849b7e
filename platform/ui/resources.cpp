/*
 * Holds string and dialog-template tables behind HINSTANCE handles: one built-in table filled by
 * the Register functions, plus modules parsed from text files. A text format made of [strings] and
 * [dialog N] sections is read by ParseResourceText and written by FormatResourceText.
 * LoadResourceModule parses a file into a new handle that is tracked in a set, so every later use
 * of a handle is checked against that set before it is dereferenced. Lookups try the given module,
 * or the current one picked with SetResourceHandle, and then fall back to the built-ins. All
 * shared state lives in one object guarded by a single mutex.
 */
#include "platform/ui/resources.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "platform/core/text.h"
#include "platform/ui/model.h"

// Every handle points at one of these; the built-in one is embedded in Resources, and module ones
// are heap-allocated by LoadResourceModule.
struct HINSTANCE__ {
    ui::ResourceTable table;
    std::string path;
};

namespace ui {
namespace {

// modules holds exactly the handles LoadResourceModule returned that have not been freed. current
// is null when the built-ins are selected.
struct Resources {
    std::mutex m;
    HINSTANCE__ builtin;
    std::unordered_set<HINSTANCE__*> modules;
    HINSTANCE__* current = nullptr;  // null: the built-ins
};

Resources& R() {
    // The object is allocated once and never deleted, so it stays usable from code that runs
    // during static destruction.
    static Resources* r = new Resources;
    return *r;
}

// The file-size cap, checked while the file is read, so an oversized file is rejected before the
// whole of it is held in memory.
constexpr std::size_t kMaxModuleBytes = 4 * 1024 * 1024;

// --- parsing ---------------------------------------------------------------------------------

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A trailing '\r' is trimmed too, so lines from CRLF files parse like LF ones.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool Unescape(std::string_view in, std::string* out, std::string* why) {
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i == in.size()) {
            *why = "a lone '\\' at the end";
            return false;
        }
        switch (in[i]) {
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case '\\':
                out->push_back('\\');
                break;
            case '"':
                out->push_back('"');
                break;
            default:
                *why = std::string("unknown escape \\") + in[i];
                return false;
        }
    }
    return true;
}

// A value: either quoted (with escapes) or the rest of the line (with escapes).
bool ParseValue(std::string_view v, std::string* out, std::string* why) {
    v = Trim(v);
    // A quoted value must end in a quote, and its inner text is unescaped. A lone '"' fails. An
    // unquoted value is the trimmed rest of the line and is also unescaped, so a literal backslash
    // always needs doubling.
    if (!v.empty() && v.front() == '"') {
        if (v.size() < 2 || v.back() != '"') {
            *why = "unterminated quoted text";
            return false;
        }
        return Unescape(v.substr(1, v.size() - 2), out, why);
    }
    return Unescape(v, out, why);
}

// Accepts plain decimal with an optional leading '-' (no '+', no spaces). The limit of 11
// characters keeps the accumulated value far from overflowing long long. The range is checked
// after the sign is applied, so "-5" with lo -1 fails.
bool ParseInt(std::string_view s, long long lo, long long hi, long long* out) {
    if (s.empty() || s.size() > 11) return false;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '-') {
        neg = true;
        i = 1;
        if (s.size() == 1) return false;
    }
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (neg) v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Splits a control line into words; a quoted word keeps its blanks and escapes.
bool SplitWords(std::string_view line, std::vector<std::pair<std::string, bool>>* words,
                std::string* why) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            if (j >= line.size()) {
                *why = "unterminated quoted text";
                return false;
            }
            std::string text;
            if (!Unescape(line.substr(i + 1, j - i - 1), &text, why)) return false;
            words->emplace_back(std::move(text), true);
            i = j + 1;
        } else {
            // An unquoted word runs to the next blank, so quote marks inside it are kept
            // literally.
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
            words->emplace_back(std::string(line.substr(i, j - i)), false);
            i = j;
        }
    }
    return true;
}

bool ParseControl(std::string_view v, ControlTemplate* c, std::string* why) {
    std::vector<std::pair<std::string, bool>> w;
    if (!SplitWords(v, &w, why)) return false;
    // The words are: kind, id, x, y, width, height, an optional quoted text, then flags.
    if (w.size() < 6) {
        *why = "a control needs: kind id x y width height [\"text\"] [flags]";
        return false;
    }
    auto kind = ControlKindFromName(w[0].first);
    // A quoted kind is rejected even if its text names a valid kind.
    if (!kind || w[0].second) {
        *why = "unknown control kind '" + w[0].first + "'";
        return false;
    }
    long long n[5];
    for (int k = 0; k < 5; ++k) {
        // Ranges: the id is -1 to 65535, x and y are -10000 to 10000, width and height are 0 to
        // 10000. Quoted numbers are rejected.
        long long lo = k == 0 ? -1 : (k < 3 ? -10000 : 0);
        long long hi = k == 0 ? 65535 : 10000;
        if (w[1 + k].second || !ParseInt(w[1 + k].first, lo, hi, &n[k])) {
            *why = "bad number '" + w[1 + k].first + "'";
            return false;
        }
    }
    c->kind = *kind;
    c->id = static_cast<int>(n[0]);
    c->rect = DlgRect{static_cast<int>(n[1]), static_cast<int>(n[2]), static_cast<int>(n[3]),
                      static_cast<int>(n[4])};
    std::size_t i = 6;
    // Text is taken only when the seventh word is quoted; otherwise flags start there. A second
    // quoted word is rejected below.
    if (i < w.size() && w[i].second) c->text = platform::Utf8ToWide(w[i++].first);
    // Each kind gets its default style first; the flags below only add to it.
    switch (c->kind) {
        case ControlKind::PushButton:
        case ControlKind::Edit:
        case ControlKind::ComboBox:
            c->style = WS_TABSTOP;
            break;
        case ControlKind::ListBox:
            c->style = WS_TABSTOP | WS_VSCROLL;
            break;
        case ControlKind::CheckBox:
            c->style = BS_AUTOCHECKBOX | WS_TABSTOP;
            break;
        case ControlKind::RadioButton:
            c->style = BS_AUTORADIOBUTTON | WS_TABSTOP;
            break;
        case ControlKind::GroupBox:
            c->style = BS_GROUPBOX;
            break;
        case ControlKind::Icon:
            c->style = SS_ICON;
            break;
        case ControlKind::ListView:
            c->style = LVS_REPORT | WS_TABSTOP | WS_BORDER;
            break;
        case ControlKind::Tab:
            c->style = WS_TABSTOP;
            break;
        default:
            c->style = 0;
    }
    for (; i < w.size(); ++i) {
        const std::string& f = w[i].first;
        if (w[i].second) {
            *why = "only one text per control";
            return false;
        }
        // "default", "notify" and "checked-manual" are accepted only on their own kind; on any
        // other kind they fall through to the unknown-flag error. The remaining flags are accepted
        // on every kind.
        if (f == "default" && c->kind == ControlKind::PushButton)
            c->style |= BS_DEFPUSHBUTTON;
        else if (f == "disabled")
            c->style |= WS_DISABLED;
        else if (f == "hidden")
            c->hidden = true;
        else if (f == "center")
            c->style |= SS_CENTER;
        else if (f == "notify" && c->kind == ControlKind::Static)
            c->style |= SS_NOTIFY;
        else if (f == "right")
            c->style |= SS_RIGHT;
        else if (f == "multiline")
            c->style |= ES_MULTILINE;
        else if (f == "readonly")
            c->style |= ES_READONLY;
        else if (f == "password")
            c->style |= ES_PASSWORD;
        else if (f == "checked-manual" && c->kind == ControlKind::CheckBox)
            c->style = (c->style & ~BS_TYPEMASK) | BS_CHECKBOX;
        else {
            *why = "unknown flag '" + f + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

// The table is built locally and copied to *out only on success, so a failed parse leaves *out
// unchanged. error may be null. Line numbers start at 1 and count blank and comment lines.
bool ParseResourceText(std::string_view text, ResourceTable* out, std::string* error) {
    ResourceTable table;
    enum class Section { None, Strings, Dialog } section = Section::None;
    DialogTemplate* dialog = nullptr;
    int lineNo = 0;
    std::string why;
    auto fail = [&](const std::string& msg) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    // A UTF-8 byte-order mark at the start is skipped.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    std::size_t pos = 0;
    // The loop runs one last time for text with no final newline; the break at the last line stops
    // it. Empty text is one empty line and succeeds with an empty table.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        // Comments are whole lines starting with '#' or ';' after trimming; there are no
        // end-of-line comments.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            if (end == text.size()) break;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') return fail("a section header must end with ']'");
            std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name == "strings") {
                section = Section::Strings;
                dialog = nullptr;
            } else if (name.rfind("dialog", 0) == 0) {
                long long id;
                if (!ParseInt(Trim(name.substr(6)), 1, 65535, &id))
                    return fail("a dialog section needs an id: [dialog 136]");
                // A repeated dialog id is an error, while a repeated string id simply replaces the
                // earlier text.
                if (table.dialogs.count(static_cast<int>(id)))
                    return fail("dialog " + std::to_string(id) + " appears twice");
                section = Section::Dialog;
                dialog = &table.dialogs[static_cast<int>(id)];
                dialog->id = static_cast<int>(id);
            } else {
                return fail("unknown section '" + std::string(name) + "'");
            }
        } else {
            // The key ends at the first '=', so a value may itself contain '='.
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) return fail("expected 'name = value'");
            std::string_view key = Trim(line.substr(0, eq));
            std::string_view value = line.substr(eq + 1);
            if (section == Section::Strings) {
                long long id;
                if (!ParseInt(key, 0, 65535, &id)) return fail("a string id must be 0 to 65535");
                std::string v;
                if (!ParseValue(value, &v, &why)) return fail(why);
                table.strings[static_cast<UINT>(id)] = platform::Utf8ToWide(v);
            } else if (section == Section::Dialog) {
                if (key == "caption") {
                    std::string v;
                    if (!ParseValue(value, &v, &why)) return fail(why);
                    dialog->caption = platform::Utf8ToWide(v);
                } else if (key == "rect") {
                    std::vector<std::pair<std::string, bool>> w;
                    if (!SplitWords(value, &w, &why)) return fail(why);
                    long long n[4];
                    // The rect has x and y in -10000..10000 and width and height in 0..10000, the
                    // same ranges a control's rect uses.
                    if (w.size() != 4) return fail("rect needs: x y width height");
                    for (int k = 0; k < 4; ++k)
                        if (!ParseInt(w[k].first, k < 2 ? -10000 : 0, 10000, &n[k]))
                            return fail("bad number '" + w[k].first + "'");
                    dialog->rect = DlgRect{static_cast<int>(n[0]), static_cast<int>(n[1]),
                                           static_cast<int>(n[2]), static_cast<int>(n[3])};
                } else if (key == "style") {
                    std::string_view v = Trim(value);
                    // Only these three spellings are accepted. A dialog with no style line keeps
                    // the default style of DialogTemplate.
                    if (v == "popup")
                        dialog->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
                    else if (v == "child")
                        dialog->style = WS_CHILD;
                    else if (v == "child visible")
                        dialog->style = WS_CHILD | WS_VISIBLE;
                    else
                        return fail("style is popup, child or child visible");
                } else if (key == "control") {
                    ControlTemplate c;
                    if (!ParseControl(value, &c, &why)) return fail(why);
                    dialog->controls.push_back(std::move(c));
                } else {
                    return fail("unknown dialog entry '" + std::string(key) + "'");
                }
            } else {
                return fail("an entry outside a section");
            }
        }
        // Stop after the last line, since pos is now past the end.
        if (end == text.size()) break;
    }
    *out = std::move(table);
    return true;
}

namespace {

// The inverse of Unescape over the UTF-8 text, so formatted text parses back to the same string.
std::string Escape(const std::u16string& text) {
    std::string s = platform::WideToUtf8(text), out;
    for (char c : s) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Strings come first, then each dialog after a blank line. Text is always quoted, even when empty.
// A style line is written only for child dialogs, so any other style is read back as the template
// default.
std::string FormatResourceText(const ResourceTable& table) {
    std::ostringstream o;
    if (!table.strings.empty()) {
        o << "[strings]\n";
        for (auto& [id, text] : table.strings) o << id << " = \"" << Escape(text) << "\"\n";
    }
    for (auto& [id, d] : table.dialogs) {
        o << "\n[dialog " << id << "]\n";
        o << "caption = \"" << Escape(d.caption) << "\"\n";
        o << "rect = " << d.rect.x << ' ' << d.rect.y << ' ' << d.rect.cx << ' ' << d.rect.cy
          << "\n";
        if (d.style & WS_CHILD)
            o << "style = " << ((d.style & WS_VISIBLE) ? "child visible" : "child") << "\n";
        for (auto& c : d.controls) {
            o << "control = " << ControlKindName(c.kind) << ' ' << c.id << ' ' << c.rect.x << ' '
              << c.rect.y << ' ' << c.rect.cx << ' ' << c.rect.cy << " \"" << Escape(c.text) << '"';
            // The button type field is compared exactly, since BS_DEFPUSHBUTTON and BS_CHECKBOX
            // are values inside BS_TYPEMASK, not single bits.
            if (c.kind == ControlKind::PushButton && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                o << " default";
            if (c.kind == ControlKind::CheckBox && (c.style & BS_TYPEMASK) == BS_CHECKBOX)
                o << " checked-manual";
            if (c.style & WS_DISABLED) o << " disabled";
            if (c.hidden) o << " hidden";
            bool textKind = c.kind == ControlKind::Static;
            // SS_CENTER and SS_RIGHT are values in the low four style bits, so they are compared
            // exactly rather than tested as bits.
            if (textKind && (c.style & 0xF) == SS_CENTER) o << " center";
            if (textKind && (c.style & 0xF) == SS_RIGHT) o << " right";
            if (textKind && (c.style & SS_NOTIFY)) o << " notify";
            if (c.kind == ControlKind::Edit) {
                if (c.style & ES_MULTILINE) o << " multiline";
                if (c.style & ES_READONLY) o << " readonly";
                if (c.style & ES_PASSWORD) o << " password";
            }
            o << "\n";
        }
    }
    return o.str();
}

// Built-in entries are replaced by id; a later registration overwrites an earlier one.
void RegisterString(UINT id, std::u16string text) {
    std::lock_guard<std::mutex> g(R().m);
    R().builtin.table.strings[id] = std::move(text);
}

void RegisterStrings(std::initializer_list<std::pair<UINT, std::u16string_view>> entries) {
    std::lock_guard<std::mutex> g(R().m);
    for (auto& [id, text] : entries) R().builtin.table.strings[id] = std::u16string(text);
}

void RegisterDialogTemplate(DialogTemplate tpl) {
    std::lock_guard<std::mutex> g(R().m);
    int id = tpl.id;
    R().builtin.table.dialogs[id] = std::move(tpl);
}

// The file is read and parsed without the lock, which is taken only to register the new handle.
// Every failure returns null, sets the last error and, if error is given, a message.
HINSTANCE LoadResourceModule(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string text;
    char buf[65536];
    // read() fails on the final partial chunk, but gcount() still reports its bytes, so they are
    // appended.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxModuleBytes) {
            if (error) *error = path + ": larger than a resource module can be";
            SetLastError(ERROR_BAD_FORMAT);
            return nullptr;
        }
    }
    ResourceTable table;
    std::string why;
    if (!ParseResourceText(text, &table, &why)) {
        if (error) *error = path + ": " + why;
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    auto* m = new HINSTANCE__{std::move(table), path};
    std::lock_guard<std::mutex> g(R().m);
    R().modules.insert(m);
    return m;
}

BOOL FreeResourceModule(HINSTANCE module) {
    std::lock_guard<std::mutex> g(R().m);
    // Only registered module handles are freed; null and the built-in handle fail.
    if (!module || !R().modules.count(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Freeing the current module switches lookups back to the built-ins before the table is
    // deleted.
    if (R().current == module) R().current = nullptr;
    R().modules.erase(module);
    delete module;
    return TRUE;
}

void SetResourceHandle(HINSTANCE module) {
    std::lock_guard<std::mutex> g(R().m);
    // A null, unknown or built-in handle selects the built-ins.
    R().current = (module && R().modules.count(module)) ? module : nullptr;
}

HINSTANCE GetResourceHandle() {
    std::lock_guard<std::mutex> g(R().m);
    // Never returns null: the built-in handle stands in when no module is current.
    return R().current ? R().current : &R().builtin;
}

namespace {

// The module a handle stands for, or null for the built-ins. Lock held.
HINSTANCE__* ModuleOf(HINSTANCE instance) {
    // A null handle means the current module, which is itself null when the built-ins are
    // selected.
    if (!instance) return R().current;
    if (instance == &R().builtin) return nullptr;
    return R().modules.count(instance) ? instance : nullptr;
}

}  // namespace

// The module's own entry wins; otherwise the built-in entry with the same id is used. The result
// is copied while the lock is held.
std::optional<std::u16string> FindString(HINSTANCE instance, UINT id) {
    std::lock_guard<std::mutex> g(R().m);
    if (HINSTANCE__* m = ModuleOf(instance)) {
        auto it = m->table.strings.find(id);
        if (it != m->table.strings.end()) return it->second;
    }
    auto& b = R().builtin.table.strings;
    auto it = b.find(id);
    if (it != b.end()) return it->second;
    return std::nullopt;
}

std::optional<DialogTemplate> FindDialogTemplate(HINSTANCE instance, int id) {
    std::lock_guard<std::mutex> g(R().m);
    if (HINSTANCE__* m = ModuleOf(instance)) {
        auto it = m->table.dialogs.find(id);
        if (it != m->table.dialogs.end()) return it->second;
    }
    auto& b = R().builtin.table.dialogs;
    auto it = b.find(id);
    if (it != b.end()) return it->second;
    return std::nullopt;
}

std::u16string LoadText(UINT id) {
    // A missing id gives an empty string, the same as a registered empty text.
    return FindString(nullptr, id).value_or(u"");
}
std::string LoadTextA(UINT id) {
    return platform::WideToAnsi(LoadText(id));
}

}  // namespace ui

HINSTANCE GetModuleHandleW(LPCWSTR name) {
    // Only the null name is supported, and it returns the built-in handle.
    if (name) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return &ui::R().builtin;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto text = ui::FindString(instance, id);
    if (!text) {
        buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // The copy is cut to maxCount - 1 characters and always terminated. For example, "Hello" with
    // maxCount 4 gives "Hel" and returns 3.
    std::size_t n = std::min<std::size_t>(text->size(), static_cast<std::size_t>(maxCount - 1));
    std::copy_n(text->data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto text = ui::FindString(instance, id);
    if (!text) {
        buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Conversion, truncation and the returned count are left to CopyAnsi.
    return ui::detail::CopyAnsi(*text, buffer, maxCount);
}
