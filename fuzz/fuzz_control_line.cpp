// Feeds arbitrary text, line by line, to the control channel's commands on a
// fresh simulator, then lets the clock run past every timeout. Every line
// must be answered exactly once, with a reply that begins "ok" or "error"
// and ends with a line feed. The program ending (F3, quit) is a normal
// outcome. Saves go to a scratch folder: a save to a name with a folder in
// it is not run, others are moved into the scratch folder, so that the
// fuzzer writes nowhere else.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "FuzzEnvironment.h"
#include "app/Simulator.h"
#include "automation/ControlCommands.h"
#include "support/QuietPlatform.h"
#include "support/SimulatorProbe.h"

namespace {

// The line to run: saves into the scratch folder, or nothing for a save
// that names a folder.
std::optional<std::string> confined(std::string_view line, const std::filesystem::path& folder)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || !line.substr(start).starts_with("save-"))
        return std::string(line);
    if (line.find('/') != std::string_view::npos) return std::nullopt;
    const std::size_t nameEnd = line.find_first_of(" \t", start);
    if (nameEnd == std::string_view::npos) return std::string(line);
    const std::size_t file = line.find_first_not_of(" \t", nameEnd);
    if (file == std::string_view::npos) return std::string(line);
    return std::string(line.substr(0, file)) + folder.string() + "/" +
           std::string(line.substr(file));
}

void checkReply(const std::string& text)
{
    const bool okOrError = text.starts_with("ok") || text.starts_with("error");
    if (!okOrError || text.empty() || text.back() != '\n') std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    static FuzzEnvironment environment("control");
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    QuietPlatform platform;
    auto sim = std::make_unique<Simulator>(platform, Settings{}, environment.artwork,
                                           environment.directory / "flash.bin");
    probe(*sim).flash().initializeFlash();
    Milliseconds now = 0;
    ControlCommands commands(*sim, [&now] { return now; });
    std::size_t sent = 0;
    std::size_t answered = 0;
    const auto reply = [&answered](const std::string& text) {
        checkReply(text);
        ++answered;
    };
    try {
        for (std::size_t start = 0; start < input.size();) {
            std::size_t end = input.find('\n', start);
            if (end == std::string_view::npos) end = input.size();
            const std::string_view line = input.substr(start, end - start);
            start = end + 1;
            const std::optional<std::string> run = confined(line, environment.directory);
            if (!run) continue;
            ++sent;
            commands.execute(*run, reply);
            now += 10;
            commands.poll();
        }
        // Past the longest timeout a command may name: every wait is over.
        now += 25LL * 60 * 60 * 1000;
        commands.poll();
    } catch (const ProcessEnded&) {
        return 0;
    }
    if (answered != sent) std::abort();
    return 0;
}

// A fresh simulator for every input, without mapping its buffers anew.
#include "ReusedBlocks.h"
