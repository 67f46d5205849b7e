/*
 * Registers Setup's texts and dialog templates with the ui registry. Each text is keyed by its
 * IDS_ id and each dialog by its IDD_ id. The text table also takes the language names of
 * kLanguageTable, converted from ANSI to wide. RegisterSetupResources wraps both steps in
 * std::call_once, so every dialog constructor may call it and the registration still happens
 * exactly once per process.
 */
#include "desktop/setup/wizard/setup_resources.h"

#include <mutex>

#include "desktop/setup/package/languages.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

namespace {

// This one heading is shared by all three lost-connection headings and all three reason headings,
// one of each per procedure.
constexpr std::u16string_view kCannotProceed =
    u"The procedure CANNOT proceed due to the following reason:";

// Several texts are formats whose "%s" places the showing code fills in: the disk folder and the
// written file take one each, and the OS change reason takes four. Their leading "* " and trailing
// newline let several reasons be joined into one block.
void RegisterStringTable() {
    ui::RegisterStrings({
        {IDS_ABOUTBOX, u"&About UPDZELK6..."},
        {IDS_FORMAT_NOTICE,
         u"\nYour built-in storage must be formatted, which may take a few minutes. During the "
         u"format process, the screen is blank. When the WELCOME screen appears, the format "
         u"process is complete.\n\n\n"},
        {IDS_CAUTION, u"Caution"},
        {IDS_CONNECT_DEVICE,
         u"Connect your device to a computer using a sync cable or cradle before running the "
         u"system update. Ensure that ActiveSync is installed on the computer and that the "
         u"ActiveSync connection is successful.  "},
        {IDS_COPY_INCOMPLETE, u"Copy incomplete! The system update  procedure CANNOT proceed."},
        {IDS_PACKAGE_CORRUPT,
         u"The integrity check on the System Update file failed.\nReinstall the System Update "
         u"program."},
        {IDS_IMAGE_MISSING,
         u"The System Update file can not be found. Reinstall the System Update ."},
        {IDS_IMAGE_CORRUPT,
         u"The integrity check on the system image file failed. \nReinstall the System Update "
         u"program."},
        {IDS_LOST_HEADING_UPDATE, kCannotProceed},
        {IDS_LOST_HEADING_BACKUP, kCannotProceed},
        {IDS_LOST_HEADING_RESTORE, kCannotProceed},
        {IDS_REASON_HEADING_UPDATE, kCannotProceed},
        {IDS_REASON_HEADING_BACKUP, kCannotProceed},
        {IDS_REASON_HEADING_RESTORE, kCannotProceed},
        {IDS_REASON_UNSUPPORTED,
         u"* This program only supports Vesk Zelk K62 devices, and, therefore, cannot "
         u"continue.\n"},
        {IDS_REASON_SAME_ROM,
         u"* The update is the same as your current ROM image. You do not need to update your "
         u"Pocket PC.\n"},
        {IDS_REASON_NO_AC, u"* The AC adapter is not connected.\n"},
        {IDS_REASON_LANGUAGE, u"* The update does not support this language version.\n"},
        {IDS_REASON_BATTERY, u"* Battery power is less than 40%.\n"},
        {IDS_REASON_MODEL, u"* Your device model is not compatible with the image file."},
        {IDS_REASON_OTHER_DEVICE,
         u"* You can only restore the ROM image to the same device from which it was originally "
         u"saved.\n"},
        {IDS_REASON_DISK_SPACE,
         u"* Insufficient disk space for saving the ROM image. Ensure that you have at least 32 "
         u"MB of free space on the disk that you specified.\n"},
        {IDS_REASON_DISK_FOLDER, u"  Folder: %s\n"},
        {IDS_BACKUP_WRITE_ERROR, u"The file %s writing error\n"},
        {IDS_REASON_DOWNGRADE, u"* You cannot downgrade the operating system.\n"},
        {IDS_REASON_OS_CHANGE,
         u"* You cannot upgrade Microsoft Pocket PC %s(%s) to Pocket PC %s(%s).\n"},
    });
    // The language names the pages show.
    for (const LanguageEntry& e : kLanguageTable)
        ui::RegisterString(e.uNameStringId, platform::AnsiToWide(e.pszName));
}

// Every control id other than -1 is one that code finds at run time, for example to fill an empty
// text or to read the button that ended the dialog; -1 marks the fixed labels and frames.
void RegisterTemplates() {
    using namespace ui;
    RegisterDialogTemplate(DialogTemplate{
        IDD_ABOUTBOX,
        u"About UPDZELK6",
        {0, 0, 235, 62},
        {Icon(IDC_ABOUT_ICON, {11, 17, 20, 20}, u"128"),
         Static(IDC_ABOUT_VERSION, {40, 10, 119, 8}, u"UPDZELK6 Version 0.0"),
         Static(IDC_ABOUT_NOTICE, {40, 25, 140, 8}, u"System update for Vesk Zelk K62 devices"),
         DefButton(IDOK, {178, 7, 50, 14}, u"OK")}});

    // Both procedure buttons carry WS_DISABLED, so they stay off until OnStartCheck enables them.
    // Exit has the id IDCANCEL, so it ends through OnCancel the same way as Esc or the close box.
    RegisterDialogTemplate(DialogTemplate{
        IDD_SETUP_DIALOG,
        u"Vesk Zelk System Update",
        {0, 0, 320, 170},
        {Icon(IDC_PICTURE, {7, 7, 90, 130}, u"131"), GroupBox(-1, {105, 7, 208, 58}, u""),
         Static(-1, {113, 18, 192, 18}, u"Click Update ROM to begin the update process."),
         Button(IDC_UPDATE_ROM, {113, 42, 90, 14}, u"Update ROM", BS_PUSHBUTTON | WS_DISABLED),
         GroupBox(-1, {105, 70, 208, 66}, u""),
         Static(-1, {113, 81, 192, 26},
                u"Click Backup/Restore ROM to back up your current ROM or to restore a ROM that "
                u"you have already saved."),
         Button(IDC_BACKUP_RESTORE, {113, 113, 90, 14}, u"Backup/Restore ROM",
                BS_PUSHBUTTON | WS_DISABLED),
         Button(IDCANCEL, {263, 148, 50, 14}, u"Exit"),
         Static(IDC_VERSION_LABEL, {7, 151, 90, 8}, u"ver. A01", SS_RIGHT | WS_DISABLED)}});

    // The heading and reason text start empty and are filled when the box is shown. The box's only
    // button is IDCANCEL even though its label reads OK.
    RegisterDialogTemplate(DialogTemplate{IDD_REASON,
                                          u"Caution",
                                          {0, 0, 260, 150},
                                          {Static(IDC_REASON_HEADING, {7, 7, 246, 18}, u""),
                                           Static(IDC_REASON_TEXT, {7, 28, 246, 96}, u""),
                                           DefButton(IDCANCEL, {105, 129, 50, 14}, u"OK")}});

    // Only the heading is empty, so it can be filled per procedure. The fixed line and the hint
    // are part of the template.
    RegisterDialogTemplate(DialogTemplate{
        IDD_CONNECTION_LOST,
        u"Caution",
        {0, 0, 240, 110},
        {Static(IDC_LOST_HEADING, {7, 7, 226, 18}, u""),
         Static(IDC_LOST_FIXED, {7, 28, 226, 18},
                u"* The connection between the computer and the device cannot be detected"),
         Static(IDC_LOST_HINT, {20, 50, 200, 28},
                u"\nEnsure that the USB cable/cradle \nis connected correctly and try again.",
                SS_CENTER),
         DefButton(IDOK, {95, 89, 50, 14}, u"Exit")}});

    RegisterDialogTemplate(DialogTemplate{
        IDD_UNSUPPORTED,
        u"Caution",
        {0, 0, 220, 70},
        {Static(-1, {7, 7, 206, 30},
                u"This program only supports Vesk Zelk K62 devices, and, therefore, cannot "
                u"continue."),
         DefButton(IDOK, {85, 49, 50, 14}, u"OK")}});

    // The box has no title, and its text starts empty until it is filled when shown. Its only
    // button is IDCANCEL, labelled Exit.
    RegisterDialogTemplate(DialogTemplate{IDD_FORMAT_NOTICE,
                                          u"",
                                          {0, 0, 240, 120},
                                          {GroupBox(-1, {7, 7, 226, 86}, u"NOTICE :"),
                                           Static(IDC_FORMAT_TEXT, {15, 18, 210, 70}, u""),
                                           DefButton(IDCANCEL, {95, 99, 50, 14}, u"Exit")}});
}

}  // namespace

// The first call registers everything. A call made while that one is still running waits for it,
// and every later call returns at once, so no text or template is ever registered twice.
void RegisterSetupResources() {
    // A function-local static flag is shared by all callers, whichever dialog constructor runs
    // first.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStringTable();
        RegisterTemplates();
    });
}
