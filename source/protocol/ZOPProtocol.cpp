#include "protocol/ZOPProtocol.h"

#include <cstdio>

#include "WireFormat.h"
#include "platform/Platform.h"

namespace {
// Byte `index` of the key state word, counted from the least significant.
u_int8 byteOf(KeyboardBitTypes statusWord, int index)
{
    return static_cast<u_int8>(static_cast<u_int32>(statusWord) >> (8 * index));
}
} // namespace

ZOPProtocol::ZOPProtocol(TransportLayer& transport, LedPackages& leds, DisplayPackages& display,
                         FlashPackages& flash, ProgramEnd& programEnd)
    : transport(transport), leds(leds), display(display), flash(flash), programEnd(programEnd)
{
}

bool ZOPProtocol::handlePackage(PackageReader& package)
{
    const u_int8 type = package.next();
    switch (type) {
    case LEDPackageType:
        return handleLEDPackage(package);
    case DisplayPackageType:
        display.handleDisplayPackage(package);
        return true;
    case AcknowledgePackageType:
        return handleAcknowledgePackage();
    case FlashPackageType:
        // A flash command hands the turn to the panel, whose reply goes out at once.
        takeSendToken();
        flash.handleFlashPackage(package);
        return true;
    default:
        std::fprintf(stderr, "ZOP:Unknown package type: %d\n", type);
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

bool ZOPProtocol::handleLEDPackage(PackageReader& package)
{
    const u_int8 ledId = package.next();
    const u_int8 ledAction = package.next();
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
    const auto& fixed = wire::powerUpFixedBytes;
    // clang-format off
    const u_int8 package[PowerUpPackageLength] = {
        ZOPStartByte, PowerUpPackageLength, moxId, PowerUpPackageType,
        version, byteOf(statusWord, 0), byteOf(statusWord, 1),
        fixed[0], fixed[1], fixed[2], fixed[3]};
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
