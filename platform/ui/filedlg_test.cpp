/*
 * Drives the ANSI open and save file dialogs end to end. Each test starts one on a thread of its
 * own through Run, then uses the fixture's Operator to wait for the dialog, read its controls and
 * answer it. It then collects what the dialog call left behind through Get. Run's thread and Get
 * share outcome_: the thread writes it once just before ending and Get reads it after Wait, so Get
 * comes after the dialog is answered or cancelled. Every test works in a fresh temporary folder
 * holding image.bin and the folder sub, which is also the dialog's initial directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/temp_folder.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

namespace fs = std::filesystem;
using ui::Operator;

class FileDialogs : public ::testing::Test {
  protected:
    // Runs before each test: image.bin is the file most tests open, and sub is the folder the
    // navigation and listing tests step into.
    void SetUp() override {
        std::ofstream(dir_ + "/image.bin") << "x";
        fs::create_directory(dir_ + "/sub");
    }

    // What one dialog call left behind, copied on the dialog thread so a test can check it after
    // that thread ends. The two offsets index into path: for dir_/image.bin, fileOffset lands on
    // image.bin and extOffset on bin.
    struct Outcome {
        BOOL ok = FALSE;
        DWORD error = 0;
        std::string path;
        std::string title;
        DWORD filterIndex = 0;
        WORD fileOffset = 0;
        WORD extOffset = 0;
    };

    // Runs an ANSI file dialog on a thread of its own.
    std::unique_ptr<ui::UiThread> Run(bool save, DWORD flags, std::size_t bufferSize = 260,
                                      const char* initial = "") {
        // Cleared before each thread starts, so a result from an earlier call in the same test
        // (the loop of cases) cannot pass for this one.
        outcome_ = Outcome{};
        // Copies save, flags, bufferSize and initial into the lambda; dir_ and outcome_ are
        // reached through this.
        return std::make_unique<ui::UiThread>([=, this]() -> INT_PTR {
            std::string buf(bufferSize, '\0');
            // snprintf keeps the initial name inside the buffer and NUL-terminated: a buffer of 8
            // holds abc whole, but would cut a longer name to seven characters.
            std::snprintf(buf.data(), buf.size(), "%s", initial);
            char title[64] = {};
            OPENFILENAMEA ofn;
            // Two description and pattern pairs ended by an extra NUL, so the operator sees two
            // filters; index 1 selects the first, the *.bin type.
            ofn.lpstrFilter = "Image Files (*.bin)\0*.bin\0All Files (*.*)\0*.*\0\0";
            ofn.nFilterIndex = 1;
            ofn.lpstrFile = buf.data();
            ofn.nMaxFile = static_cast<DWORD>(buf.size());
            ofn.lpstrFileTitle = title;
            ofn.nMaxFileTitle = sizeof title;
            ofn.lpstrInitialDir = dir_.c_str();
            // The save dialog's default extension differs from its *.bin type, so the save tests
            // can tell which of the two was kept or appended.
            ofn.lpstrDefExt = save ? "RIS" : "bin";
            ofn.Flags = flags;
            Outcome o;
            o.ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
            // Read on the same thread right after the call, so it reports this call: 0 after
            // success or cancel, a code after a failure.
            o.error = CommDlgExtendedError();
            // c_str stops at the first NUL, so path is the name the dialog left, not the whole
            // buffer.
            o.path = buf.c_str();
            o.title = title;
            o.filterIndex = ofn.nFilterIndex;
            o.fileOffset = ofn.nFileOffset;
            o.extOffset = ofn.nFileExtension;
            // Assigned once, as the thread's last step before returning.
            outcome_ = o;
            return 0;
        });
    }

    Outcome Get(std::unique_ptr<ui::UiThread>& t) {
        if (!t->Wait()) ADD_FAILURE() << "the file dialog's thread did not end";
        return outcome_;
    }

    // Declared before dir_, so it is constructed first and dir_ can take its path.
    platform::testing::TempFolder temp_{"ui-filedlg"};
    const std::string dir_ = temp_.String();
    Outcome outcome_;
    Operator op{std::chrono::seconds(5)};
};

// A bare name is resolved against lpstrInitialDir; the title and both offsets are then derived
// from that full path.
TEST_F(FileDialogs, OpenTakesARelativeNameFromTheInitialFolder) {
    auto f = Run(false, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->file);
    EXPECT_FALSE(d->file->save);
    EXPECT_EQ(d->kind, ui::DialogKind::OpenFile);
    EXPECT_EQ(d->file->initialDir, ui::Widen(dir_));
    ASSERT_EQ(d->file->filters.size(), 2u);
    EXPECT_EQ(d->file->filters[0].second, u"*.bin");
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"image.bin"));
    Outcome o = Get(f);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.path, dir_ + "/image.bin");
    EXPECT_EQ(o.title, "image.bin");
    EXPECT_EQ(o.path.substr(o.fileOffset), "image.bin");
    EXPECT_EQ(o.path.substr(o.extOffset), "bin");
    EXPECT_EQ(o.filterIndex, 1u);
}

// The typed image has no extension, so the default bin is appended, naming the existing file.
TEST_F(FileDialogs, OpenAddsTheDefaultExtension) {
    auto f = Run(false, OFN_FILEMUSTEXIST);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"image"));
    Outcome o = Get(f);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.path, dir_ + "/image.bin");
}

TEST_F(FileDialogs, AMissingFileIsRefusedWithABoxAndTheDialogStays) {
    auto f = Run(false, OFN_FILEMUSTEXIST);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"missing.bin"));
    auto box = op.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_NE(box->MessageText().find(u"File not found"), std::u16string::npos);
    ASSERT_TRUE(op.Answer(box->hwnd, IDOK));
    ASSERT_TRUE(op.Refresh(d->hwnd)) << "the file dialog stays open";
    // A folder name looks into the folder; then the file is taken from there.
    std::ofstream(dir_ + "/sub/inner.bin") << "y";
    // Typing a folder name does not end the dialog. The test waits until control 1091 shows the
    // subfolder's path before typing the next name, so that name is resolved there.
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"sub"));
    ASSERT_TRUE(
        op.WaitControl(d->hwnd, 1091, [&](auto& c) { return c.text == ui::Widen(dir_ + "/sub"); }));
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"inner.bin"));
    Outcome o = Get(f);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.path, dir_ + "/sub/inner.bin");
}

TEST_F(FileDialogs, CancelReturnsFalseWithoutAnError) {
    // Flags 0 and an initial name of keep.bin: the name shows in the file name control, and
    // cancelling must return FALSE with error 0, unlike a failure.
    auto f = Run(false, 0, 260, "keep.bin");
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Control(ui::kFileNameControl)->text, u"keep.bin");
    ASSERT_TRUE(op.CancelFile(d->hwnd));
    Outcome o = Get(f);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.path, "keep.bin") << "the buffer is left alone";
}

TEST_F(FileDialogs, SaveAsksBeforeReplacingAndAddsItsExtension) {
    std::ofstream(dir_ + "/backup.RIS") << "old";
    auto f = Run(true, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->file->save);
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"backup"));
    auto box = op.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_NE(box->MessageText().find(u"already exists"), std::u16string::npos);
    // IDNO keeps the dialog open; only the IDYES on the second try lets it return the existing
    // path with RIS appended.
    ASSERT_TRUE(op.Answer(box->hwnd, IDNO));
    ASSERT_TRUE(op.Refresh(d->hwnd));
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"backup"));
    box = op.WaitForMessageBox();
    ASSERT_TRUE(box);
    ASSERT_TRUE(op.Answer(box->hwnd, IDYES));
    Outcome o = Get(f);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.path, dir_ + "/backup.RIS");
}

TEST_F(FileDialogs, ANameWhoseExtensionTheTypeDoesNotTakeGetsTheDefaultOne) {
    // The save dialog's type is "*.bin", its default extension "RIS".
    const struct {
        const char16_t* typed;
        const char* saved;
    } cases[] = {
        {u"ZK62EN_C_1.00", "ZK62EN_C_1.00.RIS"},  // ".00" is no extension of the type
        {u"plain", "plain.RIS"},
        {u"kept.bin", "kept.bin"},  // the type's own
        {u"KEPT.BIN", "KEPT.BIN"},  // in any case
        {u"mine.ris", "mine.ris"},  // the default one, in any case
    };
    // Each case runs a fresh dialog. For example, plain gets .RIS appended, while kept.bin keeps
    // its name because bin is the type's own extension, matched in any case.
    for (const auto& c : cases) {
        auto f = Run(true, 0);
        auto d = op.WaitForFileDialog();
        ASSERT_TRUE(d);
        ASSERT_TRUE(op.AnswerFile(d->hwnd, c.typed));
        Outcome o = Get(f);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.path, dir_ + "/" + c.saved);
    }
}

TEST_F(FileDialogs, TheListHoldsTheSubfoldersAndTheFilesOfTheChosenType) {
    // inner.bin lands in the subfolder, notes.txt is off the *.bin type and .hidden.bin starts
    // with a dot; the expected lists below show which of them appear.
    for (const char* name : {"Other.BIN", "notes.txt", ".hidden.bin", "sub/inner.bin"})
        std::ofstream(dir_ + "/" + name) << "x";
    auto f = Run(false, OFN_FILEMUSTEXIST);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    // Expected order: the folder first with a trailing slash, then the files, Other.BIN ahead of
    // image.bin, and .hidden.bin absent.
    const std::vector<std::u16string> bins = {u"sub/", u"Other.BIN", u"image.bin"};
    EXPECT_EQ(d->Control(1120)->items, bins);
    // Another type lists its own files.
    ASSERT_TRUE(op.Select(d->hwnd, 1136, 1));
    // Selecting index 1 of control 1136 (the second filter pair) adds notes.txt, while .hidden.bin
    // still stays out.
    const std::vector<std::u16string> all = {u"sub/", u"Other.BIN", u"image.bin", u"notes.txt"};
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1120, [&](auto& c) { return c.items == all; }));
    // A folder picked from the list is looked into; a file picked is the name taken.
    ASSERT_TRUE(op.Select(d->hwnd, 1120, 0));
    ASSERT_TRUE(
        op.WaitControl(d->hwnd, ui::kFileNameControl, [&](auto& c) { return c.text == u"sub/"; }));
    // Enter on a folder name steps into the folder instead of returning; only the later Enter on
    // inner.bin ends the dialog.
    ASSERT_TRUE(op.Enter(d->hwnd));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1120, [&](auto& c) {
        return c.items == std::vector<std::u16string>{u"inner.bin"};
    }));
    ASSERT_TRUE(op.Select(d->hwnd, 1120, 0));
    ASSERT_TRUE(op.WaitControl(d->hwnd, ui::kFileNameControl,
                               [&](auto& c) { return c.text == u"inner.bin"; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    Outcome o = Get(f);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.path, dir_ + "/sub/inner.bin");
}

TEST_F(FileDialogs, EveryLabelHasRoomForItsWholeText) {
    auto f = Run(false, 0);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    // Each label is found by its text. Its width must be at least 4 dialog units per character:
    // File name: has 10 characters, so it needs 40.
    for (const char16_t* label : {u"Look in:", u"File name:", u"Files of type:"}) {
        const ui::ControlView* c = d->ControlByText(label);
        ASSERT_TRUE(c) << ui::Narrow(label);
        // Four dialog units to the average character: the text fits on its one line.
        EXPECT_GE(c->dlgRect.cx, static_cast<int>(4 * std::u16string_view(label).size()))
            << ui::Narrow(label);
    }
    // Cancelled so the dialog thread ends and Get can join it before the fixture is torn down.
    ASSERT_TRUE(op.CancelFile(d->hwnd));
    Get(f);
}

TEST_F(FileDialogs, SaveIntoAMissingFolderIsRefused) {
    // With flags 0 (no OFN_PATHMUSTEXIST), a save into a missing folder is still refused with a
    // box, and the test then cancels.
    auto f = Run(true, 0);
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"nowhere/backup.RIS"));
    auto box = op.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_NE(box->MessageText().find(u"Path does not exist"), std::u16string::npos);
    ASSERT_TRUE(op.Answer(box->hwnd, IDOK));
    ASSERT_TRUE(op.CancelFile(d->hwnd));
    EXPECT_FALSE(Get(f).ok);
}

TEST_F(FileDialogs, APathTooLongForTheBufferIsNeverCut) {
    // An 8-character buffer cannot hold the folder's path plus image.bin, so the open fails with
    // FNERR_BUFFERTOOSMALL. The search for the folder's first six characters shows no part of the
    // path was written in.
    auto f = Run(false, OFN_FILEMUSTEXIST, 8, "abc");
    auto d = op.WaitForFileDialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.AnswerFile(d->hwnd, u"image.bin"));
    Outcome o = Get(f);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, FNERR_BUFFERTOOSMALL);
    EXPECT_EQ(o.path.find(dir_.substr(0, 6)), std::string::npos) << "no partial path";
}

// A structure whose size is 12 is refused with CDERR_STRUCTSIZE, and one without a file buffer
// with CDERR_INITIALIZATION. Both fail before any window opens, as the empty dialog list confirms.
TEST_F(FileDialogs, BadStructuresFailAtOnce) {
    OPENFILENAMEA ofn;
    ofn.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    OPENFILENAMEA noBuffer;
    EXPECT_FALSE(GetSaveFileNameA(&noBuffer));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
    EXPECT_TRUE(op.Dialogs().empty());
}

}  // namespace
