/*
 * Registers Setup's built-in string-table texts and dialog templates for the wizard's pages, once
 * per process. RegisterPageResources first registers the shared page texts, then runs
 * RegisterStrings and RegisterTemplates under a single call_once. The information page of an
 * update and the restore page are both built with AddColumns. Their device and image columns
 * therefore share ids, labels and layout, and differ only in the image group's title and the
 * controls around the columns.
 */
#include "desktop/setup/pages/page_resources.h"

#include <mutex>

#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "desktop/setup/wizard/wizard_common.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

namespace {

// One text serves both the update and the restore caution; the backup caution gets a single space
// instead.
constexpr std::u16string_view kClearsAllData =
    u"The next procedure clears all data in your Pocket PC.";

// Each entry pairs a string id from page_resources.h with its text; the first OS-change part ends
// with two newlines before the second part's text.
void RegisterStrings() {
    ui::RegisterStrings({
        {IDS_OS_CHANGE_NOTICE_1,
         u"1. Moving your Pocket PC between Pocket PC 2002 and Pocket PC 2003 replaces its whole "
         u"operating system: every program you installed and every setting you made is lost and "
         u"must be installed or made again.\n\n"},
        {IDS_OS_CHANGE_NOTICE_2,
         u"2. Files kept in the built-in storage are lost as well, since the storage is "
         u"formatted for the new system. Copy them to your computer before you continue."},
        {IDS_RESTORE_FILE_TITLE, u"Restore ROM Image From"},
        {IDS_IMG_FILTER, u"ROM IMG file [*.IMG]|*.IMG||"},
        {IDS_CAUTION_UPDATE, kClearsAllData},
        {IDS_CAUTION_BACKUP, u" "},
        {IDS_CAUTION_RESTORE, kClearsAllData},
        {IDS_CONTINUE_QUESTION, u"Do you want to continue?"},
    });
}

// The two columns of "Current System Information" and of the image or backup.
void AddColumns(std::vector<ui::ControlTemplate>& c, int top, std::u16string imageGroup) {
    using namespace ui;
    // The labels serve both columns. The value ids are listed in row order because their numbers
    // are not contiguous: IDC_DEVICE_OS is 1051, among the image ids.
    const char16_t* labels[] = {u"Model :", u"ROM Version : ", u"OS Version :", u"Language :"};
    const int deviceValues[] = {IDC_DEVICE_MODEL, IDC_DEVICE_ROM, IDC_DEVICE_OS,
                                IDC_DEVICE_LANGUAGE};
    const int imageValues[] = {IDC_IMAGE_MODEL, IDC_IMAGE_ROM, IDC_IMAGE_OS, IDC_IMAGE_LANGUAGE};
    c.push_back(GroupBox(IDC_DEVICE_GROUP, {7, top, 306, 58}, u"Current System Information"));
    // The image group sits 64 units below the device group; each is 58 high, which leaves a 6-unit
    // gap.
    c.push_back(GroupBox(IDC_IMAGE_GROUP, {7, top + 64, 306, 58}, std::move(imageGroup)));
    for (int i = 0; i < 4; ++i) {
        // Rows are 8 units apart, starting 12 below the group's top: for top 28 the device rows
        // fall at 40, 48, 56 and 64, and the image rows at 104, 112, 120 and 128.
        int y = top + 12 + i * 8;
        c.push_back(Static(IDC_DEVICE_LABEL_FIRST + i, {15, y, 70, 8}, labels[i]));
        // Value statics start empty and hidden, while the label ids run consecutively from
        // IDC_DEVICE_LABEL_FIRST and IDC_IMAGE_LABEL_FIRST.
        ControlTemplate dv = Static(deviceValues[i], {90, y, 218, 8}, u"");
        dv.hidden = true;
        c.push_back(dv);
        c.push_back(Static(IDC_IMAGE_LABEL_FIRST + i, {15, y + 64, 70, 8}, labels[i]));
        ControlTemplate iv = Static(imageValues[i], {90, y + 64, 218, 8}, u"");
        iv.hidden = true;
        c.push_back(iv);
    }
}

void RegisterTemplates() {
    using namespace ui;
    // The update notice page; its Next button starts disabled.
    RegisterDialogTemplate(DialogTemplate{
        IDD_UPDATE_NOTICE,
        u"Vesk Zelk System Update",
        {0, 0, 320, 200},
        {Static(IDC_NOTICE_FRAME, {7, 7, 306, 30}, u""),
         Static(IDC_NOTICE_HEADING, {12, 11, 50, 10}, u"NOTICE :"),
         Static(-1, {62, 11, 246, 10}, u"Back up your data before proceeding"),
         Static(-1, {62, 23, 246, 10}, u"with the upgrade. All existing data will be lost."),
         Static(-1, {7, 50, 306, 10}, u"Before you begin :"),
         Static(IDC_NOTICE_BULLET_STORAGE, {12, 62, 301, 20},
                u"*If you have data stored in your built-in storage, copy the contents to a folder "
                u"in My Device\\My Documents. "),
         Static(IDC_NOTICE_BULLET_ACTIVESYNC, {12, 84, 301, 30},
                u"*Use ActiveSync to back up your Pocket PC data. For additional information on "
                u"backing up and restoring data, open ActiveSync on your computer and click Help "
                u"on the menu bar.\n"),
         Static(IDC_NOTICE_BULLET_POWER, {12, 116, 301, 20},
                u"*Connect the AC adapter. Disable any power management modes and close all "
                u"programs on the host computer."),
         Static(IDC_HELP_LINK, {12, 150, 100, 10}, u"Additional help", SS_NOTIFY),
         DefButton(IDC_UPDATE_ROM, {199, 178, 55, 14}, u"< &Back"),
         Button(IDC_NOTICE_NEXT, {258, 178, 55, 14}, u"&Next >", BS_PUSHBUTTON | WS_DISABLED)}});

    {
        std::vector<ControlTemplate> c{
            Static(-1, {7, 7, 306, 18},
                   u"You can only use this program to upgrade the Vesk Zelk model listed below. "
                   u"Other models are not supported.")};
        // With top 28 the two groups cover 28 to 86 and 92 to 150, so the backup option group
        // starts below them at 156.
        AddColumns(c, 28, u"Update Information");
        c.push_back(GroupBox(-1, {7, 156, 306, 26}, u"ROM Backup Option"));
        // The save-ROM check box is the information page's only input besides Back and Next.
        c.push_back(CheckBox(IDC_SAVE_ROM, {15, 167, 290, 10},
                             u"Save the current ROM to a specified location."));
        c.push_back(Static(-1, {7, 188, 150, 10}, u"Click [Next] to continue."));
        c.push_back(Button(IDC_SYSINFO_BACK, {199, 202, 55, 14}, u"< &Back"));
        c.push_back(Button(IDC_SYSINFO_NEXT, {258, 202, 55, 14}, u"&Next >"));
        RegisterDialogTemplate(
            DialogTemplate{IDD_SYSTEM_INFO, u"Vesk Zelk System Update", {0, 0, 320, 224}, c});
    }

    // Continue is both the default button and disabled at creation; of the statics, only
    // IDC_CAUTION_TEXT has an id of its own.
    RegisterDialogTemplate(
        DialogTemplate{IDD_CAUTION,
                       u"Caution",
                       {0, 0, 260, 96},
                       {Static(IDC_CAUTION_TEXT, {7, 7, 246, 18},
                               u"The system update procedure clears all data in your Pocket PC."),
                        Static(-1, {7, 28, 246, 10}, u"Do you want to continue?"),
                        Static(-1, {7, 44, 246, 18},
                               u"Ensure that the AC adapter is connected before proceeding."),
                        Button(IDCANCEL, {140, 74, 55, 14}, u"Cancel"),
                        ControlTemplate{ControlKind::PushButton,
                                        IDOK,
                                        {198, 74, 55, 14},
                                        u"Continue",
                                        BS_DEFPUSHBUTTON | WS_DISABLED}}});

    // The backup/restore choice. Save ROM is the default button, and Cancel uses
    // IDC_CHOICE_CANCEL, the same id as the OS-change notice's Cancel.
    RegisterDialogTemplate(DialogTemplate{
        IDD_BACKUP_RESTORE,
        u"Vesk Zelk ROM Backup/Restore",
        {0, 0, 280, 130},
        {GroupBox(-1, {7, 7, 266, 48}, u""),
         Static(-1, {15, 16, 250, 18},
                u"Click Backup ROM to save your current ROM to a specified location."),
         DefButton(IDC_CHOICE_BACKUP, {15, 36, 70, 14}, u"Save ROM"),
         GroupBox(-1, {7, 58, 266, 48}, u""),
         Static(-1, {15, 67, 250, 18},
                u"Click Restore ROM to restore the ROM image that you previously saved."),
         Button(IDC_CHOICE_RESTORE, {15, 87, 70, 14}, u"Restore ROM"),
         Button(IDC_CHOICE_CANCEL, {218, 110, 55, 14}, u"Cancel")}});

    {
        std::vector<ControlTemplate> c{
            Static(-1, {7, 7, 306, 18},
                   u"The program is about to restore your ROM from a backup file. The current "
                   u"system information will be replaced with the backup ROM information:")};
        // The columns are the same as on the information page and start at the same top, with the
        // backup as the second column.
        AddColumns(c, 28, u"Backup ROM information");
        c.push_back(Static(-1, {7, 156, 150, 10}, u"Click [Restore] to continue."));
        c.push_back(Button(IDC_RESTORE_BACK, {199, 170, 55, 14}, u"< &Cancel"));
        // Restore starts disabled, like the notice's Next.
        c.push_back(Button(IDC_RESTORE_START, {258, 170, 55, 14}, u"&Restore >",
                           BS_PUSHBUTTON | WS_DISABLED));
        RegisterDialogTemplate(
            DialogTemplate{IDD_RESTORE, u"Vesk Zelk ROM Restore", {0, 0, 320, 192}, c});
    }

    // The notice text control is created empty; the heading and the text each have an id of their
    // own.
    RegisterDialogTemplate(
        DialogTemplate{IDD_OS_CHANGE_NOTICE,
                       u"Caution",
                       {0, 0, 280, 150},
                       {Static(IDC_OS_NOTICE_HEADING, {7, 7, 266, 10}, u"NOTICE :"),
                        Static(IDC_OS_NOTICE_TEXT, {7, 20, 266, 100}, u""),
                        Button(IDC_CHOICE_CANCEL, {160, 128, 55, 14}, u"Cancel"),
                        DefButton(IDC_OS_NOTICE_CONTINUE, {218, 128, 55, 14}, u"Continue")}});

    // A one-button notice; OK is its only control with an id.
    RegisterDialogTemplate(DialogTemplate{
        IDD_STORAGE_FORMAT,
        u"Caution",
        {0, 0, 240, 60},
        {Static(-1, {7, 7, 226, 20},
                u"NOTICE: Your built-in storage must be formatted, which takes a few minutes."),
         DefButton(IDOK, {92, 38, 55, 14}, u"OK")}});

    // The license text goes in a multiline, read-only, scrollable edit control that starts empty;
    // Agree is the default button.
    RegisterDialogTemplate(DialogTemplate{
        IDD_AGREEMENT,
        u"Vesk Zelk System Update",
        {0, 0, 300, 200},
        {Static(-1, {7, 7, 286, 10}, u"Please read the following license agreement."),
         Static(-1, {7, 19, 286, 10}, u"Press the PAGE DOWN key to see the rest of the agreement."),
         Edit(IDC_AGREEMENT_TEXT, {7, 32, 286, 120}, ES_MULTILINE | ES_READONLY | WS_VSCROLL),
         Static(-1, {7, 156, 286, 18},
                u"Do you accept all the terms of the license agreement? If you do not agree, the "
                u"update cannot continue."),
         DefButton(IDOK, {180, 178, 55, 14}, u"Agree"),
         Button(IDCANCEL, {238, 178, 55, 14}, u"Do not agree")}});
}

}  // namespace

void RegisterPageResources() {
    // Called outside the once flag, since RegisterPageTexts has its own call_once; repeated calls
    // therefore register the shared texts only once as well.
    RegisterPageTexts();
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStrings();
        RegisterTemplates();
    });
}
