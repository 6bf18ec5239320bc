// Records the keys a person presses (mouse or PC keyboard) as a log file in
// the format the log replay reads, one "<name> Pressed" line per key, so a
// manual session can be replayed later with -script.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class SessionRecorder {
public:
    // Opens the file for appending; on failure says so on standard error
    // and records nothing.
    explicit SessionRecorder(const std::string& path);

    // Writes one line for each newly pressed key bit, in table order.
    void recordPress(int newlyPressedBits);

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file;
};
