#include "links/HostProgram.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "links/ProcessTree.h"

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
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

} // namespace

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

// Forks twice so that the program is adopted by init and never becomes a
// zombie of ours; only the short-lived middle child is waited for.
void startDetachedProgram(const std::string& path, std::vector<std::string> arguments)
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

namespace {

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

// Reaps every child that has ended; false once none is left. The host's own
// wait status goes to `statusSocket` (once; it is closed then).
bool reapEndedChildren(pid_t host, int& statusSocket)
{
    for (;;) {
        int waitStatus = 0;
        const pid_t ended = ::waitpid(-1, &waitStatus, WNOHANG);
        if (ended > 0) {
            if (ended == host && statusSocket >= 0) {
                ::send(statusSocket, &waitStatus, sizeof waitStatus, MSG_NOSIGNAL);
                ::close(statusSocket);
                statusSocket = -1;
            }
            continue;
        }
        if (ended < 0 && errno == EINTR) continue;
        return !(ended < 0 && errno == ECHILD);
    }
}

constexpr int groupGraceMs = 1000;

// How long the supervisor goes on killing what is left after the grace
// period, in slices of `killSliceMs`: a process killed while it forks leaves
// a child, which the next slice finds.
constexpr int killRounds = 50;
constexpr long killSliceMs = 10;

// How long the supervisor may take to get going.
constexpr int startTimeoutMs = 5000;

void waitForChildEnd(const sigset_t& childEnded, long milliseconds)
{
    const timespec slice{0, milliseconds * 1'000'000L};
    ::sigtimedwait(&childEnded, nullptr, &slice);
}

// Ends every process below the supervisor: SIGTERM, then SIGKILL for
// whatever is still there after a grace period. The process group is
// signalled at once; a process that left it with setsid is found in the
// process tree, below the supervisor, which as a subreaper adopts what a
// dying parent leaves behind. The supervisor is in the group as well and
// ends with the last SIGKILL at the latest.
[[noreturn]] void endEveryDescendant(const sigset_t& childEnded, pid_t host, int& statusSocket)
{
    const pid_t supervisor = ::getpid();
    ::kill(0, SIGTERM);
    signalDescendants(supervisor, SIGTERM);
    // Without children a subreaper has no descendants left at all.
    for (int waited = 0; waited < groupGraceMs; waited += killSliceMs) {
        if (!reapEndedChildren(host, statusSocket)) ::_exit(0);
        waitForChildEnd(childEnded, killSliceMs);
    }
    for (int round = 0; round < killRounds; ++round) {
        if (!reapEndedChildren(host, statusSocket)) ::_exit(1);
        signalDescendants(supervisor, SIGKILL);
        waitForChildEnd(childEnded, killSliceMs);
    }
    ::kill(0, SIGKILL);
    ::_exit(1);
}

// The supervisor does not exec: without this it would hold the simulator's
// descriptors (its listening socket, the connection, the pty) open for as
// long as it runs. Keeps the standard three and the two given.
void keepOnlyDescriptors(int first, int second)
{
    const unsigned low = static_cast<unsigned>(std::min(first, second));
    const unsigned high = static_cast<unsigned>(std::max(first, second));
    constexpr unsigned firstOwn = 3;
    if (low > firstOwn) ::close_range(firstOwn, low - 1, 0);
    if (high > low + 1) ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0U, 0);
}

// The process that owns a host program given with -host. It leads a process
// group (and session) of its own, in which the host and everything it starts
// runs, and adopts whatever the host leaves behind (a child subreaper). When
// the simulator ends it the normal way, or dies without a word (even by
// SIGKILL: the parent-death signal), it ends every process below it, those
// that left the group too, so that no program started by a wrapper script
// lingers and talks to the next simulator. Without the supervisor only the
// host itself could be reached by the parent-death signal.
// Runs between fork and exit in a copy of a threaded process:
// async-signal-safe calls only.
// The host's standard output and error go to `outputPipe`; its wait status
// to `statusSocket`.
[[noreturn]] void superviseHostProgram(pid_t simulator, const char* path, char* const* argv,
                                       int outputPipe, int statusSocket)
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
    keepOnlyDescriptors(outputPipe, statusSocket);
    // Tells the simulator that it holds none of its descriptors any more.
    const char started = 0;
    ::send(statusSocket, &started, 1, MSG_NOSIGNAL);

    const pid_t supervisor = ::getpid();
    const pid_t host = ::fork();
    if (host < 0) ::_exit(127);
    if (host == 0) {
        // Should the supervisor itself be killed, the host still ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != supervisor) ::_exit(0);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        ::dup2(outputPipe, STDOUT_FILENO);
        ::dup2(outputPipe, STDERR_FILENO);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(path, argv);
        ::_exit(127);
    }
    // Only the host and what it starts write there: the simulator sees the
    // end of the output when they have all gone.
    ::close(outputPipe);

    sigset_t childEnded;
    ::sigemptyset(&childEnded);
    ::sigaddset(&childEnded, SIGCHLD);
    for (;;) {
        const int signalNumber = ::sigwaitinfo(&watched, nullptr);
        if (signalNumber == SIGTERM) endEveryDescendant(childEnded, host, statusSocket);
        // A host that ended by itself may have left children: they run on
        // until they end or the simulator does.
        if (signalNumber == SIGCHLD && !reapEndedChildren(host, statusSocket)) ::_exit(0);
    }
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

HostProcess::HostProcess(SocketWatcher& watcher, std::string outputPrefix, EndedHandler ended)
    : watcher(watcher), prefix(std::move(outputPrefix)), ended(std::move(ended))
{
}

bool HostProcess::start(const std::string& path, std::vector<std::string> arguments)
{
    int outputEnds[2];
    if (::pipe2(outputEnds, O_CLOEXEC) != 0) return false;
    FileDescriptor outputRead(outputEnds[0]), outputWrite(outputEnds[1]);
    int statusEnds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, statusEnds) != 0) return false;
    FileDescriptor statusRead(statusEnds[0]), statusWrite(statusEnds[1]);
    ::fcntl(outputRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(statusRead.get(), F_SETFL, O_NONBLOCK);

    std::fflush(stdout);
    const std::vector<char*> argv = argumentPointers(arguments);
    const pid_t parent = ::getpid();

    // No signal may reach the child before it has dropped our handlers.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0)
        superviseHostProgram(parent, path.c_str(), argv.data(), outputWrite.get(),
                             statusWrite.get());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) return false;
    supervisor = child;

    // Until the supervisor has closed its copies of our descriptors, a link
    // closed here would stay open there.
    statusWrite = FileDescriptor();
    pollfd started{statusRead.get(), POLLIN, 0};
    char byte;
    if (::poll(&started, 1, startTimeoutMs) != 1 || ::recv(statusRead.get(), &byte, 1, 0) != 1) {
        end();
        return false;
    }

    output = std::move(outputRead);
    status = std::move(statusRead);
    watcher.watchReadable(output.get(), [this] { readOutput(); });
    watcher.watchReadable(status.get(), [this] { readStatus(); });
    return true;
}

void HostProcess::readOutput()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got > 0) {
            pendingOutput.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        const bool atEnd = got == 0 || errno != EAGAIN;
        printOutputLines(atEnd);
        if (atEnd) stopOutput();
        return;
    }
}

// Whole lines only, but all that is left once the output has ended.
void HostProcess::printOutputLines(bool final)
{
    size_t lineStart = 0;
    for (size_t newline; (newline = pendingOutput.find('\n', lineStart)) != std::string::npos;
         lineStart = newline + 1)
        std::printf("[%s] %.*s\n", prefix.c_str(), static_cast<int>(newline - lineStart),
                    pendingOutput.data() + lineStart);
    pendingOutput.erase(0, lineStart);
    if (final && !pendingOutput.empty()) {
        std::printf("[%s] %s\n", prefix.c_str(), pendingOutput.c_str());
        pendingOutput.clear();
    }
    std::fflush(stdout);
}

void HostProcess::stopOutput()
{
    if (!output.isOpen()) return;
    watcher.unwatch(output.get());
    output = FileDescriptor();
}

void HostProcess::readStatus()
{
    int waitStatus = 0;
    ssize_t got;
    while ((got = ::recv(status.get(), &waitStatus, sizeof waitStatus, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0 && errno == EAGAIN) return;
    stopStatus();
    if (got != static_cast<ssize_t>(sizeof waitStatus)) return; // the supervisor went first
    // What the program wrote before it ended comes first.
    if (output.isOpen()) readOutput();
    if (ended) ended(waitStatus);
}

void HostProcess::stopStatus()
{
    if (!status.isOpen()) return;
    watcher.unwatch(status.get());
    status = FileDescriptor();
}

// The supervisor leads the host's process group: SIGTERM to the group reaches
// the host and its children at once, and the supervisor sees to it that none
// of them stays. Should the supervisor itself not go, SIGKILL to the group.
void HostProcess::end()
{
    stopStatus();
    if (supervisor > 0 && !reaped(supervisor)) {
        signalHostGroup(supervisor, SIGTERM);
        for (int wait = 0; wait < 2 * groupGraceMs / 10 && !reaped(supervisor); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reaped(supervisor)) {
            signalHostGroup(supervisor, SIGKILL);
            while (::waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    supervisor = -1;
    if (output.isOpen()) readOutput();
    stopOutput();
}
