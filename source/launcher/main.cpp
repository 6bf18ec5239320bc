// ZOPSimulator: runs -headless itself, with no window toolkit loaded, and
// hands every other run to the Qt program installed beside it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "HeadlessRun.h"
#include "app/CommandLine.h"
#include "app/Messages.h"

namespace {

constexpr const char* desktopProgram = "ZOPSimulator-desktop";

// The Qt program in the folder of this executable (not of whatever argv[0]
// or PATH say), so that a copy elsewhere on PATH is never taken.
std::filesystem::path desktopBesideSelf()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path() / desktopProgram;
}

} // namespace

int main(int argc, char** argv)
{
    unbufferMessages();

    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (const auto status = answerWithoutRunning(commandLine)) return *status;
    const Settings& settings = commandLine.settings;
    if (settings.headless) {
        applyMessageLevel(settings);
        return runHeadless(settings);
    }

    // The same process goes on as the Qt program: same id, same descriptors,
    // same arguments, so whoever started it sees no difference.
    const std::filesystem::path desktop = desktopBesideSelf();
    if (!desktop.empty()) execv(desktop.c_str(), argv);
    std::fprintf(stderr,
                 "ZOPSimulator: cannot start the window program %s: %s (-headless runs "
                 "without it)\n",
                 desktop.empty() ? desktopProgram : desktop.c_str(), std::strerror(errno));
    return EXIT_FAILURE;
}
