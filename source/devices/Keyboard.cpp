#include "devices/Keyboard.h"

#include <cstdio>

#include "automation/MonkeyTest.h"
#include "devices/LEDs.h"
#include "panel/PanelDescription.h"
#include "platform/Platform.h"
#include "protocol/ZOPProtocol.h"
#include "render/PanelRenderer.h"
#include "render/PanelWindow.h"
#include "render/ScreenShot.h"

namespace {

constexpr int ticksPerWatchdog = 8;
constexpr u_int8 moxId = 0;

// The shell's code of a PC key the panel description names.
unsigned int codeOf(panel::PcKey key)
{
    switch (key) {
    case panel::PcKey::Backspace:
        return VK_BACK;
    case panel::PcKey::Return:
        return VK_RETURN;
    case panel::PcKey::ArrowUp:
        return VK_UP;
    case panel::PcKey::ArrowDown:
        return VK_DOWN;
    case panel::PcKey::ArrowLeft:
        return VK_LEFT;
    case panel::PcKey::ArrowRight:
        return VK_RIGHT;
    case panel::PcKey::None:
        break;
    }
    return 0;
}

// The key bit of a PC key; 0 for keys the panel does not have. Letters
// arrive as their upper-case codes whatever the state of Shift and Caps Lock.
int keyBitOfVirtualKey(unsigned int virtualKey)
{
    for (const panel::Key& key : panel::keys) {
        for (const char letter : key.pcKeys.letters)
            if (letter != 0 && static_cast<unsigned char>(letter) == virtualKey) return key.bit;
        if (key.pcKeys.special != panel::PcKey::None && codeOf(key.pcKeys.special) == virtualKey)
            return key.bit;
    }
    return NoKeyPressed;
}

} // namespace

Keyboard::Keyboard(ZOPProtocol& protocol, LEDs& leds, PanelRenderer& renderer, PanelWindow& window,
                   Platform& platform, MonkeyTest& monkeyTest, ScreenShot& screenShot)
    : protocol(protocol), leds(leds), renderer(renderer), window(window), platform(platform),
      monkeyTest(monkeyTest), screenShot(screenShot)
{
}

void Keyboard::setKeyBits(int key, bool down)
{
    if (down) {
        keyboardStatusWord |= key;
    } else {
        keyboardStatusWord &= ~key;
    }
    window.present(renderer.drawPressedButtons());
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
    handleFunctionKey(key, down);

    const int keyBit = keyBitOfVirtualKey(key);
    const int wordBefore = keyboardStatusWord;
    setKeyBits(keyBit, down);
    if (down) reportUserPress(wordBefore, keyBit);
    testKeyboard();
}

void Keyboard::handleFunctionKey(unsigned int key, bool down)
{
    switch (key) {
    case VK_F3:
        // Press and release may both arrive before the window is gone: one
        // end, one message.
        if (platform.endRequested()) break;
        std::printf("Shutting down - user pressed F3!\n");
        platform.destroyWindow();
        break;
    case VK_F4:
        if (!down) break;
        std::printf("Starting Monkey Test\n");
        monkeyTest.startTest();
        break;
    case VK_F5:
        if (!down) break;
        std::printf("Starting Log Sequence Test\n");
        monkeyTest.startLogSequence();
        break;
    case VK_F6:
        if (down) break;
        screenShot.saveScreen();
        break;
    default:
        break;
    }
}

void Keyboard::tick()
{
    timerCount = (timerCount + 1) % ticksPerWatchdog;
    if (timerCount == 0) leds.blink();
    testKeyboard();
    if (!protocol.isAllowedToSend()) return;

    // A batch of key changes restarts the watchdog count and is always
    // followed by the watchdog, which hands the turn to the host.
    if (keyboardBufferIndex != 0) {
        for (int entry = 0; entry < keyboardBufferIndex; ++entry) {
            protocol.sendKeyboardPackage(moxId, keyboardBuffer[entry]);
        }
        keyboardBufferIndex = 0;
        timerCount = 0;
    }
    if (timerCount == 0) protocol.sendWatchDogPackage(moxId);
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
