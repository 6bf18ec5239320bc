// Keys as the test automation changes them, and its click: the keys go down
// at once and come up once the press has gone to the host, or the wait for
// that ended some other way (timeout, end of the run).
#pragma once

#include <memory>

#include "automation/Conditions.h"

class Keyboard;

// Sets or clears the keys in the state word, then queues the word.
void setKeysFromAutomation(Keyboard& keyboard, int keyBits, bool down);

class KeyClick {
public:
    KeyClick(Keyboard& keyboard, int keyBits) : keyboard(keyboard), keyBits(keyBits) {}

    // Presses the keys; returns what the click waits for.
    std::unique_ptr<Condition> press() const;

    // Releases the keys; called however the wait ended.
    void release() const { setKeysFromAutomation(keyboard, keyBits, false); }

private:
    Keyboard& keyboard;
    int keyBits;
};
