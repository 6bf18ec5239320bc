// The pointer: turns left-button events at client positions into key
// changes; the key under a position comes from panel::keyAt.
#pragma once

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
