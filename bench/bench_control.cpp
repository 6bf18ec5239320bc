// The control channel: a round trip over loopback, and what a pending
// wait-lcd costs a flood of display packages.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Simulator.h"
#include "automation/ControlCommands.h"
#include "automation/ControlServer.h"
#include "links/Link.h"
#include "render/ImageFiles.h"
#include "support/FakePlatform.h"
#include "support/TestArtwork.h"

namespace {

// Plays the event loop: runs the callback of the one descriptor that is readable.
class PollingWatcher : public SocketWatcher {
public:
    void watchReadable(int fd, std::function<void()> onReadable) override
    {
        watched[fd] = std::move(onReadable);
    }
    // Only the control channel runs here, and it never waits for room to write.
    void watchWritable(int, std::function<void()>) override {}
    void unwatchWritable(int) override {}
    void unwatch(int fd) override { watched.erase(fd); }

    void dispatchOnce()
    {
        std::vector<pollfd> fds;
        for (const auto& entry : watched)
            fds.push_back({entry.first, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1000);
        for (const pollfd& fd : fds) {
            if ((fd.revents & POLLIN) == 0) continue;
            const auto callback = watched[fd.fd];
            callback();
        }
    }

    std::map<int, std::function<void()>> watched;
};

struct BenchSimulator {
    FakePlatform platform;
    PanelArtwork artwork = makeTestArtwork();
    Simulator sim{platform, Settings{}, artwork,
                  std::filesystem::temp_directory_path() / "zop-bench-flash.bin"};
    ControlCommands commands{sim, platformClock(sim.platform())};
};

void controlRoundTripLeds(benchmark::State& state)
{
    BenchSimulator bench;
    PollingWatcher watcher;
    ControlServer server(bench.commands, watcher, platformClock(bench.sim.platform()));
    std::printf("\n");
    if (!server.listen(0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    watcher.dispatchOnce(); // accepts

    const std::string command = "leds\n";
    char reply[1024];
    for (auto _ : state) {
        ::send(client, command.data(), command.size(), 0);
        watcher.dispatchOnce();
        std::size_t got = 0;
        // The reply ends with an empty line.
        while (got < 2 || reply[got - 1] != '\n' || reply[got - 2] != '\n') {
            const ssize_t count = ::recv(client, reply + got, sizeof reply - got, 0);
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(client);
}
BENCHMARK(controlRoundTripLeds)->Unit(benchmark::kMicrosecond);

// One small display package per LCD column and bank: the flood with the
// most packages for its pixels.
std::vector<u_int8> quartetFlood(u_int8 seed)
{
    std::vector<u_int8> bytes;
    for (u_int8 bank = 0; bank < LCD::banks; ++bank) {
        for (u_int8 column = 0; column < LCD::columns; ++column)
            bytes.insert(bytes.end(),
                         {ZOPStartByte, 9, 0, DisplayPackageType, ColorPixelOctetPackageType,
                          column, bank, 2, static_cast<u_int8>(seed + 37 * bank + 11 * column)});
    }
    return bytes;
}

// Arg 0: no wait; arg 1: a wait-lcd for the second flood's picture but for
// its last pixel, so that it never ends and its comparisons run down to the
// rows not yet drawn.
void displayFlood(benchmark::State& state)
{
    BenchSimulator bench;
    const std::vector<u_int8> floods[2] = {quartetFlood(0), quartetFlood(1)};
    bench.sim.wire().receiveBytes(floods[1].data(), floods[1].size());
    const auto reference = std::filesystem::temp_directory_path() / "zop-bench-reference.png";
    Canvas picture = bench.sim.view().lcdSurface();
    picture.setPixel(LCD::surfaceWidth - 1, LCD::surfaceHeight - 1, rgb(1, 2, 3));
    std::string problem;
    writePng(reference, picture, problem);
    bench.sim.wire().receiveBytes(floods[0].data(), floods[0].size());
    if (state.range(0) == 1) {
        // The longest timeout a wait takes: a day.
        bench.commands.execute("wait 86400000 lcd " + reference.string(),
                               [](const std::string&) {});
        if (!bench.commands.waiting()) {
            state.SkipWithError("the wait did not start");
            return;
        }
    }

    std::size_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const std::vector<u_int8>& flood = floods[n++ & 1];
            bench.sim.wire().receiveBytes(flood.data(), flood.size());
        }
        bench.platform.presented.clear();
        benchmark::DoNotOptimize(bench.sim.view().lcdSurface().data());
    }
    state.counters["packages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2 * LCD::banks * LCD::columns,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(displayFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
