// STUB: replaced by the real implementation.
#include "panel/ScreenShot.h"
BitmapInfo CreateBitmapInfoStruct(int, int, int, int) { return {}; }
std::vector<std::uint8_t> encodeBMPFile(const BitmapInfo&, const Canvas&) { return {}; }
void CreateBMPFile(const std::string&, const BitmapInfo&, const Canvas&) {}
void ScreenShot::saveScreen() {}
