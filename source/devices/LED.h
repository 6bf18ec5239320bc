// One drawn LED of the panel; its place and colours are in the panel
// description.
#pragma once

#include "ZOPHeaders.h"
#include "graphics/Canvas.h"

class LED {
public:
    explicit LED(LEDIDTypes id) : id(id) {}

    void setOn() { ledOn = true; }
    void setOff() { ledOn = false; }
    bool isOn() const { return ledOn; }
    LEDIDTypes ledId() const { return id; }

    // Draws the LED at its place; returns the area drawn (empty for an id
    // without a place).
    Rect draw(Canvas& canvas) const;

private:
    LEDIDTypes id;
    bool ledOn = false;
};

// Draws the power LED, always lit; returns the area drawn.
Rect drawPowerLED(Canvas& canvas);
