// The main window's client area as a pixel buffer. What is drawn into it
// outside a paint event is presented at once.
#pragma once

#include <functional>

#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"
#include "platform/Platform.h"

class PanelWindow {
public:
    // Client area: the 323 x 616 panel picture shown shifted by one pixel.
    static constexpr int clientWidth = panel::clientWidth;
    static constexpr int clientHeight = panel::clientHeight;

    explicit PanelWindow(Platform& platform) : platform(platform), client(clientWidth, clientHeight)
    {
    }

    Canvas& canvas() { return client; }
    const Canvas& canvas() const { return client; }

    // Shows the given region of the buffer in the window now.
    void present(const Rect& changed)
    {
        platform.presentClientArea(changed);
        if (presented) presented();
    }
    // Whether a presentation is seen at once: by a person at a window, or
    // by the listener that records the panel.
    bool watched() const { return platform.showsPictures() || presented; }

    // Whether the shell draws once per refresh of the screen: a change is
    // then drawn in the frame that requestFrame() asks for.
    bool drawsInFrames() const { return platform.hasFrames(); }
    void requestFrame() { platform.requestFrame(); }

    // Told after every presentation (recordings of the panel follow it).
    void setPresentListener(std::function<void()> listener) { presented = std::move(listener); }
    void presentAll() { present(client.bounds()); }

private:
    Platform& platform;
    Canvas client;
    std::function<void()> presented;
};
