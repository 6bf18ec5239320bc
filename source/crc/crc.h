// CRC-16/ARC (polynomial 0x8005 reflected, start 0, no final XOR) with one
// running register, as the flash replies carry it.
#pragma once

#include <span>

#include "SystemTypes.h"

void initializeCRC();
void addCRC(u_int8 b);
// Feeds the bytes in order; the same as addCRC on each, but faster on long runs.
void addCRC(std::span<const u_int8> bytes);
u_int16 getCRC();
