// Where the panel finds its start-up animation in the flash: a presence byte
// at address 0 (0xFF, erased, means no animation) and ten frame records, each
// a one-bit picture and the time the frame stays up.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "LcdImage.h"

namespace zop::host {

namespace animation {

constexpr u_int32 PresenceAddress = 0;
constexpr u_int8 NoAnimationMark = 0xFF;
constexpr u_int8 AnimationPresentMark = 0x00;
constexpr int FrameCount = 10;
constexpr u_int32 FirstFrameAddress = 127;
constexpr u_int32 FrameRecordSize = 1408;
constexpr u_int32 PictureSize = 1280;
constexpr u_int32 DelayOffset = PictureSize;
// The bytes of a record the panel reads: the picture and its delay.
constexpr u_int32 UsedRecordSize = PictureSize + 1;
constexpr u_int32 RecordsEnd = FirstFrameAddress + FrameCount * FrameRecordSize;
constexpr int MillisecondsPerDelayUnit = 5;

constexpr u_int32 frameAddress(int frame)
{
    return FirstFrameAddress + FrameRecordSize * static_cast<u_int32>(frame);
}

struct Frame {
    LcdImage picture;
    u_int8 delayUnits; // how long the frame stays up, in 5 ms units
};

// The picture as the panel stores it: 20 bands of four rows, top first, each
// 64 one-bit bytes for the column pairs from the left (see
// LcdImage::oneBitPair).
std::array<u_int8, PictureSize> packPicture(const LcdImage& picture);

// The flash contents from FirstFrameAddress up to RecordsEnd for `frames`
// (FrameCount of them); bytes the panel does not read stay erased (0xFF).
std::vector<u_int8> recordsImage(std::span<const Frame> frames);

} // namespace animation

} // namespace zop::host
