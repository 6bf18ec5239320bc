#include "devices/Keyboard.h"

#include "devices/PanelChanges.h"
#include "panel/PanelDescription.h"

namespace {

// The key bit of a PC key; 0 for keys the panel does not have. Letters
// arrive as their upper-case codes whatever the state of Shift and Caps Lock.
int keyBitOfPcKey(unsigned int pcKey)
{
    for (const panel::Key& key : panel::keys) {
        for (const char letter : key.pcKeys.letters)
            if (letter != 0 && static_cast<unsigned char>(letter) == pcKey) return key.bit;
        if (key.pcKeys.special != panel::PcKey::None && key.pcKeys.special == pcKey) return key.bit;
    }
    return NoKeyPressed;
}

} // namespace

Keyboard::Keyboard(PanelChanges& changes) : changes(changes) {}

void Keyboard::setKeyBits(int key, bool down)
{
    if (down) {
        keyboardStatusWord |= key;
    } else {
        keyboardStatusWord &= ~key;
    }
    changes.keysChanged();
}

void Keyboard::queueKeyChange()
{
    if (keyboardBufferIndex >= KEYBOARDBUFFERSIZE) return;
    if (keyboardStatusWord != oldKeyboardStatusWord) {
        keyboardBuffer[keyboardBufferIndex] = static_cast<KeyboardBitTypes>(keyboardStatusWord);
        ++keyboardBufferIndex;
        oldKeyboardStatusWord = keyboardStatusWord;
    }
}

void Keyboard::handleKeyboardPress(unsigned int key, bool down)
{
    const int keyBit = keyBitOfPcKey(key);
    const int wordBefore = keyboardStatusWord;
    setKeyBits(keyBit, down);
    if (down) reportUserPress(wordBefore, keyBit);
    queueKeyChange();
}

void Keyboard::clearQueue()
{
    keyboardBufferIndex = 0;
}

void Keyboard::releaseAll()
{
    keyboardStatusWord = 0;
    oldKeyboardStatusWord = 0;
    keyboardBufferIndex = 0;
    changes.keysChanged();
}

void Keyboard::setUserPressObserver(std::function<void(int)> observer)
{
    userPressObserver = std::move(observer);
}

void Keyboard::reportUserPress(int keyBitsBefore, int key)
{
    // Only keys that were up before count, so auto-repeat reports nothing.
    const int newlyPressed = key & ~keyBitsBefore;
    if (newlyPressed != 0 && userPressObserver) userPressObserver(newlyPressed);
}
