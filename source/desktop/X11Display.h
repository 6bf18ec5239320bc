// What the window program does on an X11 display, and only there (the
// build leaves it out where there is no X11).
#pragma once

#include <memory>

struct xcb_connection_t;

namespace x11 {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const;
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// A DISPLAY that names no running server makes Qt abort with a long plugin
// message; this finds out first, with the X protocol library Qt itself
// uses. Nothing when no server answers. The caller keeps the connection
// until Qt has its own: an X server that loses its last client resets, and
// refuses connections meanwhile.
Connection probeDisplay();

// Auto-repeat without releases in between. An X server sends a key release
// before every auto-repeated press, and the toolkit recognises such a pair
// only when both events have already arrived; otherwise a held key reaches
// the panel as a quick release and press. This asks the server to send the
// repeated presses alone. Does nothing when Qt is not on an X server.
void requestPressOnlyAutoRepeat();

} // namespace x11
