// The start-up animation: ten one-bit frames stored in the flash, played on
// the LCD surface when the host's power-up response asks for it.
#include <chrono>
#include <cstdio>

#include "devices/AnimationEvents.h"
#include "devices/FlashDriver.h"
#include "devices/LCD.h"
#include "devices/PanelChanges.h"
#include "platform/Platform.h"

namespace {
// Where the frames lie in the flash image: byte 0 marks whether there is an
// animation, the frame records follow from address 127 on (not 128).
constexpr int noAnimationMark = 0xFF;
constexpr int frameCount = 10;
constexpr int firstFrameAddress = 127;
constexpr int frameRecordSize = 1408;
constexpr int pictureSize = 1280; // 20 bands of 64 column pairs
constexpr int delayUnitMs = 5;
constexpr int columnPairs = LCD::columns / 2;
} // namespace

void LCD::handlePowerUpResponsePackage(PackageReader& package)
{
    const bool doShowAnimation = package.next() != 0;
    std::printf("ZOP:");
    if (!doShowAnimation) {
        std::printf("Got PowerUp response: NOT Showing startup screen!\n\n");
        return;
    }
    std::printf("Got PowerUp response: Showing startup screen!\n\n");
    showStartUpAnimation();
}

// The frames are taken from the flash as they are shown: the animation
// keeps no copy, as on the panel.
void LCD::showStartUpAnimation()
{
    if (flash.getBits(0)[0] == noAnimationMark) return;
    if (animationEvents) animationEvents->animationStarted();
    showAnimationFrame(0, platform.now());
}

// A frame's time is when it is due: the first frame's plus the delays before
// it, not when its timer came or painting and recording it were done, so
// that time the machine spent elsewhere never stretches a frame.
void LCD::showAnimationFrame(int k, std::chrono::steady_clock::time_point shownAt)
{
    const u_int8* frame = flash.getBits(0).data() + firstFrameAddress + frameRecordSize * k;
    paintAnimationFrame(frame);
    changes.lcdFrameShown();
    if (animationEvents) animationEvents->animationFrameShown(shownAt);
    nextFrame = k + 1;
    nextFrameDue = shownAt + std::chrono::milliseconds(frame[pictureSize] * delayUnitMs);
    platform.setTimerAt(AnimationTimerId, nextFrameDue);
}

void LCD::animationFrameDue()
{
    if (!animationPlaying()) return;
    if (nextFrame < frameCount) {
        showAnimationFrame(nextFrame, nextFrameDue);
        return;
    }
    nextFrame = notPlaying;
    if (animationEvents) animationEvents->animationEnded();
}

void LCD::stopAnimation()
{
    if (!animationPlaying()) return;
    nextFrame = notPlaying;
    platform.stopTimer(AnimationTimerId);
    if (animationEvents) animationEvents->animationEnded();
}

// Shows a frame only: the store keeps the host's picture, which the next
// contrast or clear package brings back.
void LCD::paintAnimationFrame(const u_int8* picture)
{
    // A byte is two columns of a band: its low nibble the left one.
    for (int band = 0; band < banks; ++band) {
        for (int pair = 0; pair < columnPairs; ++pair) {
            const u_int8 bits = *picture++;
            shown[band][2 * pair] = oneBitQuartets[bits & 15];
            shown[band][2 * pair + 1] = oneBitQuartets[bits >> 4];
        }
    }
    unpainted = wholeLCD;
}
