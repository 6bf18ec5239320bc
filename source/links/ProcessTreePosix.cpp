#include "links/ProcessTree.h"

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What one call reaches at most: more are reached by the caller's next
// round, once the first ones have gone.
constexpr int maximumDescendants = 4096;

// A /proc entry's name as a process id; 0 when it is not one.
pid_t processIdFromName(const char* name)
{
    pid_t pid = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || pid > 100'000'000) return 0;
        pid = pid * 10 + (*name - '0');
    }
    return pid;
}

// "/proc/PID/stat" into `path`, without the formatting functions.
void statPath(pid_t pid, char (&path)[32])
{
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid > 0);
    int at = 0;
    for (const char* prefix = "/proc/"; *prefix != '\0';)
        path[at++] = *prefix++;
    while (count > 0)
        path[at++] = digits[--count];
    for (const char* suffix = "/stat"; *suffix != '\0';)
        path[at++] = *suffix++;
    path[at] = '\0';
}

struct ProcessStatus {
    pid_t parent = 0;
    char state = '?';
};

// From "PID (NAME) STATE PARENT ...": the name may hold blanks and
// parentheses, so the fields are counted from its last ')'.
bool readStatus(pid_t pid, ProcessStatus& status)
{
    char path[32];
    statPath(pid, path);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false; // gone meanwhile
    char text[512];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0) return false;
    const char* nameEnd = nullptr;
    for (ssize_t at = 0; at < size; ++at)
        if (text[at] == ')') nameEnd = text + at;
    if (nameEnd == nullptr || nameEnd + 5 > text + size) return false;
    status.state = nameEnd[2];
    status.parent = 0;
    for (const char* digit = nameEnd + 4; digit < text + size && *digit >= '0' && *digit <= '9';
         ++digit)
        status.parent = status.parent * 10 + (*digit - '0');
    return true;
}

bool contains(const pid_t* pids, int count, pid_t pid)
{
    for (int at = 0; at < count; ++at)
        if (pids[at] == pid) return true;
    return false;
}

// One pass over /proc: adds the live processes whose parent is `root` or
// one of `found`. True when it added any.
bool addChildrenOfFound(pid_t root, pid_t* found, int& count)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    bool added = false;
    alignas(dirent64) char entries[8192];
    for (ssize_t size;
         count < maximumDescendants && (size = ::getdents64(proc, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < size && count < maximumDescendants;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const pid_t pid = processIdFromName(entry->d_name);
            ProcessStatus status;
            if (pid <= 0 || pid == root || contains(found, count, pid) ||
                !readStatus(pid, status) || status.state == 'Z')
                continue;
            if (status.parent != root && !contains(found, count, status.parent)) continue;
            found[count++] = pid;
            added = true;
        }
    }
    ::close(proc);
    return added;
}

} // namespace

// A child may be listed before its parent: passes go on until one finds
// nothing new.
int signalDescendants(pid_t root, int signalNumber)
{
    pid_t found[maximumDescendants];
    int count = 0;
    while (addChildrenOfFound(root, found, count)) {
    }
    int signalled = 0;
    for (int at = 0; at < count; ++at)
        if (::kill(found[at], signalNumber) == 0) ++signalled;
    return signalled;
}
