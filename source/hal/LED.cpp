// STUB: replaced by the real implementation.
#include "hal/LED.h"
Rect LED::draw(Canvas&) const { return {}; }
Rect drawPowerLED(Canvas&) { return {}; }
