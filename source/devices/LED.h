// One drawn LED of the panel, and the fixed colours the LEDs and the LCD
// frame are drawn with.
#pragma once

#include "ZOPHeaders.h"
#include "graphics/Canvas.h"

// Brushes and pens of the panel.
constexpr Rgb bOn = rgb(235, 150, 0);
constexpr Rgb bOff = rgb(151, 151, 126);
constexpr Rgb lightYellow = rgb(249, 217, 146);
constexpr Rgb penOn = rgb(235, 150, 0);
constexpr Rgb penOff = rgb(151, 151, 126);
constexpr Rgb bGreen = rgb(184, 209, 141);
constexpr Rgb penGreen = rgb(184, 209, 141);
constexpr Rgb bRed = rgb(236, 41, 45);
constexpr Rgb penRed = rgb(236, 41, 45);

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
