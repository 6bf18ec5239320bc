#include "desktop/X11Display.h"

#include <QGuiApplication>

// The XKB header names a structure field "explicit", a keyword in C++.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace x11 {

void Disconnect::operator()(xcb_connection_t* connection) const
{
    xcb_disconnect(connection);
}

Connection probeDisplay()
{
    int screen = 0;
    Connection connection(xcb_connect(nullptr, &screen));
    if (xcb_connection_has_error(connection.get()) != 0) connection.reset();
    return connection;
}

void requestPressOnlyAutoRepeat()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    // The offscreen platform answers as X11 but has no connection to a server.
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    // XKB requests need the extension announced first; announcing it again is harmless.
    std::free(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr));
    constexpr uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(
        xcb_xkb_per_client_flags_reply(connection,
                                       xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                                                detectable, detectable, 0, 0, 0),
                                       nullptr));
}

} // namespace x11
