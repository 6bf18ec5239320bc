#include "render/PanelRenderer.h"

#include <algorithm>
#include <array>

#include "devices/Keyboard.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "panel/PanelDescription.h"
#include "render/PanelWindow.h"

namespace {

// A band of the picture restored when any key of its group is released.
// The bands are as wide as the window's outer frame and get clipped at the
// client area's right edge.
struct RestoreBand {
    int mask;
    Rect area;
};

constexpr std::array<RestoreBand, 5> restoreBands = {{
    {0x000F, {0, 247, 331, 307}},   // the top row of four keys
    {0x0190, {0, 329, 331, 409}},   // Back, Cancel, Up
    {0x0C60, {70, 397, 401, 487}},  // Info, OK, Left, Right
    {0x0200, {105, 477, 436, 529}}, // Down
    {0xF000, {0, 540, 331, 600}},   // the bottom row of four keys
}};

// A released key's image must lie in the band of its group, but for its
// outermost pixels, which show the panel's face pressed or not: a key moved
// out of its band needs the band moved too.
constexpr bool everyImageInItsBand()
{
    for (const panel::Key& key : panel::keys) {
        const panel::Box& image = key.pressedImage;
        bool inBand = false;
        for (const RestoreBand& band : restoreBands) {
            if ((band.mask & key.bit) == 0) continue;
            if (inBand) return false; // in two groups
            inBand = image.left + 1 >= band.area.left && image.top + 1 >= band.area.top &&
                     image.right() - 1 <= band.area.right && image.bottom() - 1 <= band.area.bottom;
            if (!inBand) return false;
        }
        if (!inBand) return false;
    }
    return true;
}
static_assert(everyImageInItsBand(), "each pressed-key image lies in the band that restores it");

constexpr panel::Box lcdFrame = panel::lcd.frame();
constexpr Rect lcdFrameArea{lcdFrame.left, lcdFrame.top, lcdFrame.right(), lcdFrame.bottom()};

static_assert(LCD::surfaceWidth == panel::lcd.width() && LCD::surfaceHeight == panel::lcd.height(),
              "the LCD surface is the panel's LCD at its scale");

Rect clipped(const Rect& area, const Rect& bounds)
{
    const Rect inside{std::max(area.left, bounds.left), std::max(area.top, bounds.top),
                      std::min(area.right, bounds.right), std::min(area.bottom, bounds.bottom)};
    return inside.empty() ? Rect{} : inside;
}

} // namespace

PanelRenderer::PanelRenderer(PanelWindow& window, const PanelArtwork& artwork, LEDs& leds, LCD& lcd,
                             Keyboard& keyboard)
    : window(window), artwork(artwork), leds(leds), lcd(lcd), keyboard(keyboard)
{
}

void PanelRenderer::drawLCDFrame(Canvas& canvas)
{
    const int right = lcdFrame.right() - 1;
    const int bottom = lcdFrame.bottom() - 1;
    const Point frame[] = {{lcdFrame.left, lcdFrame.top},
                           {right, lcdFrame.top},
                           {right, bottom},
                           {lcdFrame.left, bottom},
                           {lcdFrame.left, lcdFrame.top}};
    canvas.polyline(frame, panel::lcd.frameColour);
}

PressedKeyPlace PanelRenderer::pressedKeyPlace(int keyIndex)
{
    const panel::Box& image = panel::keys.at(static_cast<std::size_t>(keyIndex)).pressedImage;
    return {image.left, image.top};
}

void PanelRenderer::paint()
{
    restoreFromPicture(window.canvas().bounds());
    drawnLEDs.reset();
    lcdShown = false;
    pressedKeysShown = false;
    drawDynamicParts();
    window.presentAll();
}

void PanelRenderer::updateGraphics()
{
    window.present(drawDynamicParts());
}

Rect PanelRenderer::drawDynamicParts()
{
    Rect drawn = drawChangedLEDs();
    drawn = unite(drawn, drawLCD());
    return unite(drawn, drawPressedButtons());
}

Rect PanelRenderer::drawChangedLEDs()
{
    // The LEDs draw their own changes at once as well, so the window may be
    // ahead of drawnLEDs; then the bank is drawn once more than needed.
    const unsigned lit = leds.litLEDs();
    if (drawnLEDs == lit) return {};
    drawnLEDs = lit;
    return leds.drawLEDs(window.canvas());
}

Rect PanelRenderer::drawPressedButtons()
{
    const int keyboardStatusWord = keyboard.statusWord();
    const int releasedKeys = oldKeyboardStatusWord & ~keyboardStatusWord;

    Rect drawn;
    for (const RestoreBand& band : restoreBands)
        if (releasedKeys & band.mask) drawn = unite(drawn, restoreFromPicture(band.area));

    drawn = unite(drawn, drawLCD());

    // The pressed images lie clear of the LCD frame (they start at y 246,
    // the frame ends at y 228) and of every LED (the key LEDs end where the
    // top and bottom rows of images begin, the round lamps lie left of Back,
    // Left and Down). So only a band restore or the picture copied by paint
    // can spoil them: with neither and the same word they are shown as drawn.
    if (pressedKeysShown && keyboardStatusWord == oldKeyboardStatusWord) return drawn;

    // Later keys are drawn over earlier ones where their images overlap.
    for (int key = 0; key < 16; ++key)
        if (keyboardStatusWord & (1 << key)) drawn = unite(drawn, drawPressedKey(key));

    oldKeyboardStatusWord = keyboardStatusWord;
    pressedKeysShown = true;
    return drawn;
}

Rect PanelRenderer::drawLCD()
{
    const Rect changed = lcd.takeChangedArea();
    if (lcdShown) return copyLCDSurface(changed);

    copyLCDSurface(lcd.surface().bounds());
    drawLCDFrame(window.canvas());
    lcdShown = true;
    return lcdFrameArea;
}

void PanelRenderer::showLCDSurface()
{
    lcd.takeChangedArea();
    window.present(copyLCDSurface(lcd.surface().bounds()));
}

Rect PanelRenderer::copyLCDSurface(const Rect& area)
{
    if (area.empty()) return {};
    window.canvas().copyFrom(lcd.surface(), area.left, area.top, lcdLeft + area.left,
                             lcdTop + area.top, area.width(), area.height());
    return {lcdLeft + area.left, lcdTop + area.top, lcdLeft + area.right, lcdTop + area.bottom};
}

Rect PanelRenderer::restoreFromPicture(const Rect& area)
{
    // The window shows the picture shifted by one pixel.
    Canvas& canvas = window.canvas();
    canvas.copyFrom(artwork.picture, area.left + 1, area.top + 1, area.left, area.top, area.width(),
                    area.height());
    return clipped(area, canvas.bounds());
}

Rect PanelRenderer::drawPressedKey(int key)
{
    const Canvas& image = artwork.pressedKeys[static_cast<std::size_t>(key)];
    const PressedKeyPlace place = pressedKeyPlace(key);
    Canvas& canvas = window.canvas();
    canvas.copySkipping(image, place.x, place.y, transparentColour);
    return clipped({place.x, place.y, place.x + image.width(), place.y + image.height()},
                   canvas.bounds());
}

void PanelRenderer::drawFrame()
{
    updateGraphics();
}

void PanelRenderer::lcdChanged()
{
    if (!window.wantsNextChange()) return;
    if (window.drawsInFrames())
        window.requestFrame();
    else
        updateGraphics();
}

void PanelRenderer::lcdFrameShown()
{
    if (window.watched()) showLCDSurface();
}

void PanelRenderer::ledsChanged()
{
    window.present(leds.drawLEDs(window.canvas()));
}

void PanelRenderer::alarmLedBlinked()
{
    window.present(leds.drawAlarmLed(window.canvas()));
}

void PanelRenderer::keysChanged()
{
    window.present(drawPressedButtons());
}
