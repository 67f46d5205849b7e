// Driver's page (template 102): the file versions of the handheld's drivers and system programs
// in "\windows", ten name and version rows a page on two pages. The list counts as filled only
// when every file of the table gave its version; a file that did not leaves its row blank, the
// other rows keep their places. "Next Page" (1001) shows the second page and becomes "END",
// which ends the page with IDOK.
#pragma once

#include <array>
#include <string>

#include "platform/ui/ui.h"

inline constexpr int kDriverDialogId = 102;
inline constexpr int IDC_NEXT_PAGE = 1001;
// Row r (0 to 9): its name at 1009 + 2r, its version at 1010 + 2r.
inline constexpr int IDC_ROW_NAME = 1009;
inline constexpr int IDC_ROW_VERSION = 1010;
inline constexpr int kRowsPerPage = 10;
inline constexpr int kEntryCount = 40;
inline constexpr int kTableChars = 24;  // a table row: 23 characters and the terminator
inline constexpr int kFilesRead = 18;   // the file table's rows read (its last row is not)

// The file table (19 rows) and the display-name table (20 rows, the last "END").
extern const char16_t kDriverFiles[19][kTableChars];
extern const char16_t kDriverNames[20][kTableChars];

// " %02d.%02d.%02d.%02d\n\r" of the four 16-bit parts of a file version.
std::u16string VersionText(DWORD versionMS, DWORD versionLS);

class CDriverDlg : public CDialog {
  public:
    CDriverDlg();

    BOOL OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    // Reads entries 0 to 17 and shows the first page; TRUE when every file gave its version.
    BOOL ReadAllVersions();
    // The version of the file `name` in "\windows" into entry i; TRUE when it was read.
    BOOL ReadFileVersion(int i, const char16_t* name);
    void ShowPage(int first);
    void OnNextPage();

    BOOL IsListFilled() const { return m_bListFilled; }
    const std::u16string& EntryName(int i) const { return m_strNames[static_cast<std::size_t>(i)]; }
    const std::u16string& EntryVersion(int i) const {
        return m_strVersions[static_cast<std::size_t>(i)];
    }

  private:
    BOOL m_bListFilled = FALSE;
    int m_nPage = 0;
    std::array<std::u16string, kEntryCount> m_strNames;
    std::array<std::u16string, kEntryCount> m_strVersions;
    std::array<std::u16string, 2 * kRowsPerPage> m_strRows;  // bound to the row controls
};

// Registers template 102 (once).
void RegisterDriverTemplate();
