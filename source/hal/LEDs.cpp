// STUB: replaced by the real implementation.
#include "hal/LEDs.h"
LEDs::LEDs(PanelWindow& window) : window(window) {}
void LEDs::setLEDStatus(LEDIDTypes, bool) {}
void LEDs::blink() {}
Rect LEDs::drawLEDs(Canvas&) const { return {}; }
const LED& LEDs::led(LEDIDTypes) const { return statusKeyboardLed; }
