#include "Crc16.h"

#include "crc/crc.h"

u_int16 crc16(std::span<const u_int8> bytes)
{
    initializeCRC();
    for (u_int8 b : bytes)
        addCRC(b);
    return getCRC();
}
