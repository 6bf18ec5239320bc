// The panel's side of the package protocol: dispatch of received packages,
// the three packages the panel originates, and the half-duplex send token.
#pragma once

#include "SystemTypes.h"
#include "ZOPHeaders.h"
#include "protocol/TransportLayer.h"

class LEDs;
class LCD;
class FlashDriver;
class ProgramEnd;

class ZOPProtocol : public PackageHandler {
public:
    ZOPProtocol(TransportLayer& transport, LEDs& leds, LCD& lcd, FlashDriver& flash,
                ProgramEnd& programEnd);

    // Dispatches the package under the read cursor by its type byte.
    bool handlePackage() override;

    // A new host connection starts afresh: whoever held the send token in the
    // old session, the panel holds it now, so that it can send the power-up
    // package that a host waits for before it says anything.
    void startSession();

    bool sendPowerUpPackage(u_int8 moxId, u_int8 version, KeyboardBitTypes statusWord);
    bool sendKeyboardPackage(u_int8 moxId, KeyboardBitTypes statusWord);
    bool sendWatchDogPackage(u_int8 moxId);

    // True while the simulator holds the send token.
    bool isAllowedToSend() const { return halfDuplex_allowedToSend; }

private:
    bool handleLEDPackage();
    bool handleAcknowledgePackage();
    void takeSendToken();
    void handSendTokenToHost();

    TransportLayer& transport;
    LEDs& leds;
    LCD& lcd;
    FlashDriver& flash;
    ProgramEnd& programEnd;
    bool halfDuplex_allowedToSend = true;
};
