// The 14 keys of the Button test and how a key message is told to be one of them. Enter, Up and
// Down come from the navigation pad and from the side control alike; the level of the pressed
// button's GPIO line tells them apart (pad first, then side; neither line high: no key).
#pragma once

#include <array>
#include <functional>

#include "platform/ui/ui.h"

struct ButtonKey {
    const char* name;
    WPARAM vk;
    int gpio;       // the line that must be high, -1 when the code alone decides
    int stateId;    // the state label of dialog 103
    int marker103;  // the marker of dialog 103
    int marker162;  // the marker of dialog 162
};

inline constexpr int kButtonKeyCount = 14;
extern const std::array<ButtonKey, kButtonKeyCount> kButtonKeys;

// Whether a GPIO line reads high.
using GpioLevel = std::function<bool(int line)>;

// The line's level from the processor's pin-level registers GPLR0 (lines 0 to 31), GPLR1 (32 to
// 63) and GPLR3 (96 to 120) at their fixed mapping 0xACE00000, +0x004, +0x100; false for another
// line or when the register cannot be read.
bool ReadGpioLevel(int line);

// The index of the key a key code stands for, -1 for none.
int FindButtonKey(WPARAM vk, const GpioLevel& level);
