// CRC-16/ARC (polynomial 0x8005 reflected, start 0, no final XOR) with one
// running register, as the flash replies carry it.
#pragma once

#include "SystemTypes.h"

void initializeCRC();
void addCRC(u_int8 b);
u_int16 getCRC();
