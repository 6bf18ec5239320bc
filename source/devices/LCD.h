// The 128 x 80 four-grey LCD: pixel store, colours and contrast, the display
// packages, and the start-up animation played from the flash.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "SystemTypes.h"
#include "WireFormat.h"
#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"
#include "protocol/PanelPackages.h"

class AnimationEvents;
class FlashDriver;
class PanelChanges;
class Platform;
class ProgramEnd;

class LCD : public DisplayPackages {
public:
    static constexpr int rows = panel::lcd.rows;
    static constexpr int columns = panel::lcd.columns;
    static constexpr int banks = panel::lcd.banks();
    static constexpr int surfaceWidth = panel::lcd.width();
    static constexpr int surfaceHeight = panel::lcd.height();
    static constexpr int initialContrast = 4;
    static constexpr int contrastLevels = panel::Lcd::contrastLevels;
    static constexpr int greyLevels = panel::Lcd::greyLevels;

    LCD(FlashDriver& flash, PanelChanges& changes, Platform& platform, ProgramEnd& programEnd);

    // Handles a display package; the reader stands on its sub-type.
    void handleDisplayPackage(PackageReader& package) override;

    void clear();

    // The colour of grey level 0..3 at the current contrast.
    Rgb color(int level) const;

    // The off-screen LCD surface: every LCD pixel a 2 x 2 block. Painted
    // here, from the levels shown, as far as they changed since it was last
    // asked for: a display package changes only the levels.
    const Canvas& surface() const;
    // The part of the surface changed since the last call (empty when none),
    // so that the window copies only what changed.
    Rect takeChangedArea();
    u_int8 pixel(int row, int column) const { return levelIn(stored, row, column); }
    // A bank's grey levels as the pixel packages carry them: a byte per
    // column, its four rows' levels from the top row in the low bits on.
    std::span<const u_int8, columns> bankQuartets(int bank) const { return stored[bank]; }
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
    // An area of the LCD in pixels, widened by plain minimum and maximum.
    struct Area {
        int left, top, right, bottom;
        bool empty() const { return left >= right || top >= bottom; }
        void widen(const Area& more)
        {
            left = std::min(left, more.left);
            top = std::min(top, more.top);
            right = std::max(right, more.right);
            bottom = std::max(bottom, more.bottom);
        }
        Rect onSurface() const
        {
            return empty() ? Rect{} : Rect{2 * left, 2 * top, 2 * right, 2 * bottom};
        }
    };
    // "Nothing" is inside out, so that widening it needs no test.
    static constexpr Area nothing{columns, rows, 0, 0};
    static constexpr Area wholeLCD{0, 0, columns, rows};

    void makeLevelColours();
    void paintSurface(const Area& area) const;
    // A bank's column as the pixel packages carry it: four two-bit levels,
    // the top row in the low bits.
    using Quartets = u_int8[banks][columns];
    static constexpr const auto& oneBitQuartets = wire::oneBitQuartets;
    static u_int8 levelIn(const Quartets& quartets, int row, int column)
    {
        return (quartets[row / 4][column] >> (2 * (row % 4))) & 3;
    }
    // The quartets of one pixel package: its count byte allows up to 127
    // data bytes, two quartets each for one-bit pixels.
    struct QuartetRun {
        std::array<u_int8, 254> quartets;
        int count = 0;
    };
    void drawQuartets(u_int8 bank, u_int8 column, const QuartetRun& run);
    void storeStretch(int bank, int column, const u_int8* quartets, int count);
    void handleBWPixelQuartetPackage(PackageReader& package);
    void handleColorPixelOctetPackage(PackageReader& package);
    void handleClearScreenPackage();
    void handleContrastDisplayPackage(PackageReader& package);
    void showStore();
    void handlePowerUpResponsePackage(PackageReader& package);
    void showStartUpAnimation();
    void showAnimationFrame(int k, std::chrono::steady_clock::time_point shownAt);
    void paintAnimationFrame(const u_int8* picture);

    FlashDriver& flash;
    PanelChanges& changes;
    Platform& platform;
    ProgramEnd& programEnd;

    // The grey level of every LCD pixel as the host last set it, kept as
    // the packages carry it, so that storing a package is a copy.
    Quartets stored = {};
    // The grey level every LCD pixel shows: the store, but for the pixels of
    // a start-up animation frame the host has not drawn over since.
    Quartets shown = {};
    u_int8 contrast = initialContrast;
    // The colours of the four grey levels at the current contrast, made anew
    // on every contrast change.
    std::array<Rgb, greyLevels> levelColours = {};
    // The surface is a picture of `shown`, kept behind it: `unpainted` is
    // what changed since it was last painted, `untaken` what was painted
    // since the renderer last took the changed area.
    mutable Canvas lcdBitmap;
    mutable Area unpainted = nothing;
    mutable Area untaken = nothing;

    static constexpr int notPlaying = -1;
    int nextFrame = notPlaying; // the frame the animation's timer shows next
    std::chrono::steady_clock::time_point nextFrameDue{};
    AnimationEvents* animationEvents = nullptr;
};
