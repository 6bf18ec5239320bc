// Starting the host program once the link is up.
#pragma once

#include <string>

#include <sys/types.h>

struct Settings;

// The host program given with -host. It belongs to this simulator: it is
// ended when the simulator ends, so that it cannot linger and talk to the
// next simulator on the same port. A normal end terminates and reaps it
// here; any other end (a fatal error, a crash) reaches it as SIGTERM through
// the parent-death signal set when it was started.
class HostProcess {
public:
    HostProcess() = default;
    explicit HostProcess(pid_t pid) : pid(pid) {}
    HostProcess(HostProcess&& other) noexcept : pid(other.pid) { other.pid = -1; }
    HostProcess& operator=(HostProcess&& other) noexcept;
    ~HostProcess() { end(); }

    // Ends the program (SIGTERM, SIGKILL if it does not go within a second)
    // and reaps it.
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
