// Unsigned numbers read from text as the C library's strtoul and wcstoul read them, on a view
// that need not be terminated: leading white space, an optional sign ("-" negates, wrapping),
// then digits of the base (0: "0x" or "0X" hexadecimal, a leading "0" octal, else decimal). The
// reading stops at the first character that cannot continue the number or at the view's end; a
// number too large for 32 bits gives 0xFFFFFFFF, no digits give 0.
//
//     std::size_t end = 0;
//     DWORD code = ParseUnsigned(std::u16string_view(u" 0x26d6c52"), 0, &end);   // 40725586, 10
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/core/types.h"

template <class Char>
DWORD ParseUnsigned(std::basic_string_view<Char> text, int base, std::size_t* end = nullptr) {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> Char { return k < text.size() ? text[k] : Char(0); };
    const auto digit = [](Char c) -> int {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 10;
        if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A') + 10;
        return 99;
    };
    while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')) ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
    if ((base == 0 || base == 16) && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') &&
        digit(at(i + 2)) < 16) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        base = at(i) == '0' ? 8 : 10;
    }
    const std::size_t first = i;
    unsigned long long value = 0;
    bool overflow = false;
    while (i < text.size() && digit(text[i]) < base) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit(text[i]));
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
        ++i;
    }
    if (i == first) {  // no digits: nothing was read
        if (end) *end = 0;
        return 0;
    }
    if (end) *end = i;
    if (overflow) return 0xFFFFFFFFu;
    const DWORD result = static_cast<DWORD>(value);
    return negative ? static_cast<DWORD>(0u - result) : result;
}
