// Veta's catalogue of test items and the entries the Component page runs.
//
// TestItemTable holds the eleven items in a fixed order, each naming its test program inside
// TestProgramDir ("\VETA\" until the page reads "WorkDirectory"). The item's display name is also
// the name of its key in the suite's result store, where the program leaves its verdict.
//
//     int row = FindTestItem(u"Button");             // 0
//     if (IsPresent(row)) path = GetPath(row);      // "\VETA\Button.exe"
#pragma once

#include <string>
#include <vector>

#include "device/tests/common/result_store.h"
#include "platform/core/types.h"

// Veta's own result codes; all of them fail (their low byte is nonzero).
inline constexpr TestResultCode RC_PROGRAM_MISSING = 0x820000C1;
inline constexpr TestResultCode RC_LAUNCH_FAILED = 0x81000083;
inline constexpr TestResultCode RC_NO_RESULT = 0xFFFFFFFD;

// One row of the catalogue.
class CTestItem {
  public:
    // The item number matches the TT field of the item's result codes; the row keeps none.
    CTestItem(int itemNumber, std::u16string displayName, std::u16string program, WORD icon);
    virtual ~CTestItem() = default;

    std::u16string m_strName;     // row text and result-store item
    std::u16string m_strProgram;  // file name inside TestProgramDir
    BOOL m_bPresent = FALSE;      // set once the file has been found, never cleared
    WORD m_nIcon = 0;             // icon resource of the row
    int m_nImage = -1;            // its index in the page's image list; -1 until loaded
};

// The catalogue, built at program start, in table order; TestItemCount rows.
extern std::vector<CTestItem> TestItemTable;
extern int TestItemCount;

// Where the test programs are, with its trailing backslash.
extern std::u16string TestProgramDir;
inline constexpr const char16_t* kDefaultTestProgramDir = u"\\VETA\\";

// TestProgramDir followed by the row's program.
std::u16string GetPath(int row);
// Whether the row's program file exists; once found, the row counts as present for good.
BOOL IsPresent(int row);
// The first row whose display name begins the token (case-sensitive); -1 when none does.
int FindTestItem(std::u16string_view token);

// One test the page runs: a row of the table with the command line it is started with.
class CTestEntry {
  public:
    CTestEntry() = default;
    CTestEntry(int tableIndex, std::u16string name, std::u16string commandLine)
        : m_strCmdLine(std::move(commandLine)),
          m_nTableIndex(tableIndex),
          m_strName(std::move(name)) {}
    CTestEntry(const CTestEntry&) = default;
    CTestEntry& operator=(const CTestEntry&) = default;
    virtual ~CTestEntry() = default;

    BOOL m_bEnabled = TRUE;
    std::u16string m_strCmdLine;
    int m_nTableIndex = -1;
    std::u16string m_strName;
};
