// STUB: replaced by the real implementation.
#include "panel/Keyboard.h"
Keyboard::Keyboard(ZOPProtocol& protocol, LEDs& leds, PanelRenderer& renderer, PanelWindow& window, Platform& platform, MonkeyTest& monkeyTest, ScreenShot& screenShot)
    : protocol(protocol), leds(leds), renderer(renderer), window(window), platform(platform), monkeyTest(monkeyTest), screenShot(screenShot) {}
void Keyboard::setKeyBits(int, bool) {}
void Keyboard::testKeyboard() {}
void Keyboard::handleKeyboardPress(unsigned int, bool) {}
void Keyboard::tick() {}
void Keyboard::setUserPressObserver(std::function<void(int)> observer) { userPressObserver = std::move(observer); }
void Keyboard::reportUserPress(int, int) {}
