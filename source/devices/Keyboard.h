// The key state word, the key queue of changes waiting for the tick, and the
// PC key map.
#pragma once

#include <array>
#include <functional>

#include "SystemTypes.h"
#include "ZOPHeaders.h"
#include "panel/PanelDescription.h"

class PanelChanges;

constexpr u_int8 KEYBOARDBUFFERSIZE = 16;

class Keyboard {
public:
    explicit Keyboard(PanelChanges& changes);

    // Sets (down) or clears the bits of `key` in the key state word and
    // tells the view at once.
    void setKeyBits(int key, bool down);

    // Queues the key state word if it changed since the last queued word
    // (testKeyboard in the old program).
    void queueKeyChange();

    // A PC key (a panel::PcKey code) went down (also auto-repeated) or up.
    void handleKeyboardPress(unsigned int key, bool down);

    // The tick sent every queued word.
    void clearQueue();

    // Every key up and nothing queued, as at power-up.
    void releaseAll();

    // Called with the bits a person newly pressed with the PC keyboard or the
    // mouse (not the test automation), for recording a session.
    void setUserPressObserver(std::function<void(int newlyPressedBits)> observer);
    // A person pressed `key` while the key state word was `keyBitsBefore`;
    // tells the observer the bits of `key` that were not held yet.
    void reportUserPress(int keyBitsBefore, int key);

    int statusWord() const { return keyboardStatusWord; }
    u_int8 queuedCount() const { return keyboardBufferIndex; }
    KeyboardBitTypes queuedWord(int index) const { return keyboardBuffer[index]; }

private:
    PanelChanges& changes;
    std::function<void(int)> userPressObserver;

    int keyboardStatusWord = 0; // the key state word: a bit for every key held
    std::array<KeyboardBitTypes, KEYBOARDBUFFERSIZE> keyboardBuffer = {};
    u_int8 keyboardBufferIndex = 0;
    int oldKeyboardStatusWord = 0; // the last word queued
};
