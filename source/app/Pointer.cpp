#include "app/Pointer.h"

#include "devices/Keyboard.h"
#include "panel/PanelHitTest.h"

KeyboardBitTypes convertXYtoKeyBit(int x, int y)
{
    return panel::keyAt(x, y);
}

void Pointer::handleButtonDown(int x, int y)
{
    const int wordBefore = keyboard.statusWord();
    const KeyboardBitTypes key = convertXYtoKeyBit(x, y);
    keyboard.setKeyBits(key, true);
    keyboard.testKeyboard();
    keyboard.reportUserPress(wordBefore, key);
}

void Pointer::handleButtonUp(int x, int y, unsigned int modifiers)
{
    // With Ctrl held the keys stay down, so several can be held with the mouse.
    if (modifiers & pointerControlHeld) return;
    // Releasing over a held key releases every key, whoever pressed it.
    if ((convertXYtoKeyBit(x, y) & keyboard.statusWord()) == 0) return;
    keyboard.setKeyBits(AllKeyboardBits, false);
    keyboard.testKeyboard();
}
