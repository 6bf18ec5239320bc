#include "devices/PanelTick.h"

#include "devices/Keyboard.h"
#include "devices/LEDs.h"
#include "protocol/ZOPProtocol.h"

namespace {
constexpr int ticksPerWatchdog = 8;
constexpr int tickCountAfterTransfer = 7;
constexpr u_int8 moxId = 0;
} // namespace

void PanelTick::tick()
{
    timerCount = (timerCount + 1) % ticksPerWatchdog;
    if (timerCount == 0) leds.blink();
    keyboard.queueKeyChange();
    if (!protocol.isAllowedToSend()) return;

    // A batch of key changes restarts the watchdog count and is always
    // followed by the watchdog, which hands the turn to the host.
    if (keyboard.queuedCount() != 0) {
        for (int entry = 0; entry < keyboard.queuedCount(); ++entry) {
            protocol.sendKeyboardPackage(moxId, keyboard.queuedWord(entry));
        }
        keyboard.clearQueue();
        timerCount = 0;
    }
    if (timerCount == 0) protocol.sendWatchDogPackage(moxId);
}

void PanelTick::transferDone()
{
    timerCount = tickCountAfterTransfer;
}
