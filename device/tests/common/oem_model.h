// Which handheld model the OEM information text names.
#pragma once

#include <string>

#include "platform/core/types.h"

inline constexpr int kOemModelR305 = 17;  // "Pocket PC R305"
inline constexpr int kOemModelR = 1;      // begins with "Pocket PC R"
inline constexpr int kOemModelOther = 0;

struct OemModelInfo {
    int model = 0;       // the result
    int reserved = 0;    // not written
    std::u16string oem;  // the OEM text read
};

// 17 for "Pocket PC R305", 1 for another text beginning with "Pocket PC R", 0 otherwise and when
// the text cannot be read (then `info` is left alone). With `info`, its result and text are set.
int CheckOemModel(OemModelInfo* info = nullptr);
