#include "protocol/ZOPProtocol.h"

#include <cstdio>

#include "devices/FlashDriver.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "platform/Platform.h"

namespace {
// Byte `index` of the key state word, counted from the least significant.
u_int8 byteOf(KeyboardBitTypes statusWord, int index)
{
    return static_cast<u_int8>(static_cast<u_int32>(statusWord) >> (8 * index));
}
} // namespace

ZOPProtocol::ZOPProtocol(TransportLayer& transport, LEDs& leds, LCD& lcd, FlashDriver& flash,
                         ProgramEnd& programEnd)
    : transport(transport), leds(leds), lcd(lcd), flash(flash), programEnd(programEnd)
{
}

bool ZOPProtocol::handlePackage()
{
    const u_int8 type = transport.getch();
    switch (type) {
    case LEDPackageType:
        return handleLEDPackage();
    case DisplayPackageType:
        lcd.handleDisplayPackage();
        return true;
    case AcknowledgePackageType:
        return handleAcknowledgePackage();
    case FlashPackageType:
        // A flash command hands the turn to the panel, whose reply goes out at once.
        takeSendToken();
        flash.handleFlashPackage();
        return true;
    default:
        std::printf("ZOP:");
        std::printf("Unknown package type: %d\n", type);
        programEnd.fatalError();
        return false;
    }
}

void ZOPProtocol::takeSendToken()
{
    if (!halfDuplex_allowedToSend) transport.notifySendTokenChanged(true);
    halfDuplex_allowedToSend = true;
}

void ZOPProtocol::startSession()
{
    takeSendToken();
}

void ZOPProtocol::handSendTokenToHost()
{
    halfDuplex_allowedToSend = false;
    transport.notifySendTokenChanged(false);
}

bool ZOPProtocol::handleLEDPackage()
{
    const u_int8 ledId = transport.getch();
    const u_int8 ledAction = transport.getch();
    leds.setLEDStatus(static_cast<LEDIDTypes>(ledId), ledAction != LEDOff);
    return true;
}

bool ZOPProtocol::handleAcknowledgePackage()
{
    if (halfDuplex_allowedToSend) {
        std::printf("ZOP:");
        std::printf("Did not expect an Acknowledge Package\n");
    }
    takeSendToken();
    return true;
}

bool ZOPProtocol::sendPowerUpPackage(u_int8 moxId, u_int8 version, KeyboardBitTypes statusWord)
{
    if (!halfDuplex_allowedToSend) return false;
    // clang-format off
    const u_int8 package[PowerUpPackageLength] = {
        ZOPStartByte, PowerUpPackageLength, moxId, PowerUpPackageType,
        version, byteOf(statusWord, 0), byteOf(statusWord, 1), 0, 0, 1, 7};
    // clang-format on
    transport.send(package, PowerUpPackageLength);
    handSendTokenToHost();
    return true;
}

bool ZOPProtocol::sendKeyboardPackage(u_int8 moxId, KeyboardBitTypes statusWord)
{
    if (!halfDuplex_allowedToSend) return false;
    // clang-format off
    const u_int8 package[KeyboardPackageLength] = {
        ZOPStartByte, KeyboardPackageLength, moxId, KeyboardPackageType,
        byteOf(statusWord, 0), byteOf(statusWord, 1), byteOf(statusWord, 2), byteOf(statusWord, 3)};
    // clang-format on
    transport.send(package, KeyboardPackageLength);
    return true;
}

bool ZOPProtocol::sendWatchDogPackage(u_int8 moxId)
{
    if (!halfDuplex_allowedToSend) return false;
    const u_int8 package[WatchdogPackageLength] = {ZOPStartByte, WatchdogPackageLength, moxId,
                                                   WatchdogPackageType};
    transport.send(package, WatchdogPackageLength);
    handSendTokenToHost();
    return true;
}
