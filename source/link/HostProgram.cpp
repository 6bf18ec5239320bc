#include "link/HostProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "panel/CommandLine.h"

namespace {

constexpr const char* defaultHostProgram = "mox.exe";

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The working directory first, then every directory of the search path.
std::optional<std::string> findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? std::optional(name) : std::nullopt;
    if (isExecutableFile("./" + name)) return "./" + name;

    const char* searchPath = std::getenv("PATH");
    std::string_view directories = searchPath ? searchPath : "";
    while (!directories.empty()) {
        const auto end = directories.find(':');
        const auto directory = directories.substr(0, end);
        directories.remove_prefix(end == std::string_view::npos ? directories.size() : end + 1);
        if (directory.empty()) continue; // the working directory, already looked at
        const std::string candidate = std::string(directory) + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeHostProgram(const char* path, char* const* argv)
{
    ::setsid();
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    ::_exit(127);
}

// Forks twice so that the program is adopted by init and never becomes a
// zombie of ours; only the short-lived middle child is waited for.
void launchDetached(const std::string& path, std::vector<std::string> arguments)
{
    std::fflush(stdout); // so that our lines come before anything the program prints
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t middle = ::fork();
    if (middle < 0) return;
    if (middle == 0) {
        if (::fork() == 0) becomeHostProgram(path.c_str(), argv.data());
        ::_exit(0);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void startHostProgram(const Settings& settings, const std::string& linkDescription)
{
    std::printf("starting simulator\n");
    const std::string name = settings.hostProgram.value_or(defaultHostProgram);
    const auto path = findProgram(name);
    if (!path) return;
    if (settings.hostProgram)
        launchDetached(*path, {name, linkDescription});
    else
        launchDetached(*path, {name});
}
