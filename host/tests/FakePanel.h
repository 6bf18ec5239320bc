// A stand-in for the panel in host tests: keeps the turn the way the panel
// does, records every package the host sends out of turn, draws display
// packages into an LcdImage, switches LEDs and emulates the flash.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "LcdImage.h"
#include "Package.h"
#include "PackageStream.h"
#include "ZOPHeaders.h"

namespace zop::host {

class FakePanel {
public:
    static constexpr std::size_t FlashSize = 131072;

    explicit FakePanel(bool holdsTurn = true);

    // What the panel sends on its own, as bytes for the host.
    Package powerUp();
    Package keyboard(u_int32 keys);
    // Flash replies waiting to go out, then a watchdog if the panel holds the
    // turn (which hands the turn over), as the panel's next tick would.
    std::vector<u_int8> nextTick();

    // Bytes from the host.
    void receive(std::span<const u_int8> bytes);

    bool holdsTurn() const { return holdsTurn_; }

    std::array<u_int8, FlashSize> flash;
    LcdImage lcd;
    std::array<bool, WarningLEDID + 1> leds{};
    u_int8 contrast = 4;
    int powerUpResponses = 0;
    bool showAnimation = false;
    int outOfTurn = 0; // host packages that came while the panel held the turn
    int pagePrograms = 0;
    int dropPagePrograms = 0; // page programs to ignore, as a faulty flash would

private:
    void handle(const Package& package);
    void handleDisplay(std::span<const u_int8> fields);
    void drawPixels(bool oneBit, int column, int bank, std::span<const u_int8> data);
    void handleFlash(std::span<const u_int8> fields);
    void reply(std::vector<u_int8> body);

    PackageStream stream_;
    bool holdsTurn_;
    int eraseCount_ = 0;
    std::vector<u_int8> outgoing_;
};

} // namespace zop::host
