// An independent bit-by-bit CRC-16/ARC, to check the table-driven one and to
// build flash replies in tests.
#pragma once

#include <span>

#include "SystemTypes.h"

namespace zop::host {

inline u_int16 referenceCrc16(std::span<const u_int8> bytes)
{
    u_int16 crc = 0;
    for (u_int8 b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<u_int16>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

} // namespace zop::host
