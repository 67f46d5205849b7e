// Open and save file dialogs: a built-in modal dialog with a path field.
//
// The operator (or the person at the terminal) types a path into the field, or picks one from the
// list of the folder's subfolders and of its files that the chosen type's patterns match: a
// relative path is taken from the dialog's folder, the default extension is added to a name whose
// extension none of the type's patterns takes ("ZK62EN_C_1.00" becomes "ZK62EN_C_1.00.RIS" under
// "*.RIS"), and the dialog's checks (the file must exist, the folder must exist, replace an
// existing file?) ask in a message box as the desktop does, keeping the dialog open when the
// answer is no.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/core/text.h"
#include "platform/ui/dialog_internal.h"

namespace ui::detail {
namespace {

thread_local DWORD t_commDlgError = 0;

constexpr int kFolderControl = 1091;
constexpr int kTypeControl = 1136;
constexpr int kFileListControl = 1120;

struct Request {
    bool save = false;
    HWND owner = nullptr;
    std::u16string title;
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    DWORD filterIndex = 0;
    std::u16string initialName;
    std::u16string initialDir;
    std::u16string defExt;
    DWORD flags = 0;
};

struct Answer {
    std::u16string path;
    DWORD filterIndex = 0;
};

std::vector<std::pair<std::u16string, std::u16string>> ParseFilter(const char16_t* f) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    if (!f) return out;
    // Pairs of texts, each ended by a NUL, the list ended by an empty text.
    for (int guard = 0; *f && guard < 256; ++guard) {
        std::u16string desc = f;
        f += desc.size() + 1;
        if (!*f) break;
        std::u16string pattern = f;
        f += pattern.size() + 1;
        out.emplace_back(std::move(desc), std::move(pattern));
    }
    return out;
}

// Whether one of the ';'-separated patterns ("*.RIS;*.IMG") matches `name`.
bool MatchesAny(std::u16string_view name, std::u16string_view patterns) {
    while (!patterns.empty()) {
        std::size_t semi = patterns.find(u';');
        std::u16string_view one = patterns.substr(0, semi);
        while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
        if (!one.empty() && platform::MatchesFilePattern(one, name)) return true;
        if (semi == std::u16string_view::npos) break;
        patterns.remove_prefix(semi + 1);
    }
    return false;
}

bool IsDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

class FileDialog : public Dialog {
  public:
    FileDialog(DialogTemplate t, const Request& rq) : Dialog(std::move(t)), rq_(rq) {
        folder_ = rq.initialDir;
        if (folder_.empty()) {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) folder_ = platform::Utf8ToWide(cwd);
        }
        auto state = std::make_shared<FileDialogState>();
        state->view.save = rq.save;
        state->view.title = rq.title;
        state->view.filters = rq.filters;
        state->view.defaultExtension = rq.defExt;
        state->view.initialDir = folder_;
        state->view.initialName = rq.initialName;
        state->flags = rq.flags;
        state_ = state;
        DialogAccess::SetKind(*this, rq.save ? DialogKind::SaveFile : DialogKind::OpenFile,
                              [state](HWND h) {
                                  std::lock_guard<std::mutex> g(S().m);
                                  if (Window* w = Find(h)) w->file = state;
                              });
    }

    BOOL OnInitDialog() override {
        SetDlgItemText(kFolderControl, std::u16string_view(folder_));
        SetDlgItemText(kFileNameControl, std::u16string_view(rq_.initialName));
        for (auto& [desc, pattern] : rq_.filters)
            SendDlgItemMessageW(m_hWnd, kTypeControl, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(desc.c_str()));
        if (!rq_.filters.empty()) {
            DWORD index = rq_.filterIndex ? rq_.filterIndex - 1 : 0;
            if (index >= rq_.filters.size()) index = 0;
            SendDlgItemMessageW(m_hWnd, kTypeControl, CB_SETCURSEL, index, 0);
        }
        FillFileList();
        return TRUE;
    }

    bool OnCommand(int id, int code, HWND) override {
        if (id == kTypeControl && code == CBN_SELCHANGE) {
            FillFileList();
            return true;
        }
        if (id == kFileListControl && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
            LRESULT sel = SendDlgItemMessageW(m_hWnd, kFileListControl, LB_GETCURSEL, 0, 0);
            if (sel < 0 || static_cast<std::size_t>(sel) >= listed_.size()) return true;
            SetDlgItemText(kFileNameControl, std::u16string_view(listed_[sel]));
            if (code == LBN_DBLCLK) OnOK();
            return true;
        }
        return false;
    }

    void OnOK() override {
        std::u16string typed = GetDlgItemText(kFileNameControl);
        while (!typed.empty() && typed.back() == u' ') typed.pop_back();
        if (typed.empty()) return;
        std::filesystem::path p(platform::WideToUtf8(typed));
        if (p.is_relative()) p = std::filesystem::path(platform::WideToUtf8(folder_)) / p;
        p = p.lexically_normal();
        std::string path = p.string();
        if (IsDir(path)) {
            // A folder: look into it, as the desktop dialog does.
            folder_ = platform::Utf8ToWide(path);
            SetDlgItemText(kFolderControl, std::u16string_view(folder_));
            SetDlgItemText(kFileNameControl, std::u16string_view(u""));
            FillFileList();
            return;
        }
        if (!rq_.defExt.empty() && NeedsDefaultExtension(p)) {
            // Appended piece by piece: g++ 12 at -O3 warns of an overflow in the
            // "." + temporary form that cannot happen.
            path += '.';
            path += platform::WideToUtf8(rq_.defExt);
            p = path;
        }
        std::u16string shown = platform::Utf8ToWide(path);
        std::string parent = p.parent_path().string();
        bool pathMust = (rq_.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) || rq_.save;
        if (pathMust && !parent.empty() && !IsDir(parent)) {
            std::u16string text = shown + u"\nPath does not exist.\nCheck the path and try again.";
            MessageBoxW(m_hWnd, text.c_str(), Caption().c_str(), MB_OK | MB_ICONWARNING);
            return;
        }
        if (!rq_.save && (rq_.flags & OFN_FILEMUSTEXIST) && !Exists(path)) {
            std::u16string text = shown + u"\nFile not found.\nCheck the file name and try again.";
            MessageBoxW(m_hWnd, text.c_str(), Caption().c_str(), MB_OK | MB_ICONWARNING);
            return;
        }
        if (rq_.save && (rq_.flags & OFN_OVERWRITEPROMPT) && Exists(path)) {
            std::u16string text = shown + u" already exists.\nDo you want to replace it?";
            if (MessageBoxW(m_hWnd, text.c_str(), Caption().c_str(),
                            MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
                return;
        }
        answer_.path = shown;
        LRESULT sel = SendDlgItemMessageW(m_hWnd, kTypeControl, CB_GETCURSEL, 0, 0);
        answer_.filterIndex = sel >= 0 ? static_cast<DWORD>(sel) + 1 : rq_.filterIndex;
        {
            std::lock_guard<std::mutex> g(S().m);
            state_->chosen = shown;
        }
        EndDialog(IDOK);
    }

    const Answer& Result() const { return answer_; }

  private:
    // The patterns of the type chosen now ("*.RIS"); empty without filters.
    std::u16string ChosenPatterns() const {
        if (rq_.filters.empty()) return {};
        LRESULT sel = SendDlgItemMessageW(m_hWnd, kTypeControl, CB_GETCURSEL, 0, 0);
        std::size_t index = sel >= 0 ? static_cast<std::size_t>(sel) : 0;
        if (index >= rq_.filters.size()) index = 0;
        return rq_.filters[index].second;
    }

    // A name without an extension takes the default one; so does a name whose extension is
    // neither the default one nor one the chosen type takes ("ZK62EN_C_1.00" under "*.RIS"), as
    // the desktop's dialog does.
    bool NeedsDefaultExtension(const std::filesystem::path& p) const {
        if (!p.has_extension()) return true;
        const std::u16string name = platform::Utf8ToWide(p.filename().string());
        if (platform::MatchesFilePattern(u"*." + rq_.defExt, name)) return false;
        const std::u16string patterns = ChosenPatterns();
        return !patterns.empty() && !MatchesAny(name, patterns);
    }

    // The folder's subfolders ("name/") and then its files that the chosen type takes, each
    // sorted by name; hidden entries (".name") are left out.
    void FillFileList() {
        listed_.clear();
        std::vector<std::u16string> folders, files;
        const std::u16string patterns = ChosenPatterns();
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(platform::WideToUtf8(folder_), ec)) {
            std::u16string name = platform::Utf8ToWide(e.path().filename().string());
            if (name.empty() || name.front() == u'.') continue;
            std::error_code kind;
            if (e.is_directory(kind))
                folders.push_back(name + u"/");
            else if (patterns.empty() || MatchesAny(name, patterns))
                files.push_back(name);
        }
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        listed_ = std::move(folders);
        listed_.insert(listed_.end(), files.begin(), files.end());
        SendDlgItemMessageW(m_hWnd, kFileListControl, LB_RESETCONTENT, 0, 0);
        for (const std::u16string& name : listed_)
            SendDlgItemMessageW(m_hWnd, kFileListControl, LB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(name.c_str()));
    }

    std::u16string Caption() const {
        return rq_.title.empty() ? (rq_.save ? u"Save As" : u"Open") : rq_.title;
    }

    Request rq_;
    std::u16string folder_;
    Answer answer_;
    std::shared_ptr<FileDialogState> state_;
    std::vector<std::u16string> listed_;  // the list's entries, in its order
};

DialogTemplate BuildTemplate(const Request& rq) {
    DialogTemplate t;
    t.id = 0;
    t.caption = rq.title.empty() ? (rq.save ? u"Save As" : u"Open") : rq.title;
    // The labels are wide enough for their whole text on one line.
    t.rect = DlgRect{0, 0, 280, 150};
    t.controls = {
        Static(-1, {7, 8, 58, 8}, u"Look in:"),
        Static(kFolderControl, {66, 8, 208, 8}, u""),
        Static(-1, {7, 102, 58, 8}, u"File name:"),
        Edit(kFileNameControl, {66, 102, 148, 12}),
        // After the name in the tab order: the name field has the focus first.
        ListBox(kFileListControl, {7, 22, 207, 72}),
        Static(-1, {7, 122, 58, 8}, u"Files of type:"),
        ComboBox(kTypeControl, {66, 122, 148, 60}),
        DefButton(IDOK, {222, 102, 50, 14}, rq.save ? u"&Save" : u"&Open"),
        Button(IDCANCEL, {222, 122, 50, 14}, u"Cancel"),
    };
    return t;
}

// Runs the dialog; the answer, or nothing when cancelled.
std::optional<Answer> Run(const Request& rq) {
    t_commDlgError = 0;
    FileDialog dlg(BuildTemplate(rq), rq);
    INT_PTR r = dlg.DoModal(rq.owner);
    if (r != IDOK) {
        if (r < 0) t_commDlgError = CDERR_INITIALIZATION;
        return std::nullopt;
    }
    return dlg.Result();
}

// Fills the caller's structure. Returns FALSE with FNERR_BUFFERTOOSMALL when the path does not fit:
// a cut path would name another file.
template <typename Ofn, typename Text>
BOOL Deliver(Ofn* ofn, const Text& path, std::size_t fileOffset, std::size_t extOffset,
             const Text& title, DWORD filterIndex) {
    if (path.size() + 1 > ofn->nMaxFile) {
        t_commDlgError = FNERR_BUFFERTOOSMALL;
        if (ofn->nMaxFile >= 2) {
            // As the desktop does: the size needed, in the first two bytes of the buffer.
            auto need = static_cast<WORD>(std::min<std::size_t>(path.size() + 1, 0xFFFF));
            std::memcpy(ofn->lpstrFile, &need, sizeof need);
        }
        return FALSE;
    }
    std::copy(path.begin(), path.end(), ofn->lpstrFile);
    ofn->lpstrFile[path.size()] = 0;
    ofn->nFileOffset = static_cast<WORD>(std::min<std::size_t>(fileOffset, 0xFFFF));
    ofn->nFileExtension = static_cast<WORD>(std::min<std::size_t>(extOffset, 0xFFFF));
    ofn->nFilterIndex = filterIndex;
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        std::size_t n = std::min<std::size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::copy_n(title.begin(), n, ofn->lpstrFileTitle);
        ofn->lpstrFileTitle[n] = 0;
    }
    return TRUE;
}

template <typename Text>
void Offsets(const Text& path, std::size_t* fileOffset, std::size_t* extOffset) {
    std::size_t slash = path.find_last_of(static_cast<typename Text::value_type>('/'));
    *fileOffset = slash == Text::npos ? 0 : slash + 1;
    std::size_t dot = path.find_last_of(static_cast<typename Text::value_type>('.'));
    *extOffset = (dot == Text::npos || dot < *fileOffset) ? path.size() : dot + 1;
}

BOOL Wide(OPENFILENAMEW* ofn, bool save) {
    t_commDlgError = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
        t_commDlgError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_commDlgError = CDERR_INITIALIZATION;
        return FALSE;
    }
    Request rq;
    rq.save = save;
    rq.owner = ofn->hwndOwner;
    rq.title = ofn->lpstrTitle ? ofn->lpstrTitle : u"";
    rq.filters = ParseFilter(ofn->lpstrFilter);
    rq.filterIndex = ofn->nFilterIndex;
    rq.initialName = platform::WideFromSlot(ofn->lpstrFile, ofn->nMaxFile);
    rq.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : u"";
    rq.defExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : u"";
    rq.flags = ofn->Flags;
    auto a = Run(rq);
    if (!a) return FALSE;
    std::size_t fo, eo;
    Offsets(a->path, &fo, &eo);
    return Deliver(ofn, a->path, fo, eo, a->path.substr(fo), a->filterIndex);
}

BOOL Ansi(OPENFILENAMEA* ofn, bool save) {
    t_commDlgError = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
        t_commDlgError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_commDlgError = CDERR_INITIALIZATION;
        return FALSE;
    }
    Request rq;
    rq.save = save;
    rq.owner = ofn->hwndOwner;
    rq.title = ofn->lpstrTitle ? platform::AnsiToWide(ofn->lpstrTitle) : u"";
    if (ofn->lpstrFilter) {
        // Convert the double-NUL list piece by piece.
        std::u16string all;
        const char* f = ofn->lpstrFilter;
        for (int guard = 0; *f && guard < 512; ++guard) {
            std::string piece = f;
            all += platform::AnsiToWide(piece);
            all.push_back(0);
            f += piece.size() + 1;
        }
        all.push_back(0);
        rq.filters = ParseFilter(all.c_str());
    }
    rq.filterIndex = ofn->nFilterIndex;
    std::size_t n = 0;
    while (n < ofn->nMaxFile && ofn->lpstrFile[n]) ++n;
    rq.initialName = platform::AnsiToWide(std::string_view(ofn->lpstrFile, n));
    rq.initialDir = ofn->lpstrInitialDir ? platform::AnsiToWide(ofn->lpstrInitialDir) : u"";
    rq.defExt = ofn->lpstrDefExt ? platform::AnsiToWide(ofn->lpstrDefExt) : u"";
    rq.flags = ofn->Flags;
    auto a = Run(rq);
    if (!a) return FALSE;
    bool lossy = false;
    std::string path = platform::WideToAnsi(a->path, CP_ACP, &lossy);
    if (lossy) {
        // A name the 8-bit program cannot hold would turn into another name.
        t_commDlgError = FNERR_INVALIDFILENAME;
        return FALSE;
    }
    std::size_t fo, eo;
    Offsets(path, &fo, &eo);
    return Deliver(ofn, path, fo, eo, path.substr(fo), a->filterIndex);
}

}  // namespace
}  // namespace ui::detail

using namespace ui;
using namespace ui::detail;

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
    return Ansi(ofn, false);
}
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) {
    return Ansi(ofn, true);
}
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    return Wide(ofn, false);
}
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    return Wide(ofn, true);
}
DWORD CommDlgExtendedError() {
    return t_commDlgError;
}
