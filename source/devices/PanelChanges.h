// What the device models tell the view. They own their state; the view reads
// it back and draws. Every call draws and presents at once, so the window
// follows each package as it is handled.
#pragma once

class PanelChanges {
public:
    // The LCD surface or its contrast changed since the view last took it.
    virtual void lcdChanged() = 0;
    // A start-up animation frame was painted on the surface: show it alone.
    virtual void lcdFrameShown() = 0;
    // The LED bank changed: draw all LEDs.
    virtual void ledsChanged() = 0;
    // One blink step of the alarm LED: draw that LED alone.
    virtual void alarmLedBlinked() = 0;
    // The key state word changed.
    virtual void keysChanged() = 0;

protected:
    ~PanelChanges() = default;
};
