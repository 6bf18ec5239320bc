// Starting and watching the host program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/FileDescriptor.h"
#include "platform/SocketWatcher.h"

// The program looked up the way a host program is: a name with a slash as
// it is, else in the working directory and then in the search path. Nothing
// when no executable file of that name is found.
std::optional<std::string> findProgram(const std::string& name);

// Starts the program on its own: not waited for, not watched, no zombie left
// behind, its output going where ours goes.
void startDetachedProgram(const std::string& path, std::vector<std::string> arguments);

// A host program that belongs to this simulator: it is ended when the
// simulator ends, together with every program it started (a wrapper script's
// children), so that none can linger and talk to the next simulator on the
// same port. It runs under a small supervisor process that leads a process
// group of its own and adopts every orphan below it: a normal end sends
// SIGTERM to that group and reaps the supervisor here; any other end (a
// fatal error, a crash, even SIGKILL) reaches the supervisor as SIGTERM
// through the parent-death signal. Either way the supervisor ends every
// process below it, also those that left the group with setsid.
//
// The program's standard output and error come back through a pipe and are
// printed line by line, each with "[NAME] " in front. The supervisor passes
// the program's wait status on through a socket as soon as it has reaped it;
// `ended` is called with it (after the output the program wrote before it
// ended has been printed).
class HostProcess {
public:
    using EndedHandler = std::function<void(int waitStatus)>;

    HostProcess(SocketWatcher& watcher, std::string outputPrefix, EndedHandler ended);
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() { end(); }

    // Starts the program at `path`; false when it cannot be started at all.
    bool start(const std::string& path, std::vector<std::string> arguments);

    // Ends the program and its process group (SIGTERM, SIGKILL for what has
    // not gone within a second), reaps the supervisor and prints what is left
    // of the program's output. Not reported as an end.
    void end();

private:
    void readOutput();
    void printOutputLines(bool final);
    void stopOutput();
    void readStatus();
    void stopStatus();

    SocketWatcher& watcher;
    const std::string prefix;
    EndedHandler ended;
    pid_t supervisor = -1;
    FileDescriptor output;     // the read end of the program's stdout/stderr
    FileDescriptor status;     // the supervisor's report of the program's end
    std::string pendingOutput; // the start of a line not yet complete
};
