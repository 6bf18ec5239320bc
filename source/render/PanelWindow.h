// The main window's client area as a pixel buffer. What is drawn into it
// outside a paint event is presented at once.
#pragma once

#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"
#include "platform/Platform.h"

// Follows what the window presents (the recordings of the panel).
class PresentListener {
public:
    virtual void presented() = 0;
    // False while a picture it takes later shows the next change anyway:
    // where nobody else looks, that change need not be drawn before then.
    virtual bool wantsNextChange() const = 0;

protected:
    ~PresentListener() = default;
};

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
        if (listener) listener->presented();
    }
    // Whether a presentation is seen at once: by a person at a window, or
    // by the listener that records the panel.
    bool watched() const { return platform.showsPictures() || listener != nullptr; }
    // Whether the next change must be drawn when it happens: a person sees
    // it, or the listener wants it now.
    bool wantsNextChange() const
    {
        return platform.showsPictures() || (listener && listener->wantsNextChange());
    }

    // Whether the shell draws once per refresh of the screen: a change is
    // then drawn in the frame that requestFrame() asks for.
    bool drawsInFrames() const { return platform.hasFrames(); }
    void requestFrame() { platform.requestFrame(); }

    // Told after every presentation (not owned; null for none).
    void setPresentListener(PresentListener* newListener) { listener = newListener; }
    void presentAll() { present(client.bounds()); }

private:
    Platform& platform;
    Canvas client;
    PresentListener* listener = nullptr;
};
