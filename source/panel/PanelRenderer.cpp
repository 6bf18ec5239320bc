// STUB: replaced by the real implementation.
#include "panel/PanelRenderer.h"
PanelRenderer::PanelRenderer(PanelWindow& window, const PanelArtwork& artwork, LEDs& leds, LCD& lcd, Keyboard& keyboard)
    : window(window), artwork(artwork), leds(leds), lcd(lcd), keyboard(keyboard) {}
void PanelRenderer::paint() {}
void PanelRenderer::updateGraphics() {}
Rect PanelRenderer::drawPressedButtons() { return {}; }
Rect PanelRenderer::drawLCD() { return {}; }
void PanelRenderer::showLCDSurface() {}
ButtonDownPlace PanelRenderer::buttonDownPlace(int) { return {0, 0}; }
