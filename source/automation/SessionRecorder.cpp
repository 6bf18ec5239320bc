#include "automation/SessionRecorder.h"

#include "automation/KeyTables.h"

SessionRecorder::SessionRecorder(const std::string& path)
    : file(std::fopen(path.c_str(), "a"), &std::fclose)
{
    if (!file) std::fprintf(stderr, "Unable to open record file: %s\n", path.c_str());
}

// Chords are written key by key under the single-key rows, the only rows
// that stand for one bit each; the replay presses them one after the other.
void SessionRecorder::recordPress(int newlyPressedBits)
{
    if (!file) return;
    for (int row = 0; row < numberOfKeys; ++row) {
        const bool singleKey = (keys[row] & (keys[row] - 1)) == 0;
        if (singleKey && (newlyPressedBits & keys[row]) != 0) {
            std::fprintf(file.get(), "%s Pressed\n", keyNames[row]);
            std::fflush(file.get());
        }
    }
}
