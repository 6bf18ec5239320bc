// STUB: replaced by the real implementation.
#include "panel/Pointer.h"
int dist(int, int, int, int) { return 0; }
bool isInCircelDisk(int, int, int, int, int, int, int, int) { return false; }
KeyboardBitTypes convertXYtoKeyBit(int, int) { return NoKeyPressed; }
void Pointer::handleButtonDown(int, int) {}
void Pointer::handleButtonUp(int, int, unsigned int) {}
