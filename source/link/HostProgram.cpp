#include "link/HostProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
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

std::vector<char*> argumentPointers(std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// Forks twice so that the program is adopted by init and never becomes a
// zombie of ours; only the short-lived middle child is waited for.
void launchDetached(const std::string& path, std::vector<std::string> arguments)
{
    std::fflush(stdout); // so that our lines come before anything the program prints
    const std::vector<char*> argv = argumentPointers(arguments);

    const pid_t middle = ::fork();
    if (middle < 0) return;
    if (middle == 0) {
        if (::fork() == 0) becomeHostProgram(path.c_str(), argv.data());
        ::_exit(0);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program as our own child, which receives SIGTERM when we end.
HostProcess launchOwned(const std::string& path, std::vector<std::string> arguments)
{
    std::fflush(stdout);
    const std::vector<char*> argv = argumentPointers(arguments);
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(0); // we ended before the signal was set up
        becomeHostProgram(path.c_str(), argv.data());
    }
    return HostProcess(child);
}

bool reaped(pid_t pid)
{
    int status;
    pid_t result;
    while ((result = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return result != 0; // ended and reaped, or not ours any more
}

} // namespace

HostProcess& HostProcess::operator=(HostProcess&& other) noexcept
{
    if (this != &other) {
        end();
        pid = other.pid;
        other.pid = -1;
    }
    return *this;
}

void HostProcess::end()
{
    if (pid <= 0) return;
    if (!reaped(pid)) {
        ::kill(pid, SIGTERM);
        for (int wait = 0; wait < 100 && !reaped(pid); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reaped(pid)) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid = -1;
}

HostProcess startHostProgram(const Settings& settings, const std::string& linkDescription)
{
    std::printf("starting simulator\n");
    const std::string name = settings.hostProgram.value_or(defaultHostProgram);
    const auto path = findProgram(name);
    if (!path) return {};
    if (settings.hostProgram) return launchOwned(*path, {name, linkDescription});
    launchDetached(*path, {name});
    return {};
}
