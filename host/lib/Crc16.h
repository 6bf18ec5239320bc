// CRC-16 over a run of bytes, as the panel computes it over flash contents.
#pragma once

#include <span>

#include "SystemTypes.h"
#include "wire/crc.h"

namespace zop::host {

inline u_int16 crc16(std::span<const u_int8> bytes)
{
    return calculateCRC(bytes.data(), bytes.size());
}

} // namespace zop::host
