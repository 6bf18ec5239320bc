// STUB: replaced by the real implementation.
#include "crc/crc.h"
void initializeCRC() {}
void addCRC(u_int8) {}
u_int16 getCRC() { return 0; }
