// Setup's command line and the two wizard flows, driven by pages that return scripted results.
#include "desktop/setup/wizard/setup_app.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "desktop/setup/wizard/setup_resources.h"

namespace {

// Checks that switches are read only from the arguments after the program's own path, that case is
// ignored, and that a switch may sit inside a longer argument or be glued to another. Recognised
// is set whenever "/LANGUAGE:" appears, even when its code maps to nothing: "/LANGUAGE:XX" gives
// true with langOverride 0.
TEST(CommandLine, SwitchesAreFoundInTheArgumentsOnly) {
    // Each case is one whole command line plus the three fields the parse must produce for it.
    struct Case {
        std::vector<std::string> args;
        // Compared with the int field allowUpgrade: 1 after "/FORCE" or "/UPGRADE", else 0.
        int allowUpgrade;
        // The expected langOverride, where 0 means no language was chosen.
        LANGID lang;
        // Whether the parse saw any switch; an unswitched line such as the program path alone
        // gives false.
        bool recognised;
    } cases[] = {
        {{"Setup"}, 0, 0, false},
        // The program's own path never switches anything on.
        {{"/opt/X/UPGRADE/FORCE/LANGUAGE:FR/Setup"}, 0, 0, false},
        {{"/tmp/a/FORCE b/Setup", "/lang"}, 0, 0, false},
        {{"Setup", "/FORCE"}, 1, 0, true},
        {{"Setup", "/upgrade"}, 1, 0, true},
        {{"Setup", "/Upgraded"}, 1, 0, true},  // a longer word that begins with a switch counts
        {{"Setup", "/language:fr"}, 0, 0x040C, true},
        {{"Setup", "/LANGUAGE:JP"}, 0, 0x0411, true},
        {{"Setup", "/LANGUAGE:TCX"}, 0, 0x0404, true},
        {{"Setup", "/LANGUAGE:XX"}, 0, 0, true},
        {{"Setup", "/LANGUAGE:"}, 0, 0, true},
        {{"Setup", "/LANGUAGE:E"}, 0, 0, true},
        {{"Setup", "/FORCE/LANGUAGE:sc"}, 1, 0x0804, true},            // no separator needed
        {{"Setup", "/LANGUAGE:GE", "/LANGUAGE:FR"}, 0, 0x0407, true},  // the first one counts
    };
    // Each case is parsed on its own, so no result carries over from the case before.
    for (const Case& c : cases) {
        CommandLineSwitches s = ParseCommandLineSwitches(c.args);
        // The last argument names the case in failure messages. For one-argument lines that
        // argument is the program path.
        std::string name = c.args.back();
        EXPECT_EQ(s.allowUpgrade, c.allowUpgrade) << name;
        EXPECT_EQ(s.langOverride, c.lang) << name;
        EXPECT_EQ(s.recognised, c.recognised) << name;
    }
}

// Every two-letter code of the table must map to its LANGID in both upper and lower case, and a
// code outside the table such as "DE" must give 0.
TEST(CommandLine, EveryLanguageCodeOfTheTable) {
    std::map<std::string, LANGID> table = {
        {"EN", 0x0409}, {"FR", 0x040C}, {"GE", 0x0407}, {"IT", 0x0410}, {"SP", 0x040A},
        {"PT", 0x0416}, {"KR", 0x0412}, {"JP", 0x0411}, {"SC", 0x0804}, {"TC", 0x0404}};
    for (const auto& [code, id] : table) {
        EXPECT_EQ(LangIdFromSwitchCode(code), id) << code;
        std::string lower = code;
        // Subtracting 'A' and adding 'a' lowers only upper-case ASCII letters, which every key
        // here is: "SC" becomes "sc".
        for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
        EXPECT_EQ(LangIdFromSwitchCode(lower), id) << lower;
    }
    EXPECT_EQ(LangIdFromSwitchCode("DE"), 0);
}

// ReadCommandLineSwitches copies the parse into the globals. The first call shows that "UPGRADE"
// inside the program path leaves g_bAllowUpgrade at 0. The second shows that a line without
// "/LANGUAGE:" puts the override back to 0.
TEST(CommandLine, ReadCommandLineSwitchesSetsTheGlobals) {
    CSetupApp app;
    // g_bAllowUpgrade is process-wide, so it is cleared here and again at the end to keep other
    // tests independent of the order they run in.
    g_bAllowUpgrade = 0;
    app.SetCommandLine({"/x/UPGRADE/Setup", "/language:it"});
    EXPECT_EQ(app.ReadCommandLineSwitches(), 1);
    EXPECT_EQ(g_bAllowUpgrade, 0);
    EXPECT_EQ(g_wLangOverride, 0x0410);
    app.SetCommandLine({"Setup", "/force"});
    app.ReadCommandLineSwitches();
    EXPECT_EQ(g_bAllowUpgrade, 1);
    EXPECT_EQ(g_wLangOverride, 0);
    g_bAllowUpgrade = 0;
}

// Pages that answer from a script, page by page, and write down what they were shown with.
struct Script {
    // For each page name, a queue of results handed out in order, one for each time the page is
    // shown.
    std::map<std::string, std::deque<INT_PTR>> results;
    // Every page shown, in order, with its argument in parentheses when it has one. Each test
    // compares the whole log to its expected list.
    std::vector<std::string> log;

    // Logs the show before taking a result, so the log records an unscripted show too. An empty
    // queue fails the test without stopping it and returns -1.
    INT_PTR Next(const std::string& page, const std::string& shownWith = "") {
        log.push_back(shownWith.empty() ? page : page + "(" + shownWith + ")");
        // The map's operator[] makes an empty queue for a page nobody scripted, so a missing page
        // and a used-up queue both take the failure path below.
        auto& q = results[page];
        if (q.empty()) {
            ADD_FAILURE() << "no result scripted for " << page;
            return -1;
        }
        INT_PTR r = q.front();
        q.pop_front();
        return r;
    }
};

// Stands in for the main loop's steps: each step logs its page and answers from the script.
class ScriptedMainLoop : public MainLoopSteps {
  public:
    explicit ScriptedMainLoop(Script* s) : s_(s) {}
    // Any nonzero scripted value counts as a handheld found within the wait.
    bool WaitForConnection() override { return s_->Next("wait") != 0; }
    // The connect box takes no scripted result; it is only logged.
    void ShowConnectDeviceBox() override { s_->log.push_back("connect box"); }
    INT_PTR RunMainWindow() override { return s_->Next("main"); }
    int RunUpdateWizard() override { return static_cast<int>(s_->Next("update")); }
    int RunBackupRestoreWizard() override { return static_cast<int>(s_->Next("backup")); }

  private:
    Script* s_;
};

// Traces RunMainLoop. A wait of 0 shows the connect box and ends, and IDCANCEL or IDDISCONNECTED
// on the main window ends. An update flow result of 1 shows the main window again without a new
// wait, and any other update result ends. A backup/restore flow ends on 1 or 0 but waits again
// after IDDISCONNECTED: wait 1, main kBackup, backup IDDISCONNECTED, wait 1, main IDCANCEL.
TEST(MainLoop, EndsOrGoesOnByTheResultsOfTheMainWindowAndTheFlows) {
    // These are the ids the main window ends with when its procedure buttons are clicked.
    const INT_PTR kUpdate = IDC_UPDATE_ROM, kBackup = IDC_BACKUP_RESTORE;
    struct Case {
        const char* name;
        std::map<std::string, std::deque<INT_PTR>> results;
        std::vector<std::string> log;
    } cases[] = {
        {"no handheld within the wait", {{"wait", {0}}}, {"wait", "connect box"}},
        {"exit on the main window", {{"wait", {1}}, {"main", {IDCANCEL}}}, {"wait", "main"}},
        {"lost on the main window", {{"wait", {1}}, {"main", {IDDISCONNECTED}}}, {"wait", "main"}},
        {"update flow 1 shows the main window again without a wait",
         {{"wait", {1}}, {"main", {kUpdate, IDCANCEL}}, {"update", {1}}},
         {"wait", "main", "update", "main"}},
        {"update flow lost ends the program",
         {{"wait", {1}}, {"main", {kUpdate}}, {"update", {IDDISCONNECTED}}},
         {"wait", "main", "update"}},
        {"update flow 0 ends the program",
         {{"wait", {1}}, {"main", {kUpdate}}, {"update", {0}}},
         {"wait", "main", "update"}},
        {"backup/restore flow 1 ends the program",
         {{"wait", {1}}, {"main", {kBackup}}, {"backup", {1}}},
         {"wait", "main", "backup"}},
        {"backup/restore flow 0 ends the program",
         {{"wait", {1}}, {"main", {kBackup}}, {"backup", {0}}},
         {"wait", "main", "backup"}},
        {"backup/restore flow lost waits again, then the main window",
         {{"wait", {1, 1}}, {"main", {kBackup, IDCANCEL}}, {"backup", {IDDISCONNECTED}}},
         {"wait", "main", "backup", "wait", "main"}},
        {"backup/restore flow lost and no handheld again",
         {{"wait", {1, 0}}, {"main", {kBackup}}, {"backup", {IDDISCONNECTED}}},
         {"wait", "main", "backup", "wait", "connect box"}},
    };
    // A fresh Script for each case keeps queues and logs from leaking between cases.
    for (const Case& c : cases) {
        Script s;
        s.results = c.results;
        ScriptedMainLoop steps(&s);
        RunMainLoop(steps);
        EXPECT_EQ(s.log, c.log) << c.name;
    }
}

// The information page's record has dwACLine 7, while QueryPdaInfo gives acLine. The log therefore
// shows which record reached each page: "update(image.img ac=7)" means the information page's
// record, and "ac=0" or "ac=1" means the fresh query's.
class ScriptedUpdatePages : public UpdateWizardPages {
  public:
    explicit ScriptedUpdatePages(Script* s) : s_(s) {}
    INT_PTR ShowNotice() override { return s_->Next("notice"); }
    // A true backupDone is logged as "info(done)", so the cases can see the information page was
    // told about a finished backup.
    INT_PTR ShowSystemInfo(BOOL backupDone) override {
        return s_->Next("info", backupDone ? "done" : "");
    }
    PdaInfo SystemInfoPdaInfo() override {
        PdaInfo p{};
        p.dwACLine = 7;  // marks the information page's record
        return p;
    }
    std::string SystemInfoImagePath() override { return "image.img"; }
    // The case's saveRom decides whether OK on the caution leads into the backup pages or straight
    // to the update.
    bool SystemInfoSaveRomChecked() override { return saveRom; }
    // The mode is logged as its number; every update case expects "caution(0)".
    INT_PTR ShowCaution(WizardMode mode) override {
        return s_->Next("caution", std::to_string(mode));
    }
    // Logging dwACLine shows that the backup page gets the information page's record (7).
    INT_PTR ShowPreUpdateBackup(const PdaInfo& pda) override {
        return s_->Next("prebackup", std::to_string(pda.dwACLine));
    }
    std::string PreUpdateBackupPath() override { return "backup.ris"; }
    // Only the path is logged; the record passed in is ignored.
    INT_PTR ShowBackupProgressBeforeUpdate(const std::string& path, const PdaInfo&) override {
        return s_->Next("backupprogress", path);
    }
    // "query" is logged even when the query fails, and a failure returns E_FAIL with the record
    // untouched.
    HRESULT QueryPdaInfo(PdaInfo* pda) override {
        s_->log.push_back("query");
        if (queryFails) return E_FAIL;
        *pda = PdaInfo{};
        pda->dwACLine = acLine;
        return S_OK;
    }
    INT_PTR ShowUpdateProgress(const std::string& path, const PdaInfo& pda) override {
        return s_->Next("update", path + " ac=" + std::to_string(pda.dwACLine));
    }

    // saveRom, queryFails and acLine are set from each case before RunUpdateFlow runs.
    bool saveRom = false;
    bool queryFails = false;
    DWORD acLine = 1;

  private:
    Script* s_;
};

// One row of the update flow table: its script, the three page settings, and the log and return
// value it must produce.
struct UpdateCase {
    const char* name;
    std::map<std::string, std::deque<INT_PTR>> results;
    bool saveRom;
    DWORD acLine;
    bool queryFails;
    std::vector<std::string> expectedLog;
    int expectedResult;
};

// Traces RunUpdateFlow. On the notice page, back or cancel returns 1, a failed check 0, and a loss
// IDDISCONNECTED. On the information page, back shows the notice again and cancel returns 1. After
// OK on the caution, a saved ROM runs the backup, then a query: AC online updates with the queried
// record, AC off shows the caution again first, and a failed query updates with the information
// page's record.
TEST(UpdateFlow, FollowsItsTable) {
    // The notice page's back result shares its value with IDC_UPDATE_ROM.
    const INT_PTR kBack = IDC_UPDATE_ROM, kNext = IDC_NOTICE_NEXT;
    const INT_PTR kInfoNext = IDC_SYSINFO_NEXT, kInfoBack = IDC_SYSINFO_BACK;
    // The update as shown with the information page's record: no backup, a failed query, or a
    // caution passed after a finished backup.
    const std::string upd = "update(image.img ac=7)";
    UpdateCase cases[] = {
        {"back on the notice page", {{"notice", {kBack}}}, false, 1, false, {"notice"}, 1},
        {"check failed on the notice page",
         {{"notice", {IDCHECKFAILED}}},
         false,
         1,
         false,
         {"notice"},
         0},
        {"lost on the notice page",
         {{"notice", {IDDISCONNECTED}}},
         false,
         1,
         false,
         {"notice"},
         IDDISCONNECTED},
        {"cancel on the notice page", {{"notice", {IDCANCEL}}}, false, 1, false, {"notice"}, 1},
        {"back on the information page runs the notice again",
         {{"notice", {kNext, kBack}}, {"info", {kInfoBack}}},
         false,
         1,
         false,
         {"notice", "info", "notice"},
         1},
        {"cancel on the information page",
         {{"notice", {kNext}}, {"info", {IDCANCEL}}},
         false,
         1,
         false,
         {"notice", "info"},
         1},
        {"check failed on the information page",
         {{"notice", {kNext}}, {"info", {IDCHECKFAILED}}},
         false,
         1,
         false,
         {"notice", "info"},
         0},
        {"no backup: caution then update",
         {{"notice", {kNext}}, {"info", {kInfoNext}}, {"caution", {IDOK}}, {"update", {IDOK}}},
         false,
         1,
         false,
         {"notice", "info", "caution(0)", upd},
         0},
        {"cancel on the caution returns to the information page",
         {{"notice", {kNext}}, {"info", {kInfoNext, IDCANCEL}}, {"caution", {IDCANCEL}}},
         false,
         1,
         false,
         {"notice", "info", "caution(0)", "info"},
         1},
        {"lost on the caution",
         {{"notice", {kNext}}, {"info", {kInfoNext}}, {"caution", {4}}},
         false,
         1,
         false,
         {"notice", "info", "caution(0)"},
         IDDISCONNECTED},
        {"backup with the AC adapter online goes straight to the update",
         {{"notice", {kNext}},
          {"info", {kInfoNext}},
          {"caution", {IDOK}},
          {"prebackup", {IDOK}},
          {"backupprogress", {IDOK}},
          {"update", {IDOK}}},
         true,
         1,
         false,
         {"notice", "info", "caution(0)", "prebackup(7)", "backupprogress(backup.ris)", "query",
          "update(image.img ac=1)"},
         0},
        {"backup with the AC adapter off shows the caution once more",
         {{"notice", {kNext}},
          {"info", {kInfoNext}},
          {"caution", {IDOK, IDOK}},
          {"prebackup", {IDOK}},
          {"backupprogress", {IDOK}},
          {"update", {IDOK}}},
         true,
         0,
         false,
         {"notice", "info", "caution(0)", "prebackup(7)", "backupprogress(backup.ris)", "query",
          "caution(0)", "update(image.img ac=0)"},
         0},
        {"a failed query after the backup goes to the update",
         {{"notice", {kNext}},
          {"info", {kInfoNext}},
          {"caution", {IDOK}},
          {"prebackup", {IDOK}},
          {"backupprogress", {IDOK}},
          {"update", {IDCANCEL}}},
         true,
         0,
         true,
         {"notice", "info", "caution(0)", "prebackup(7)", "backupprogress(backup.ris)", "query",
          upd},
         0},
        {"cancel of the backup caution and of the backup page return to the information page",
         {{"notice", {kNext}},
          {"info", {kInfoNext, kInfoNext, IDCANCEL}},
          {"caution", {IDCANCEL, IDOK}},
          {"prebackup", {IDCANCEL}}},
         true,
         1,
         false,
         {"notice", "info", "caution(0)", "info", "caution(0)", "prebackup(7)", "info"},
         1},
        {"after a done backup the information page is told and no second backup runs",
         {{"notice", {kNext}},
          {"info", {kInfoNext, kInfoNext}},
          {"caution", {IDOK, IDCANCEL, IDOK}},
          {"prebackup", {IDOK}},
          {"backupprogress", {IDOK}},
          {"update", {IDOK}}},
         true,
         0,
         false,
         {"notice", "info", "caution(0)", "prebackup(7)", "backupprogress(backup.ris)", "query",
          "caution(0)", "info(done)", "caution(0)", upd},
         0},
        {"failed backup ends the program",
         {{"notice", {kNext}},
          {"info", {kInfoNext}},
          {"caution", {IDOK}},
          {"prebackup", {IDOK}},
          {"backupprogress", {IDCANCEL}}},
         true,
         1,
         false,
         {"notice", "info", "caution(0)", "prebackup(7)", "backupprogress(backup.ris)"},
         0},
        {"lost during the backup",
         {{"notice", {kNext}},
          {"info", {kInfoNext}},
          {"caution", {IDOK}},
          {"prebackup", {IDOK}},
          {"backupprogress", {IDDISCONNECTED}}},
         true,
         1,
         false,
         {"notice", "info", "caution(0)", "prebackup(7)", "backupprogress(backup.ris)"},
         IDDISCONNECTED},
    };
    // Each row gets fresh pages and a fresh script, and the return value and the log are checked
    // separately, so a wrong path reports both.
    for (UpdateCase& c : cases) {
        Script s;
        s.results = c.results;
        ScriptedUpdatePages pages(&s);
        pages.saveRom = c.saveRom;
        pages.acLine = c.acLine;
        pages.queryFails = c.queryFails;
        EXPECT_EQ(RunUpdateFlow(pages), c.expectedResult) << c.name;
        EXPECT_EQ(s.log, c.expectedLog) << c.name;
    }
}

// The restore record has a dwBatteryPercent of 55, and the two paths differ ("saved.ris" from the
// choice page, "new.ris" from the backup page). The log therefore shows which file and record
// reach each progress page.
class ScriptedBackupRestorePages : public BackupRestoreWizardPages {
  public:
    explicit ScriptedBackupRestorePages(Script* s) : s_(s) {}
    INT_PTR ShowChoice() override { return s_->Next("choice"); }
    std::string ChoiceRestorePath() override { return "saved.ris"; }
    INT_PTR ShowBackup() override { return s_->Next("backup"); }
    std::string BackupPath() override { return "new.ris"; }
    // The caution is logged as mode plus form. Backups expect "1 update" and restores "2 restore".
    INT_PTR ShowCaution(WizardMode mode, bool restoreForm) override {
        return s_->Next("caution", std::to_string(mode) + (restoreForm ? " restore" : " update"));
    }
    INT_PTR ShowBackupProgressStandalone(const std::string& path) override {
        return s_->Next("backupprogress", path);
    }
    INT_PTR ShowRestore(const std::string& path) override { return s_->Next("restore", path); }
    PdaInfo RestorePdaInfo() override {
        PdaInfo p{};
        p.dwBatteryPercent = 55;
        return p;
    }
    INT_PTR ShowRestoreProgress(const std::string& path, const PdaInfo& pda) override {
        return s_->Next("restoreprogress", path + " " + std::to_string(pda.dwBatteryPercent));
    }

  private:
    Script* s_;
};

// Traces RunBackupRestoreFlow. On the choice page, cancel returns 1, a loss IDDISCONNECTED, and
// any other result 0. A backup goes through its page, "caution(1 update)" and the progress page
// with "new.ris", returning 1 when done and 0 when failed. A restore takes the chosen file through
// "caution(2 restore)" to the progress page with the restore record. Cancel on the restore caution
// shows the same file's restore page again.
TEST(BackupRestoreFlow, FollowsItsTable) {
    // These are the results the choice page gives for its backup and restore choices.
    const INT_PTR kBackup = IDC_CHOICE_BACKUP, kRestore = IDC_CHOICE_RESTORE;
    struct Case {
        const char* name;
        std::map<std::string, std::deque<INT_PTR>> results;
        std::vector<std::string> log;
        int result;
    } cases[] = {
        {"cancel on the choice page", {{"choice", {IDCANCEL}}}, {"choice"}, 1},
        {"lost on the choice page", {{"choice", {IDDISCONNECTED}}}, {"choice"}, IDDISCONNECTED},
        {"something else on the choice page", {{"choice", {IDOK}}}, {"choice"}, 0},
        {"a completed backup ends the program",
         {{"choice", {kBackup}},
          {"backup", {IDOK}},
          {"caution", {IDOK}},
          {"backupprogress", {IDOK}}},
         {"choice", "backup", "caution(1 update)", "backupprogress(new.ris)"},
         1},
        {"a failed backup ends the program",
         {{"choice", {kBackup}},
          {"backup", {IDOK}},
          {"caution", {IDOK}},
          {"backupprogress", {IDCANCEL}}},
         {"choice", "backup", "caution(1 update)", "backupprogress(new.ris)"},
         0},
        {"cancel on the backup page and on its caution return to the choice page",
         {{"choice", {kBackup, kBackup, IDCANCEL}},
          {"backup", {IDCANCEL, IDOK}},
          {"caution", {IDCANCEL}}},
         {"choice", "backup", "choice", "backup", "caution(1 update)", "choice"},
         1},
        {"lost on the backup page",
         {{"choice", {kBackup}}, {"backup", {IDDISCONNECTED}}},
         {"choice", "backup"},
         IDDISCONNECTED},
        {"a restore runs through its caution to the progress page",
         {{"choice", {kRestore}},
          {"restore", {IDC_RESTORE_START}},
          {"caution", {IDOK}},
          {"restoreprogress", {IDOK}}},
         {"choice", "restore(saved.ris)", "caution(2 restore)", "restoreprogress(saved.ris 55)"},
         0},
        {"cancel on the restore caution returns to the restore page with the same file",
         {{"choice", {kRestore}},
          {"restore", {IDC_RESTORE_START, IDC_RESTORE_EXIT}},
          {"caution", {IDCANCEL}}},
         {"choice", "restore(saved.ris)", "caution(2 restore)", "restore(saved.ris)"},
         0},
        {"back and cancel on the restore page return to the choice page",
         {{"choice", {kRestore, kRestore, IDCANCEL}}, {"restore", {IDC_RESTORE_BACK, IDCANCEL}}},
         {"choice", "restore(saved.ris)", "choice", "restore(saved.ris)", "choice"},
         1},
        {"lost on the restore caution",
         {{"choice", {kRestore}}, {"restore", {IDC_RESTORE_START}}, {"caution", {IDDISCONNECTED}}},
         {"choice", "restore(saved.ris)", "caution(2 restore)"},
         IDDISCONNECTED},
    };
    // As in the update table, each row runs on fresh pages, and both the return value and the
    // whole log must match.
    for (Case& c : cases) {
        Script s;
        s.results = c.results;
        ScriptedBackupRestorePages pages(&s);
        EXPECT_EQ(RunBackupRestoreFlow(pages), c.result) << c.name;
        EXPECT_EQ(s.log, c.log) << c.name;
    }
}

}  // namespace
