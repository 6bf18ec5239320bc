// Turns left-button events into key changes, at the key panel::keyAt finds
// under the pointer.
#pragma once

#include "ZOPHeaders.h"
#include "automation/PanelAutomation.h"

class Keyboard;

class Pointer {
public:
    explicit Pointer(Keyboard& keyboard) : keyboard(keyboard) {}

    void handleButtonDown(int x, int y);
    void handleButtonUp(int x, int y, unsigned int modifiers);

private:
    Keyboard& keyboard;
};
