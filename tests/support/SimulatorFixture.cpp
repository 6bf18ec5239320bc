#include "support/SimulatorFixture.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

int RecordingConnection::receive(u_int8* destination, int capacity)
{
    const int count = std::min(capacity, static_cast<int>(incoming.size()));
    std::copy_n(incoming.begin(), count, destination);
    incoming.erase(incoming.begin(), incoming.begin() + count);
    return count;
}

int RecordingConnection::send(const u_int8* data, int length)
{
    packages.emplace_back(data, data + length);
    return length;
}

SimulatorFixture::SimulatorFixture()
{
    static std::atomic<int> counter{0};
    scratch = std::filesystem::temp_directory_path() /
              ("zop-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(scratch);
    rebuild();
}

SimulatorFixture::~SimulatorFixture()
{
    sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

void SimulatorFixture::rebuild(const Settings& settings, std::filesystem::path flashFile)
{
    sim.reset();
    if (flashFile.empty()) flashFile = scratch / "flash.bin";
    sim = std::make_unique<Simulator>(platform, settings, artwork, flashFile);
    sim->wire().useStreamConnection(&link);
}

void SimulatorFixture::receive(const std::vector<u_int8>& bytes)
{
    link.incoming.insert(link.incoming.end(), bytes.begin(), bytes.end());
    sim->wire().receiveFromStream();
}
