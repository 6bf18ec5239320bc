// The POSIX signals that ask the program to end: it then ends through its
// normal destroy sequence (the flash saved, the records finished) and says
// which signal it was, so that a run ended from outside shows why.
#pragma once

#include <csignal>

inline constexpr int endSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

constexpr const char* endSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}
