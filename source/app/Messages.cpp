#include "app/Messages.h"

#include <cstdio>

void applyMessageLevel(const Settings& settings)
{
    if (!settings.quiet) return;
    // The C library lets the program rebind stdout; everything that prints
    // through it (printf, puts) then writes to the null device.
    if (std::FILE* nowhere = std::fopen("/dev/null", "w")) {
        std::fflush(stdout);
        stdout = nowhere;
    }
}

void unbufferMessages()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}
