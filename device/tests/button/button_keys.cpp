/*
 * Holds the key table and the lookup from a key code, qualified by a GPIO level, to a key index.
 * ReadGpioLevel is the default level source.
 */
#include "device/tests/button/button_keys.h"

#include "platform/ce/ce.h"

// Order matters: each shared code lists the pad before the side, so with both lines high the pad
// wins.
const std::array<ButtonKey, kButtonKeyCount> kButtonKeys = {{
    {"pad centre", 0x0D, 106, 1074, 1082, 1087},
    {"side press", 0x0D, 21, 1065, 1085, 1080},
    {"pad up", 0x26, 103, 1061, 1086, 1086},
    {"side up", 0x26, 18, 1066, 1083, 1079},
    {"pad down", 0x28, 107, 1062, 1087, 1092},
    {"side down", 0x28, 48, 1067, 1084, 1081},
    {"pad left", 0x25, -1, 1064, 1089, 1085},
    {"pad right", 0x27, -1, 1063, 1088, 1091},
    {"application key 1", 0xC1, -1, 1055, 1076, 1082},
    {"application key 2", 0xC2, -1, 1056, 1077, 1083},
    {"application key 3", 0xC3, -1, 1057, 1078, 1084},
    {"application key 4", 0xC4, -1, 1058, 1079, 1088},
    {"application key 5", 0xC5, -1, 1059, 1080, 1089},
    {"application key 6", 0xC6, -1, 1060, 1081, 1090},
}};

bool ReadGpioLevel(int line) {
    DWORD address = 0;
    if (line >= 0 && line < 32)
        address = 0xACE00000;
    else if (line >= 32 && line < 64)
        address = 0xACE00004;
    else if (line >= 96 && line <= 120)
        address = 0xACE00100;
    else
        return false;
    DWORD value = 0;
    if (!ce::Read32(address, &value)) return false;
    return (value >> (line % 32)) & 1u;
}

int FindButtonKey(WPARAM vk, const GpioLevel& level) {
    for (int i = 0; i < kButtonKeyCount; ++i) {
        const ButtonKey& key = kButtonKeys[static_cast<std::size_t>(i)];
        if (key.vk != vk) continue;
        // A key with no line matches on its code alone.
        if (key.gpio < 0 || level(key.gpio)) return i;
    }
    return -1;
}
