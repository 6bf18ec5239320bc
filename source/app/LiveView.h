// -live-view PORT: the panel in a browser, beside the window or without one.
#pragma once

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

#include "liveview/LiveViewServer.h"

class Simulator;
struct PanelArtwork;

// The view the settings ask for, started after the link has been set up,
// announced on standard output and linked from the running report; nothing
// when they ask for none. `executor` runs the view's handlers on the panel's
// thread. A view that cannot be opened is a fatal error, as a control channel
// is.
std::unique_ptr<liveview::LiveViewServer>
startLiveView(Simulator& simulator, const asio::any_io_executor& executor,
              std::function<const PanelArtwork&()> artwork);
