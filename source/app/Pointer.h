// Pointer hit-testing: maps client positions to keys (rectangles, and ring
// sectors for the arrow keys) and turns left-button events into key changes.
#pragma once

#include "ZOPHeaders.h"
#include "automation/PanelAutomation.h"

class Keyboard;

KeyboardBitTypes convertXYtoKeyBit(int x, int y);

class Pointer {
public:
    explicit Pointer(Keyboard& keyboard) : keyboard(keyboard) {}

    void handleButtonDown(int x, int y);
    void handleButtonUp(int x, int y, unsigned int modifiers);

private:
    Keyboard& keyboard;
};
