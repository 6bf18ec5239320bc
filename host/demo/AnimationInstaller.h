// Makes sure the panel's flash holds a start-up animation, one flash command
// per turn: reads the presence byte and, if the flash is erased there, erases
// the sector, waits until the flash is ready, programs the frame records page
// by page, checks them with the panel's CRC, and only then sets the presence
// byte, so that an interrupted install never leaves half an animation that
// the panel would play.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "AnimationLayout.h"
#include "FlashPages.h"
#include "Package.h"
#include "PanelPackages.h"

namespace zop::host {

class AnimationInstaller {
public:
    explicit AnimationInstaller(std::span<const animation::Frame> frames);

    // Starts over, as after the panel's power-up.
    void start();

    // The next flash command to send while the host holds the turn; nullopt
    // once the animation is in place (or the install has given up).
    std::optional<Package> nextCommand();

    // A flash reply from the panel, answering the last command.
    void replyReceived(const FlashReplyMessage& reply);

    // Whether the animation is being written (not just looked for).
    bool writing() const;
    int progressPercent() const;

private:
    enum class Step {
        ReadPresence,
        EraseSector,
        WaitUntilReady,
        Program,
        Verify,
        MarkPresent,
        VerifyMark,
        Done
    };

    Package expectReply(Package command);
    Package programNextPage();
    void presenceRead(const FlashReplyMessage& reply);
    void statusRead(const FlashReplyMessage& reply);
    void checkCRC(const FlashReplyMessage& reply, u_int16 expected, Step next);
    void fail(std::string_view reason, Step retryFrom);

    std::vector<u_int8> records_;    // flash contents from FirstFrameAddress on
    std::vector<FlashWrite> writes_; // the page programs that store them
    std::size_t nextWrite_ = 0;
    Step step_ = Step::Done;
    bool awaitingReply_ = false;
    int failures_ = 0;
};

} // namespace zop::host
