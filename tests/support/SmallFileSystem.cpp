#include "support/SmallFileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

bool mountSmallFileSystem(const std::filesystem::path& folder, std::size_t bytes)
{
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Nothing mounted from here on may show in the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool smallFileSystemsCanBeMounted()
{
    static const bool allowed = [] {
        char pattern[] = "/tmp/zop-mount-probe-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return false;
        const pid_t child = ::fork();
        if (child == 0) ::_exit(mountSmallFileSystem(pattern, 65536) ? 0 : 1);
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ::rmdir(pattern);
        return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return allowed;
}

void fillFileSystem(const std::filesystem::path& folder, std::size_t leaveFree)
{
    const int fd =
        ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'f');
    for (std::size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) >= 0 || errno == EINTR) continue;
        if (errno != ENOSPC) break;
        size /= 2; // the last page may still take a few bytes
    }
    const off_t filled = ::lseek(fd, 0, SEEK_END);
    if (leaveFree > 0 && filled >= static_cast<off_t>(leaveFree)) [[maybe_unused]]
        const int ignored = ::ftruncate(fd, filled - static_cast<off_t>(leaveFree));
    ::close(fd);
}
