#include "HostSession.h"

#include <cstdio>
#include <type_traits>
#include <utility>

#include "HostPackages.h"
#include "Screens.h"

namespace zop::host {

HostSession::HostSession(PanelController& panel, AnimationInstaller& installer,
                         HostTurn::Writer writer)
    : panel_(panel), installer_(installer), turn_(std::move(writer))
{
}

void HostSession::connected(Clock::time_point now)
{
    turn_.reset();
    stream_.clear();
    display_.forget();
    shownOutputs_.reset();
    installing_ = false;
    heardSinceConnect_ = false;
    lastHeard_ = now;
}

void HostSession::received(std::span<const u_int8> bytes, Clock::time_point now)
{
    if (!bytes.empty()) {
        heardSinceConnect_ = true;
        lastHeard_ = now;
    }
    stream_.append(bytes);
    while (auto package = stream_.next()) {
        turn_.panelSent(*package);
        handle(*package);
        if (turn_.hostHoldsTurn()) useTurn();
    }
}

void HostSession::checkSilence(Clock::time_point now)
{
    const auto quiet = heardSinceConnect_ ? QuietWhileRunning : QuietAfterConnect;
    if (turn_.hostHoldsTurn() || now - lastHeard_ < quiet) return;
    std::fprintf(stderr, "zopdemohost: the panel is silent, taking the turn\n");
    lastHeard_ = now;
    turn_.takeTurnAfterSilence();
    useTurn();
}

void HostSession::handle(const Package& package)
{
    std::visit(
        [this](const auto& message) {
            using Message = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<Message, PowerUpMessage>) {
                // The panel has started afresh: its LCD, LEDs and contrast are
                // at their defaults, and its flash may lack the animation.
                display_.forget();
                shownOutputs_.reset();
                installer_.start();
                installing_ = true;
                panel_.keysChanged(message.keys);
            } else if constexpr (std::is_same_v<Message, KeyboardMessage>) {
                panel_.keysChanged(message.keys);
            } else if constexpr (std::is_same_v<Message, FlashReplyMessage>) {
                installer_.replyReceived(message);
            } else if constexpr (std::is_same_v<Message, UnexpectedMessage>) {
                std::fprintf(stderr, "zopdemohost: unexpected package type %d\n", message.type);
            }
        },
        parsePanelPackage(package));
}

void HostSession::useTurn()
{
    if (installing_) {
        if (auto command = installer_.nextCommand()) {
            if (installer_.writing()) sendPicture(drawInstallScreen(installer_.progressPercent()));
            send(*command); // hands the turn to the panel
            return;
        }
        installing_ = false;
        send(makePowerUpResponsePackage(true));
        // The animation paints over the LCD; draw everything afresh after it.
        display_.forget();
    }
    sendOutputs();
    sendPicture(panel_.picture());
    send(makeAcknowledgePackage());
}

void HostSession::sendOutputs()
{
    const PanelOutputs wanted = panel_.outputs();
    for (LEDIDTypes id : PanelLEDs)
        if (!shownOutputs_ || shownOutputs_->leds[id] != wanted.leds[id])
            send(makeLEDPackage(id, wanted.leds[id]));
    if (!shownOutputs_ || shownOutputs_->contrast != wanted.contrast)
        send(makeContrastPackage(wanted.contrast));
    shownOutputs_ = wanted;
}

void HostSession::sendPicture(const LcdImage& picture)
{
    for (const Package& package : display_.update(picture))
        send(package);
}

void HostSession::send(const Package& package)
{
    // The turn is held whenever this runs; a refusal would be a fault here.
    if (!turn_.send(package))
        std::fprintf(stderr, "zopdemohost: package held back, not our turn\n");
}

} // namespace zop::host
