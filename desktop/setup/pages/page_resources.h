// The dialog templates, control ids and string-table texts of the wizard's pages (Setup's own
// resources; a language's resource module overrides them id by id).
#pragma once

#include "platform/core/types.h"

// Dialog templates.
inline constexpr int IDD_SYSTEM_INFO = 130;
inline constexpr int IDD_AGREEMENT = 133;
inline constexpr int IDD_CAUTION = 134;
inline constexpr int IDD_UPDATE_NOTICE = 137;
inline constexpr int IDD_OS_CHANGE_NOTICE = 139;
inline constexpr int IDD_BACKUP_RESTORE = 141;
inline constexpr int IDD_RESTORE = 146;
inline constexpr int IDD_STORAGE_FORMAT = 147;

// Controls of the information and restore pages: the device column, the image (or backup)
// column, their groups and labels.
inline constexpr int IDC_SYSINFO_CLOSE = 1005;  // a command without a control: ends with 2
inline constexpr int IDC_DEVICE_MODEL = 1016;
inline constexpr int IDC_DEVICE_ROM = 1017;
inline constexpr int IDC_DEVICE_LANGUAGE = 1018;
inline constexpr int IDC_DEVICE_GROUP = 1020;
inline constexpr int IDC_AGREEMENT_TEXT = 1022;
inline constexpr int IDC_NOTICE_HEADING = 1029;
inline constexpr int IDC_NOTICE_FRAME = 1030;
inline constexpr int IDC_OS_NOTICE_HEADING = 1032;
inline constexpr int IDC_OS_NOTICE_TEXT = 1033;
inline constexpr int IDC_CHOICE_CANCEL = 1035;
inline constexpr int IDC_OS_NOTICE_CONTINUE = 1036;
inline constexpr int IDC_SAVE_ROM = 1039;
inline constexpr int IDC_IMAGE_MODEL = 1050;
inline constexpr int IDC_DEVICE_OS = 1051;
inline constexpr int IDC_IMAGE_ROM = 1052;
inline constexpr int IDC_IMAGE_OS = 1053;
inline constexpr int IDC_IMAGE_LANGUAGE = 1054;
inline constexpr int IDC_IMAGE_GROUP = 1055;
inline constexpr int IDC_DEVICE_LABEL_FIRST = 1056;  // 1056-1059: Model, ROM, OS, Language
inline constexpr int IDC_IMAGE_LABEL_FIRST = 1060;   // 1060-1063
inline constexpr int IDC_HELP_LINK = 1064;
inline constexpr int IDC_CAUTION_TEXT = 1068;
inline constexpr int IDC_NOTICE_BULLET_ACTIVESYNC = 1074;
inline constexpr int IDC_NOTICE_BULLET_STORAGE = 1075;
inline constexpr int IDC_NOTICE_BULLET_POWER = 1076;

// Strings (the texts the pages share are in page_texts.h).
inline constexpr UINT IDS_OS_CHANGE_NOTICE_1 = 172;
inline constexpr UINT IDS_RESTORE_FILE_TITLE = 176;
inline constexpr UINT IDS_OS_CHANGE_NOTICE_2 = 179;
inline constexpr UINT IDS_IMG_FILTER = 193;
inline constexpr UINT IDS_CAUTION_UPDATE = 199;
inline constexpr UINT IDS_CAUTION_BACKUP = 200;
inline constexpr UINT IDS_CAUTION_RESTORE = 201;
inline constexpr UINT IDS_CONTINUE_QUESTION = 208;

// Registers the pages' built-in strings and templates (once per process), and the shared ones.
void RegisterPageResources();
