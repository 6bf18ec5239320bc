#include "automation/KeyClick.h"

#include "devices/Keyboard.h"

void setKeysFromAutomation(Keyboard& keyboard, int keyBits, bool down)
{
    keyboard.setKeyBits(keyBits, down);
    keyboard.queueKeyChange();
}

std::unique_ptr<Condition> KeyClick::press() const
{
    setKeysFromAutomation(keyboard, keyBits, true);
    return std::make_unique<KeyQueueSent>(keyboard);
}
