// The panel's side of the package protocol: dispatch of received packages,
// the three packages the panel originates, and the half-duplex send token.
#pragma once

#include "SystemTypes.h"
#include "ZOPHeaders.h"
#include "protocol/PanelPackages.h"
#include "protocol/TransportLayer.h"

class ProgramEnd;

class ZOPProtocol : public PackageHandler {
public:
    // The devices are reached only through the interfaces of the packages
    // they take.
    ZOPProtocol(TransportLayer& transport, LedPackages& leds, DisplayPackages& display,
                FlashPackages& flash, ProgramEnd& programEnd);

    // Dispatches the package by its type byte.
    bool handlePackage(PackageReader& package) override;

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
    bool handleLEDPackage(PackageReader& package);
    bool handleAcknowledgePackage();
    void takeSendToken();
    void handSendTokenToHost();

    TransportLayer& transport;
    LedPackages& leds;
    DisplayPackages& display;
    FlashPackages& flash;
    ProgramEnd& programEnd;
    bool halfDuplex_allowedToSend = true;
};
