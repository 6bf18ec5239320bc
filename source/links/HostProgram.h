// Starting the host program once the link is up.
#pragma once

#include <string>

#include <sys/types.h>

struct Settings;

// The host program given with -host. It belongs to this simulator: it is
// ended when the simulator ends, together with every program it started (a
// wrapper script's children), so that none can linger and talk to the next
// simulator on the same port. It runs under a small supervisor process that
// leads a process group of its own: a normal end sends SIGTERM to that group
// and reaps the supervisor here; any other end (a fatal error, a crash, even
// SIGKILL) reaches the supervisor as SIGTERM through the parent-death signal,
// and it ends the group the same way.
class HostProcess {
public:
    HostProcess() = default;
    explicit HostProcess(pid_t pid) : pid(pid) {}
    HostProcess(HostProcess&& other) noexcept : pid(other.pid) { other.pid = -1; }
    HostProcess& operator=(HostProcess&& other) noexcept;
    ~HostProcess() { end(); }

    // Ends the program and its process group (SIGTERM, SIGKILL for what has
    // not gone within a second) and reaps the supervisor.
    void end();

private:
    pid_t pid = -1;
};

// Prints "starting simulator", then starts the host program: the one given
// with -host, which gets `linkDescription` as its only argument so that it
// knows where to connect, or else "mox.exe" without arguments. The program
// is looked up in the working directory and then in the search path.
// "mox.exe" runs on its own: not waited for, not watched, no zombie left
// behind. Nothing happens when the program is not there.
HostProcess startHostProgram(const Settings& settings, const std::string& linkDescription);
