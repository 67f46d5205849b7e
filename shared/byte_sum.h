// The byte sum that the desktop, the package tool and the handheld agent compute alike.
#pragma once

#include <cstddef>
#include <cstdint>

// start plus the sum of `length` bytes taken as unsigned values, wrapping at 32 bits.
std::uint32_t ByteSum(const void* data, std::size_t length, std::uint32_t start);
