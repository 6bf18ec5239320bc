// Draws the dynamic parts of the panel over its picture: the LEDs, the LCD
// with its frame, and the images of the pressed keys.
#pragma once

#include <optional>

#include "devices/PanelChanges.h"
#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"
#include "render/PanelArtwork.h"

class PanelWindow;
class LEDs;
class LCD;
class Keyboard;

// Where a pressed key's image is drawn, by key bit index.
struct PressedKeyPlace {
    int x;
    int y;
};

class PanelRenderer : public PanelChanges {
public:
    static constexpr Rgb transparentColour = rgb(255, 0, 255);
    static constexpr int lcdLeft = panel::lcd.left;
    static constexpr int lcdTop = panel::lcd.top;

    PanelRenderer(PanelWindow& window, const PanelArtwork& artwork, LEDs& leds, LCD& lcd,
                  Keyboard& keyboard);

    // The paint event: the whole picture, then every dynamic part in full;
    // presents the whole client area.
    void paint();

    // LEDs, LCD, pressed keys, in that order, each only as far as it may
    // differ from what the window shows; presents what was drawn.
    void updateGraphics();

    // Restores the bands of released keys, draws the LCD and the pressed
    // keys; returns the area drawn. The caller presents it.
    Rect drawPressedButtons();

    // Copies the LCD surface to its place and draws the frame around it;
    // once both are shown, copies only the part of the surface painted since.
    // Returns the area drawn.
    Rect drawLCD();

    // Copies the LCD surface alone to its place and presents it (the
    // start-up animation's frames).
    void showLCDSurface();

    static PressedKeyPlace pressedKeyPlace(int keyIndex);
    // The one-pixel frame around the LCD.
    static void drawLCDFrame(Canvas& canvas);

    // The shell's frame: draws what changed since and presents it.
    void drawFrame();

    // What the device models report. A change of the LCD alone is drawn
    // only where a presentation is wanted at once, and there in the shell's
    // next frame where it has frames; otherwise it waits in the LCD for
    // whoever next asks for a picture of the panel (paint, or drawFrame
    // before a recording's merged sample).
    void lcdChanged() override;
    void lcdFrameShown() override;
    void ledsChanged() override;
    void alarmLedBlinked() override;
    void keysChanged() override;

private:
    Rect drawDynamicParts();
    Rect drawChangedLEDs();
    Rect copyLCDSurface(const Rect& area);
    Rect restoreFromPicture(const Rect& area);
    Rect drawPressedKey(int key);

    PanelWindow& window;
    const PanelArtwork& artwork;
    LEDs& leds;
    LCD& lcd;
    Keyboard& keyboard;
    int oldKeyboardStatusWord = 0; // the word drawn last time

    // What the window shows of the dynamic parts, as far as the renderer
    // knows. Copying the picture over the window (paint) forgets all of it.
    std::optional<unsigned> drawnLEDs; // LEDs::litLEDs() when last drawn
    bool lcdShown = false;             // the whole surface and its frame
    bool pressedKeysShown = false;     // the images of oldKeyboardStatusWord
};
