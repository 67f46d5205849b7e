// What the Component page's tests share: the page with its verdict kept instead of shown, and a
// fresh handheld with the stand-in test program installed under the table's program names in
// "\Veta\".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/selfdiag/comp_page.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/operator.h"

namespace selfdiag_testing {

struct Row {
    std::u16string name;
    std::u16string cmdLine;  // the hidden second column
    bool ticked = false;
    std::u16string result;
    int image = -1;
};

// The page with its verdict kept instead of shown, and a host that keeps the trace lines.
class TestCompPage : public CCompPage, public CPageHost {
  public:
    TestCompPage() { SetHost(this); }
    // The host's window, hidden and shown around each program; none unless the test gives one.
    HWND GetSafeHwnd() const override { return hostWindow; }
    std::atomic<HWND> hostWindow{nullptr};
    HWND PageHwnd() const { return m_hWnd; }
    void Trace(std::u16string_view line) override {
        std::lock_guard<std::mutex> g(tracesLock_);
        traces.emplace_back(line);
    }
    // The trace lines so far, read while the page's thread may still add to them.
    std::vector<std::u16string> Traces() const {
        std::lock_guard<std::mutex> g(tracesLock_);
        return traces;
    }
    std::vector<std::u16string> traces;
    std::atomic<int> verdicts{0};
    // The verdicts shown so far, oldest first (the page's thread adds to them).
    std::vector<BOOL> Shown() const {
        std::lock_guard<std::mutex> g(shownLock_);
        return shown_;
    }
    bool showVerdict = false;  // open the real result dialog

    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        HWND list = GetDlgItem(IDC_TEST_LIST);
        for (int i = 0; i < ListView_GetItemCount(list); ++i) {
            Row row;
            WCHAR text[64] = {};
            ListView_GetItemText(list, i, 0, text, 64);
            row.name = text;
            ListView_GetItemText(list, i, 1, text, 64);
            row.cmdLine = text;
            ListView_GetItemText(list, i, 2, text, 64);
            row.result = text;
            row.ticked = ListView_GetCheckState(list, i);
            LVITEMW item;
            item.mask = LVIF_IMAGE;
            item.iItem = i;
            item.iSubItem = 2;
            ListView_GetItem(list, &item);
            row.image = item.iImage;
            rows.push_back(row);
        }
        return rows;
    }

  protected:
    void ShowTestResult(BOOL passed) override {
        ++verdicts;
        {
            std::lock_guard<std::mutex> g(shownLock_);
            shown_.push_back(passed);
        }
        if (showVerdict) CCompPage::ShowTestResult(passed);
    }

  private:
    mutable std::mutex shownLock_;
    mutable std::mutex tracesLock_;
    std::vector<BOOL> shown_;
};

class CompPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        for (CTestItem& item : TestItemTable) item.m_bPresent = FALSE;
        TestProgramDir = kDefaultTestProgramDir;
        g_bRepeatTimesMemory = FALSE;
        g_bRunningAfterMemory = FALSE;
        std::filesystem::create_directories(Host("Veta"));
    }
    std::filesystem::path Host(const std::string& rel) { return hh_.State().FsRoot() / rel; }
    void Install(const std::string& program, const std::string& config) {
        std::filesystem::copy_file(RESULT_WRITER, Host("Veta/" + program + ".exe"));
        Configure(program, config);
    }
    void Configure(const std::string& program, const std::string& config) {
        std::ofstream(Host("Veta/" + program + ".cfg"), std::ios::trunc) << config;
    }
    std::string ResultFile() {
        std::ifstream in(Host("VETA/Result.TXT"), std::ios::binary);
        if (!in) in.open(Host("Veta/Result.TXT"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The lines the stand-in programs logged, "<path>|<command line>", oldest first.
    std::vector<std::string> Runs() {
        std::ifstream in(Host("Temp/result_writer.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Starts `body` on a UI thread with the page active in a sheet; the thread's result is 0 once
    // the body has run.
    static std::unique_ptr<ui::UiThread> StartPage(TestCompPage& page, std::function<void()> body) {
        return std::make_unique<ui::UiThread>([&page, body = std::move(body)]() -> INT_PTR {
            CPropertySheet sheet(u"VETA");
            sheet.AddPage(&page);
            if (!sheet.Create()) return -1;
            body();
            sheet.DestroyWindow();
            return 0;
        });
    }
    // Runs `body` on a UI thread with the page active in a sheet; false when it did not finish.
    bool WithPage(TestCompPage& page, const std::function<void()>& body) {
        const auto result = StartPage(page, body)->Wait(std::chrono::seconds(60));
        return result && *result == 0;
    }

    ui::Operator op_;  // the headless frontend
    emulator::testing::TempHandheld hh_;
};

inline std::string Utf16Le(std::string_view text) {
    std::string bytes;
    for (char c : text) bytes += {c, '\0'};
    return bytes;
}

}  // namespace selfdiag_testing
