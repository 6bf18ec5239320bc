// The 128 x 80 four-grey LCD: pixel store, colours and contrast, the display
// packages, and the start-up animation played from the flash.
#pragma once

#include <algorithm>
#include <array>

#include "SystemTypes.h"
#include "graphics/Canvas.h"
#include "protocol/PanelPackages.h"

class AnimationEvents;
class FlashDriver;
class PanelChanges;
class Platform;
class ProgramEnd;

class LCD : public DisplayPackages {
public:
    static constexpr int rows = 80;
    static constexpr int columns = 128;
    static constexpr int banks = 20;
    static constexpr int surfaceWidth = 256;
    static constexpr int surfaceHeight = 160;
    static constexpr int initialContrast = 4;
    static constexpr int contrastLevels = 8;
    static constexpr int greyLevels = 4;

    LCD(FlashDriver& flash, PanelChanges& changes, Platform& platform, ProgramEnd& programEnd);

    // Handles a display package; the reader stands on its sub-type.
    void handleDisplayPackage(PackageReader& package) override;

    void clear();

    // The colour of grey level 0..3 at the current contrast.
    Rgb color(int level) const;

    // The off-screen LCD surface: every LCD pixel a 2 x 2 block.
    const Canvas& surface() const { return lcdBitmap; }
    // The part of the surface painted since the last call (empty when none),
    // so that the window copies only what changed.
    Rect takeChangedArea();
    u_int8 pixel(int row, int column) const { return saved_display[row][column]; }
    u_int8 currentContrast() const { return contrast; }

    // The start-up animation plays from a one-shot timer (AnimationTimerId),
    // one frame per expiry, so that the event loop runs between its frames.
    void setAnimationEvents(AnimationEvents* events) { animationEvents = events; }
    bool animationPlaying() const { return nextFrame != notPlaying; }
    // The shown frame's delay is over: the next frame, or the end.
    void animationFrameDue();
    // The panel restarts: the frames still to come are dropped.
    void stopAnimation();

private:
    void makeLevelColours();
    void paintPixel(int row, int column, u_int8 level);
    void markChanged(const Rect& area)
    {
        changedArea = {std::min(changedArea.left, area.left), std::min(changedArea.top, area.top),
                       std::max(changedArea.right, area.right),
                       std::max(changedArea.bottom, area.bottom)};
    }
    void drawQuartet(u_int8 bank, u_int8 column, u_int8 quartet);
    void handleBWPixelQuartetPackage(PackageReader& package);
    void handleColorPixelOctetPackage(PackageReader& package);
    void handleClearScreenPackage();
    void handleContrastDisplayPackage(PackageReader& package);
    void repaintFromStore();
    void handlePowerUpResponsePackage(PackageReader& package);
    void showStartUpAnimation();
    void showAnimationFrame(int k);
    void paintAnimationFrame(const u_int8* picture);

    FlashDriver& flash;
    PanelChanges& changes;
    Platform& platform;
    ProgramEnd& programEnd;

    // The grey level of every LCD pixel as the host last set it.
    u_int8 saved_display[rows][columns] = {};
    u_int8 contrast = initialContrast;
    // The colours of the four grey levels at the current contrast, made anew
    // on every contrast change.
    std::array<Rgb, greyLevels> levelColours = {};
    Canvas lcdBitmap;
    // The surface area painted since the renderer last took it. "Nothing"
    // is an inside-out rectangle, so that every quartet widens it with plain
    // minimum and maximum.
    static constexpr Rect nothingChanged{surfaceWidth, surfaceHeight, 0, 0};
    Rect changedArea = nothingChanged;

    static constexpr int notPlaying = -1;
    int nextFrame = notPlaying; // the frame the animation's timer shows next
    AnimationEvents* animationEvents = nullptr;
};
