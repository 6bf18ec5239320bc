#include "app/Pointer.h"

#include "devices/Keyboard.h"
#include "panel/PanelHitTest.h"

void Pointer::handleButtonDown(int x, int y)
{
    const int wordBefore = keyboard.statusWord();
    const KeyboardBitTypes key = panel::keyAt(x, y);
    keyboard.setKeyBits(key, true);
    keyboard.queueKeyChange();
    keyboard.reportUserPress(wordBefore, key);
}

void Pointer::handleButtonUp(int x, int y, unsigned int modifiers)
{
    // With Ctrl held the keys stay down, so several can be held with the mouse.
    if (modifiers & pointerControlHeld) return;
    // Releasing over a held key releases every key, whoever pressed it.
    if ((panel::keyAt(x, y) & keyboard.statusWord()) == 0) return;
    keyboard.setKeyBits(AllKeyboardBits, false);
    keyboard.queueKeyChange();
}
