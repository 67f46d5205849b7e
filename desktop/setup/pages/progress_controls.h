// The controls the two progress pages share (dialogs 129 and 145).
#pragma once

inline constexpr int IDC_PROGRESS_NEXT = 1000;     // "&Next >", never shown
inline constexpr int IDC_PART_BAR = 1007;          // the current part, 0-100
inline constexpr int IDC_TOTAL_BAR = 1010;         // the whole transfer, 0-100
inline constexpr int IDC_PROGRESS_TEXT = 1011;     // the spinner, then the percentage
inline constexpr int IDC_PROGRESS_HEADING = 1013;  // "System Update in Progress..."
inline constexpr int IDC_PROGRESS_NOTE = 1014;     // how long it takes
inline constexpr int IDC_PROGRESS_CAUTION = 1015;  // do not use the handheld
