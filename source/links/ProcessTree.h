// The processes below a process, found in /proc. For the host's supervisor:
// a copy of a threaded process that may make async-signal-safe calls only,
// so nothing here allocates or takes a lock.
#pragma once

#include <sys/types.h>

// Sends `signalNumber` to every process below `root` (its children, theirs,
// and so on) that has not ended yet; a zombie has, and is left to its
// reaper. Returns how many were signalled. A process that calls setsid
// stays below its parent; one whose parent ends goes to the nearest
// subreaper above it, so below a subreaper nothing gets away.
int signalDescendants(pid_t root, int signalNumber);
