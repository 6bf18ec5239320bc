#include "automation/KeyClick.h"

std::unique_ptr<Condition> KeyClick::press() const
{
    panel.setKeys(keyBits, true);
    return std::make_unique<KeyQueueSent>(panel.view());
}
