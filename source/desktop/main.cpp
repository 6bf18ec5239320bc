// Console start of the simulator until the desktop shell is in place.
#include <cstdio>

#include "Simulator.h"

namespace {
class ConsolePlatform : public Platform {
public:
    void setTimer(int, int) override {}
    void presentClientArea(const Rect&) override {}
    void invalidateWindow() override {}
    void sleepMs(int) override {}
    void destroyWindow() override {}
    std::optional<std::string> askSaveFileName() override { return std::nullopt; }
    void endProcess(int status) override { std::exit(status); }
};
}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ConsolePlatform platform;
    PanelArtwork artwork;
    Simulator simulator(platform, parseCommandLine(argc - 1, argv + 1), artwork);
    simulator.startUp();
    return simulator.handleDestroy();
}
