// Setup's own resources: the string table and the dialog templates that apply when no language
// resource module is loaded. A resource module named in "setup.ini" overrides them id by id.
#pragma once

#include "platform/core/types.h"

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_SETUP_DIALOG = 102;
inline constexpr int IDD_REASON = 136;
inline constexpr int IDD_CONNECTION_LOST = 144;
inline constexpr int IDD_UNSUPPORTED = 148;
inline constexpr int IDD_FORMAT_NOTICE = 150;

// Controls.
inline constexpr int IDC_REASON_TEXT = 1023;
inline constexpr int IDC_BACKUP_RESTORE = 1024;
inline constexpr int IDC_UPDATE_ROM = 1025;
inline constexpr int IDC_LOST_FIXED = 1021;
inline constexpr int IDC_LOST_HEADING = 1046;
inline constexpr int IDC_LOST_HINT = 1048;
inline constexpr int IDC_REASON_HEADING = 1069;
inline constexpr int IDC_FORMAT_TEXT = 1072;
inline constexpr int IDC_VERSION_LABEL = 1080;
inline constexpr int IDC_PICTURE = 1081;
inline constexpr int IDC_ABOUT_ICON = 1082;
inline constexpr int IDC_ABOUT_VERSION = 1083;
inline constexpr int IDC_ABOUT_NOTICE = 1084;

// Strings.
inline constexpr UINT IDS_ABOUTBOX = 101;
inline constexpr UINT IDS_FORMAT_NOTICE = 112;
inline constexpr UINT IDS_CAUTION = 126;
inline constexpr UINT IDS_CONNECT_DEVICE = 128;
inline constexpr UINT IDS_COPY_INCOMPLETE = 130;
inline constexpr UINT IDS_PACKAGE_CORRUPT = 133;
inline constexpr UINT IDS_IMAGE_MISSING = 134;
inline constexpr UINT IDS_IMAGE_CORRUPT = 135;
inline constexpr UINT IDS_LOST_HEADING_UPDATE = 137;
inline constexpr UINT IDS_LOST_HEADING_BACKUP = 138;
inline constexpr UINT IDS_LOST_HEADING_RESTORE = 139;
inline constexpr UINT IDS_REASON_HEADING_UPDATE = 159;
inline constexpr UINT IDS_REASON_HEADING_BACKUP = 160;
inline constexpr UINT IDS_REASON_HEADING_RESTORE = 161;
inline constexpr UINT IDS_REASON_UNSUPPORTED = 162;
inline constexpr UINT IDS_REASON_SAME_ROM = 163;
inline constexpr UINT IDS_REASON_NO_AC = 164;
inline constexpr UINT IDS_REASON_LANGUAGE = 165;
inline constexpr UINT IDS_REASON_BATTERY = 166;
inline constexpr UINT IDS_REASON_MODEL = 167;
inline constexpr UINT IDS_REASON_OTHER_DEVICE = 168;
inline constexpr UINT IDS_REASON_DISK_SPACE = 169;
inline constexpr UINT IDS_REASON_DOWNGRADE = 170;
inline constexpr UINT IDS_REASON_OS_CHANGE = 189;
// The folder a backup could not be written into, below the disk-space line.
inline constexpr UINT IDS_REASON_DISK_FOLDER = 230;
// A backup file that could not be written for another reason than the room on its disk.
inline constexpr UINT IDS_BACKUP_WRITE_ERROR = 231;

// Registers the built-in strings and templates (once per process; later calls do nothing).
void RegisterSetupResources();
