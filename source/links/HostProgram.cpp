#include "links/HostProgram.h"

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

#include "app/CommandLine.h"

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

// Between fork and exec (or _exit) the child must not run our signal
// handlers: they would tell this simulator, not the child, to end.
void restoreDefaultSignalHandling()
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        ::sigaction(signalNumber, &standard, nullptr); // fails harmlessly for KILL and STOP
}

// Reaps every child that has ended; false once none is left.
bool reapEndedChildren()
{
    for (;;) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended > 0) continue;
        if (ended < 0 && errno == EINTR) continue;
        return !(ended < 0 && errno == ECHILD);
    }
}

constexpr int groupGraceMs = 1000;

// Ends the whole process group: SIGTERM, then SIGKILL for whatever is still
// there after a grace period. The supervisor is in the group as well and ends
// with the SIGKILL at the latest.
[[noreturn]] void endProcessGroup(const sigset_t& childEnded)
{
    ::kill(0, SIGTERM);
    timespec slice{0, 10'000'000};
    for (int waited = 0; waited < groupGraceMs; waited += 10) {
        if (!reapEndedChildren()) ::_exit(0);
        ::sigtimedwait(&childEnded, nullptr, &slice);
    }
    ::kill(0, SIGKILL);
    ::_exit(1);
}

// The process that owns a host program given with -host. It leads a process
// group (and session) of its own, in which the host and everything it starts
// runs, and adopts whatever the host leaves behind (a child subreaper). When
// the simulator ends it the normal way, or dies without a word (even by
// SIGKILL: the parent-death signal), it ends the whole group, so that no
// program started by a wrapper script lingers and talks to the next
// simulator. Without the supervisor only the host itself could be reached
// by the parent-death signal.
// Runs between fork and exit in a copy of a threaded process:
// async-signal-safe calls only.
[[noreturn]] void superviseHostProgram(pid_t simulator, const char* path, char* const* argv)
{
    restoreDefaultSignalHandling();
    sigset_t watched;
    ::sigemptyset(&watched);
    ::sigaddset(&watched, SIGTERM);
    ::sigaddset(&watched, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &watched, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != simulator) ::_exit(0); // the simulator ended before the signal was set up
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const pid_t supervisor = ::getpid();
    const pid_t host = ::fork();
    if (host < 0) ::_exit(127);
    if (host == 0) {
        // Should the supervisor itself be killed, the host still ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != supervisor) ::_exit(0);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(path, argv);
        ::_exit(127);
    }

    sigset_t childEnded;
    ::sigemptyset(&childEnded);
    ::sigaddset(&childEnded, SIGCHLD);
    for (;;) {
        const int signalNumber = ::sigwaitinfo(&watched, nullptr);
        if (signalNumber == SIGTERM) endProcessGroup(childEnded);
        // A host that ended by itself may have left children: they run on
        // until they end or the simulator does.
        if (signalNumber == SIGCHLD && !reapEndedChildren()) ::_exit(0);
    }
}

// Starts the program under a supervisor of ours, see superviseHostProgram.
HostProcess launchOwned(const std::string& path, std::vector<std::string> arguments)
{
    std::fflush(stdout);
    const std::vector<char*> argv = argumentPointers(arguments);
    const pid_t parent = ::getpid();

    // No signal may reach the child before it has dropped our handlers.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) superviseHostProgram(parent, path.c_str(), argv.data());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) return {};
    return HostProcess(child);
}

// To the group the supervisor leads; to the supervisor alone while it has not
// yet made the group (it keeps the signal until it has).
void signalHostGroup(pid_t supervisor, int signalNumber)
{
    if (::kill(-supervisor, signalNumber) != 0) ::kill(supervisor, signalNumber);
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

// The supervisor leads the host's process group: SIGTERM to the group reaches
// the host and its children at once, and the supervisor sees to it that none
// of them stays. Should the supervisor itself not go, SIGKILL to the group.
void HostProcess::end()
{
    if (pid <= 0) return;
    if (!reaped(pid)) {
        signalHostGroup(pid, SIGTERM);
        for (int wait = 0; wait < 2 * groupGraceMs / 10 && !reaped(pid); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reaped(pid)) {
            signalHostGroup(pid, SIGKILL);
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
    // The arguments after "--" follow the link argument (the default host
    // gets none).
    std::vector<std::string> arguments = {name};
    if (settings.hostProgram) arguments.push_back(linkDescription);
    arguments.insert(arguments.end(), settings.hostArguments.begin(), settings.hostArguments.end());
    if (settings.hostProgram) return launchOwned(*path, std::move(arguments));
    launchDetached(*path, std::move(arguments));
    return {};
}
