// Setup's private window messages: a page posts WM_START_CHECK to itself; the download and backup
// workers post the others to their page.
#pragma once

#include "platform/core/types.h"

inline constexpr UINT kWizardMessageBase = 0x8000;  // WM_APP

// wParam: bytes done of the current part; lParam: bytes of the current part.
inline constexpr UINT WM_PART_PROGRESS = kWizardMessageBase + 300;  // 0x812C
// wParam: bytes done overall; lParam: bytes overall.
inline constexpr UINT WM_TOTAL_PROGRESS = kWizardMessageBase + 301;      // 0x812D
inline constexpr UINT WM_START_CHECK = kWizardMessageBase + 310;         // 0x8136
inline constexpr UINT WM_TRANSFER_FAILED = kWizardMessageBase + 311;     // 0x8137
inline constexpr UINT WM_INTEGRITY_FAILED = kWizardMessageBase + 312;    // 0x8138
inline constexpr UINT WM_TRANSFER_DONE = kWizardMessageBase + 313;       // 0x8139
inline constexpr UINT WM_USB_DRIVER_PROBLEM = kWizardMessageBase + 314;  // 0x813A
// The backup worker could not write its file; wParam: the system's error code (errno).
inline constexpr UINT WM_BACKUP_FILE_FAILED = kWizardMessageBase + 315;  // 0x813B

static_assert(WM_PART_PROGRESS == 0x812C && WM_TOTAL_PROGRESS == 0x812D);
static_assert(WM_TRANSFER_FAILED == 0x8137 && WM_TRANSFER_DONE == 0x8139);
static_assert(WM_USB_DRIVER_PROBLEM == 0x813A);
