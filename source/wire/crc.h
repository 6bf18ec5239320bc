// CRC-16/ARC (polynomial 0x8005 reflected, start 0, no final XOR) with one
// running register, as the flash replies carry it.
#pragma once

#include <cstddef>
#include <span>

#include "SystemTypes.h"

void initializeCRC();
void addCRC(u_int8 b);
// Feeds the bytes in order; the same as addCRC on each, but faster on long runs.
void addCRC(std::span<const u_int8> bytes);
u_int16 getCRC();

// The CRC of a whole block, on a register of its own: the running register
// above is left as it is, so a caller may check a package while a
// computation is under way.
u_int16 calculateCRC(const u_int8* data, std::size_t length);
