/*
 * Holds the table of tests, one row per display name, program file and icon. GetPath and IsPresent
 * find each program under TestProgramDir, and FindTestItem maps the start of a line to a row.
 */
#include "device/selfdiag/test_items.h"

#include "platform/ce/ce.h"

CTestItem::CTestItem(int /*itemNumber*/, std::u16string displayName, std::u16string program,
                     WORD icon)
    : m_strName(std::move(displayName)), m_strProgram(std::move(program)), m_nIcon(icon) {}

std::vector<CTestItem> TestItemTable = {
    {1, u"Button", u"Button.exe", 150},
    {2, u"USBLink", u"Cabletest11.exe", 209},
    {3, u"OS Version", u"Buildcheck.exe", 172},
    {4, u"Battery Status", u"Cellwatch.exe", 210},
    {5, u"Battery Status", u"Cellwatch11.exe", 213},
    {6, u"Video Play", u"Video.exe", 219},
    {7, u"802.11B", u"Wlantest11.exe", 220},
    {8, u"Bluetooth", u"Radiotest11.exe", 221},
    {9, u"LED", u"Led.exe", 151},
    {10, u"Driver", u"DRIVER.exe", 222},
    {11, u"ActiveSync", u"Sync.exe", 225},
};
int TestItemCount = 11;

std::u16string TestProgramDir = kDefaultTestProgramDir;

std::u16string GetPath(int row) {
    return TestProgramDir + TestItemTable[row].m_strProgram;
}

BOOL IsPresent(int row) {
    CTestItem& item = TestItemTable[row];
    // Only a found program is cached, so a missing one is checked again on each call.
    if (item.m_bPresent) return TRUE;
    if (GetFileAttributesW(GetPath(row).c_str()) == INVALID_FILE_ATTRIBUTES) return FALSE;
    item.m_bPresent = TRUE;
    return TRUE;
}

int FindTestItem(std::u16string_view token) {
    for (int row = 0; row < TestItemCount; ++row) {
        const std::u16string& name = TestItemTable[row].m_strName;
        // The first matching row wins, and the match is case-sensitive, so "Battery Status" always
        // gives row 3 and never row 4.
        if (token.substr(0, name.size()) == name && token.size() >= name.size()) return row;
    }
    return -1;
}
