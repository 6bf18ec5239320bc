#include "app/LiveView.h"

#include <cstdio>
#include <string>

#include "app/Simulator.h"

std::unique_ptr<liveview::LiveViewServer>
startLiveView(Simulator& simulator, const asio::any_io_executor& executor,
              std::function<const PanelArtwork&()> artwork)
{
    const Settings& settings = simulator.settings();
    if (!settings.liveViewPort) return nullptr;
    auto server = std::make_unique<liveview::LiveViewServer>(
        executor, simulator, std::move(artwork), settings.liveViewReadOnly);
    if (std::string error; !server->listen(*settings.liveViewPort, error)) {
        std::fprintf(stderr, "ZOPSimulator: live view: %s\n", error.c_str());
        simulator.fatalError();
        return nullptr;
    }
    std::printf("Live view on %s\n", server->url().c_str());
    simulator.sessionRecords().liveViewOpened(server->url());
    return server;
}
