#include "AnimationInstaller.h"

#include <algorithm>
#include <cstdio>

#include "Crc16.h"
#include "HostPackages.h"

namespace zop::host {

using namespace animation;

namespace {

constexpr int MaxFailures = 3;
constexpr u_int32 SectorSize = 32768;

// One sector erase clears the presence byte and every frame record.
static_assert(RecordsEnd <= SectorSize);

bool allErased(std::span<const u_int8> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](u_int8 b) { return b == 0xFF; });
}

} // namespace

AnimationInstaller::AnimationInstaller(std::span<const Frame> frames)
    : records_(recordsImage(frames))
{
    // Erased bytes need no programming: that skips the unread tail of each
    // record.
    for (const FlashWrite& write :
         splitIntoPagePrograms(FirstFrameAddress, static_cast<u_int32>(records_.size())))
        if (!allErased(std::span(records_).subspan(write.offset, write.length)))
            writes_.push_back(write);
}

void AnimationInstaller::start()
{
    step_ = Step::ReadPresence;
    awaitingReply_ = false;
    failures_ = 0;
}

std::optional<Package> AnimationInstaller::nextCommand()
{
    if (awaitingReply_) {
        awaitingReply_ = false;
        fail("no reply from the panel", step_);
    }
    switch (step_) {
    case Step::ReadPresence:
        return expectReply(makeFlashReadDataPackage(PresenceAddress, 1));
    case Step::EraseSector:
        step_ = Step::WaitUntilReady;
        return makeFlashSectorErasePackage(PresenceAddress);
    case Step::WaitUntilReady:
        return expectReply(makeFlashReadStatusPackage());
    case Step::Program:
        return programNextPage();
    case Step::Verify:
        return expectReply(
            makeFlashCRCExtPackage(FirstFrameAddress, static_cast<u_int32>(records_.size())));
    case Step::MarkPresent:
        step_ = Step::VerifyMark;
        return makeFlashPageProgramPackage(PresenceAddress, std::span(&AnimationPresentMark, 1));
    case Step::VerifyMark:
        return expectReply(makeFlashCRCPackage(PresenceAddress, 1));
    case Step::Done:
        break;
    }
    return std::nullopt;
}

Package AnimationInstaller::expectReply(Package command)
{
    awaitingReply_ = true;
    return command;
}

Package AnimationInstaller::programNextPage()
{
    const FlashWrite& write = writes_[nextWrite_++];
    if (nextWrite_ == writes_.size()) step_ = Step::Verify;
    return makeFlashPageProgramPackage(write.address,
                                       std::span(records_).subspan(write.offset, write.length));
}

void AnimationInstaller::replyReceived(const FlashReplyMessage& reply)
{
    if (!awaitingReply_) return;
    awaitingReply_ = false;
    switch (step_) {
    case Step::ReadPresence:
        return presenceRead(reply);
    case Step::WaitUntilReady:
        return statusRead(reply);
    case Step::Verify:
        return checkCRC(reply, crc16(records_), Step::MarkPresent);
    case Step::VerifyMark:
        return checkCRC(reply, crc16(std::span(&AnimationPresentMark, 1)), Step::Done);
    default:
        return;
    }
}

void AnimationInstaller::presenceRead(const FlashReplyMessage& reply)
{
    const auto data = flashDataFromReply(reply, 1);
    if (!data) return fail("bad reply to reading the presence byte", Step::ReadPresence);
    if ((*data)[0] != NoAnimationMark) {
        step_ = Step::Done;
        return;
    }
    std::printf("zopdemohost: no start-up animation in the flash, writing one\n");
    step_ = Step::EraseSector;
}

void AnimationInstaller::statusRead(const FlashReplyMessage& reply)
{
    const auto busy = flashBusyFromReply(reply);
    if (!busy) return fail("bad reply to reading the flash status", Step::WaitUntilReady);
    if (*busy) return;
    step_ = Step::Program;
    nextWrite_ = 0;
}

void AnimationInstaller::checkCRC(const FlashReplyMessage& reply, u_int16 expected, Step next)
{
    const auto crc = flashCRCFromReply(reply);
    if (crc != expected) return fail("the flash does not hold what was written", Step::EraseSector);
    step_ = next;
    if (step_ == Step::Done) std::printf("zopdemohost: start-up animation written\n");
}

void AnimationInstaller::fail(std::string_view reason, Step retryFrom)
{
    std::fprintf(stderr, "zopdemohost: start-up animation: %.*s\n", static_cast<int>(reason.size()),
                 reason.data());
    if (++failures_ >= MaxFailures) {
        std::fprintf(stderr, "zopdemohost: start-up animation: giving up\n");
        step_ = Step::Done;
        return;
    }
    step_ = retryFrom;
}

bool AnimationInstaller::writing() const
{
    return step_ != Step::ReadPresence && step_ != Step::Done;
}

int AnimationInstaller::progressPercent() const
{
    switch (step_) {
    case Step::Program:
        return static_cast<int>(100 * nextWrite_ / writes_.size());
    case Step::Verify:
    case Step::MarkPresent:
    case Step::VerifyMark:
    case Step::Done:
        return 100;
    default:
        return 0;
    }
}

} // namespace zop::host
