// STUB: replaced by the real implementation.
#include "hal/LCD.h"
LCD::LCD(TransportLayer& transport, FlashDriver& flash, PanelWindow& window, PanelRenderer& renderer, Platform& platform, ProgramEnd& programEnd)
    : transport(transport), flash(flash), window(window), renderer(renderer), platform(platform), programEnd(programEnd),
      lcdBitmap(surfaceWidth, surfaceHeight, rgb(235, 150, 0)) {}
void LCD::handleDisplayPackage() {}
void LCD::clear() {}
Rgb LCD::color(int) const { return 0; }
