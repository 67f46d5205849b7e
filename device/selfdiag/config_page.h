// The configuration page "Config": an engineer picks tests and their command lines and saves them
// as "VETACFG" on the suite's storage card, from where it is copied into the suite folder and the
// Component page reads it again. The access-code gate (CPasswordDlg) runs on the page's first
// activation; a refused gate removes the page (PAGE_REMOVE_CONFIG to the main dialog).
//
//     CConfigPage page;
//     page.SetHost(&mainDialog);   // its window gets the page requests; its Trace the lines
//     sheet.AddPage(&page);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/selfdiag/page_host.h"
#include "device/selfdiag/test_items.h"
#include "platform/ui/bitmap_button.h"
#include "platform/ui/property_sheet.h"

inline constexpr int kConfigPageDialogId = 133;
inline constexpr int IDC_COMPONENT = 1016;
inline constexpr int IDC_NEW_SETTING = 1017;
inline constexpr int IDC_SELECTED = 1019;
inline constexpr int IDC_ADD_ITEM = 1020;
inline constexpr int IDC_REMOVE_ITEM = 1021;
inline constexpr int IDC_SELECTED_SETTING = 1022;
inline constexpr int IDC_SAVE_CONFIG = 1023;
inline constexpr int IDC_MOVE_TOP = 1024;
inline constexpr int IDC_MOVE_UP = 1025;
inline constexpr int IDC_MOVE_DOWN = 1026;
inline constexpr int IDC_MOVE_BOTTOM = 1027;
inline constexpr int IDC_NEW_CMDLINE = 1029;

class CConfigPage : public CPropertyPage {
  public:
    CConfigPage();
    ~CConfigPage() override;

    void SetHost(CPageHost* host) { m_pHost = host; }

    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnDestroy() override;

    void FillComponentCombo();
    void OnComponentCloseUp();
    void OnSetting();
    // Starts the row's program with the command line and " /P" and waits for it: 0 when it ended,
    // -1 when the program is not present, -2 when it could not be started.
    int LaunchForSettings(int tableIndex, const std::u16string& commandLine);
    void OnAddItem();
    void OnRemoveItem();
    void UpdateItemButtons();
    void OnMoveTop();
    void OnMoveUp();
    void OnMoveDown();
    void OnMoveBottom();
    void OnSelectedSetting();
    void SaveTestConfig();
    BOOL LoadSavedConfig();

    // The test picked in the component box with the command line gathered for it.
    CTestEntry m_newItem;

  protected:
    // The message boxes of a save (a test keeps them instead).
    virtual void ShowMessage(const std::u16string& text, const std::u16string& caption);
    // WM_PAGE_REQUEST to the main dialog's window.
    virtual void PostPageRequest(WPARAM request);

  private:
    void Trace(std::u16string_view line);
    HWND List() const { return GetDlgItem(IDC_SELECTED); }
    int Selection() const;
    CTestEntry* RowEntry(int row) const;
    // Puts a row with the entry's text (name, and a blank and the command line when it has one).
    void InsertRow(int at, CTestEntry* entry);
    void MoveSelection(int to);
    // The item's "CmdLine" as the program left it; none when it cannot be read or holds a
    // control character.
    std::optional<std::u16string> ReadCmdLine(const std::u16string& item);

    CPageHost* m_pHost = nullptr;
    CBitmapButton m_top, m_up, m_down, m_bottom;
};

// The row text of an entry: its name, and a blank and its command line when it has one.
std::u16string ConfigRowText(const CTestEntry& entry);
