#include "devices/Keyboard.h"

#include "devices/PanelChanges.h"

namespace {

struct PcKeyBit {
    unsigned int virtualKey;
    KeyboardBitTypes keyBit;
};

// Letters arrive as their upper-case codes whatever the state of Shift and
// Caps Lock; some panel keys have two PC keys.
constexpr PcKeyBit pcKeyMap[] = {
    {'S', StatusKeyboardBit},
    {'Q', QuickMenuKeyboardBit},
    {'E', ExtendedMenuKeyboardBit},
    {'M', ExtendedMenuKeyboardBit},
    {'L', AlarmLogKeyboardBit},
    {'B', BackKeyboardBit},
    {PcKey::Backspace, BackKeyboardBit},
    {'I', InfoKeyboardBit},
    {PcKey::Return, OKKeyboardBit},
    {'C', CancelKeyboardBit},
    {PcKey::Up, UpKeyboardBit},
    {PcKey::Down, DownKeyboardBit},
    {PcKey::Left, LeftKeyboardBit},
    {PcKey::Right, RightKeyboardBit},
    {'H', HandOnKeyboardBit},
    {'F', OffKeyboardBit},
    {'O', OffKeyboardBit},
    {'A', AutoOnKeyboardBit},
    {'R', ResetKeyboardBit},
};

// The key bit of a PC key; 0 for keys the panel does not have.
int keyBitOfVirtualKey(unsigned int virtualKey)
{
    for (const PcKeyBit& key : pcKeyMap) {
        if (key.virtualKey == virtualKey) return key.keyBit;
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

void Keyboard::testKeyboard()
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
    const int keyBit = keyBitOfVirtualKey(key);
    const int wordBefore = keyboardStatusWord;
    setKeyBits(keyBit, down);
    if (down) reportUserPress(wordBefore, keyBit);
    testKeyboard();
}

void Keyboard::clearQueue()
{
    keyboardBufferIndex = 0;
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
