#include "automation/SessionRecorder.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "automation/KeyTables.h"
#include "files/SafeFile.h"

namespace {
// Appends to a regular file or a new one, never through a symbolic link.
std::FILE* openRecord(const std::string& path)
{
    std::string problem;
    const int fd = files::openForWriting(path, true, problem);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (fd >= 0 && file == nullptr) {
        problem = path + ": " + std::strerror(errno);
        ::close(fd);
    }
    if (file == nullptr) std::fprintf(stderr, "Unable to open record file: %s\n", problem.c_str());
    return file;
}
} // namespace

SessionRecorder::SessionRecorder(const std::string& path) : file(openRecord(path), &std::fclose) {}

// Chords are written key by key under the single-key rows, the only rows
// that stand for one bit each; the replay presses them one after the other.
void SessionRecorder::recordPress(int newlyPressedBits)
{
    if (!file) return;
    for (const KeyRow& row : keyRows) {
        const bool singleKey = (row.bits & (row.bits - 1)) == 0;
        if (singleKey && (newlyPressedBits & row.bits) != 0) {
            std::fprintf(file.get(), "%s Pressed\n", row.logName);
            std::fflush(file.get());
        }
    }
}
