#include "files/SafeFile.h"

#include "files/Descriptors.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr int maxLinks = 40; // as many as the system follows in a path

std::string describe(const fs::path& path, const std::string& reason)
{
    return path.string() + ": " + reason;
}

std::string describeErrno(const fs::path& path, int error)
{
    return describe(path, std::strerror(error));
}

// What stands at a name that is not a regular file: the reason it may not
// be replaced or written through.
std::string notRegularFile(mode_t mode)
{
    if (S_ISLNK(mode)) return "is a symbolic link, not a regular file";
    if (S_ISDIR(mode)) return "is a folder, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    return "is not a regular file";
}

// The permissions a file created now gets (0666 less the umask).
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

fs::path folderOf(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// A rename is only lasting once the folder that holds the name is on the disk.
void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A file without any write bit was protected on purpose: it is refused to
// every writer, root too, whom the kernel's own check always lets through.
bool writeProtected(mode_t mode)
{
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Whether an existing file may be written: 0, or the errno of the refusal.
int writeRefusal(const fs::path& path, const struct stat& status)
{
    if (writeProtected(status.st_mode)) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

// Creates a file exclusively under `pattern` (ending in XXXXXX, replaced by a
// unique part); the descriptor, or -1 with errno set.
int createUnique(std::string& pattern)
{
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) pattern = name.data();
    return fd;
}

// Writes, flushes and closes `fd`; the errno of a failure, or 0.
int finishFile(int fd, std::span<const std::uint8_t> data)
{
    int error = 0;
    if (!descriptors::writeAll(fd, data) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// For a folder that cannot take a new file: the existing file is
// overwritten from the start and cut to the new length. Nothing on success,
// otherwise the reason (without the file's name).
std::optional<std::string> writeInPlace(const fs::path& path, std::span<const std::uint8_t> data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return notRegularFile(status.st_mode);
    }
    int error = 0;
    for (std::size_t written = 0; error == 0 && written < data.size();) {
        const ssize_t n =
            ::pwrite(fd, data.data() + written, data.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else
            written += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return std::strerror(error);
    return std::nullopt;
}

// Where a write to a name lands, and what stands there now.
struct Destination {
    fs::path path;
    bool exists = false;
    struct stat status {};
};

// The kernel's rule for links in shared folders (sticky and writable by all,
// like /tmp): a link there is followed only when it belongs to the follower
// or to the folder's owner, so that nobody can plant one for another user.
bool plantedByAnotherUser(const fs::path& link, const struct stat& linkStatus)
{
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) != 0) return true;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && linkStatus.st_uid != ::geteuid() && linkStatus.st_uid != folder.st_uid;
}

// Finds the destination of `target`: the name itself or, when links are
// followed, the end of its chain of links, which may be a new name.
// Nothing when it was found, else why not.
std::optional<std::string> findDestination(const fs::path& target, bool followLink,
                                           Destination& destination)
{
    fs::path& path = destination.path;
    struct stat& status = destination.status;
    path = target;
    destination.exists = ::lstat(path.c_str(), &status) == 0;
    if (!destination.exists && errno != ENOENT) return describeErrno(path, errno);
    for (int links = 0; destination.exists && S_ISLNK(status.st_mode) && followLink; ++links) {
        if (plantedByAnotherUser(path, status))
            return describe(path,
                            "is another user's symbolic link in a shared folder: not followed");
        std::error_code error;
        const fs::path next = fs::read_symlink(path, error);
        if (error) return describe(path, error.message());
        if (links == maxLinks) return describeErrno(target, ELOOP);
        path = next.is_absolute() ? next : path.parent_path() / next;
        destination.exists = ::lstat(path.c_str(), &status) == 0;
        if (!destination.exists && errno != ENOENT) return describeErrno(path, errno);
    }
    return std::nullopt;
}

// What a file made beside another gets: the group's and others' permissions
// of the file it stands for, never more, and read and write for its owner
// (the writer), who must be able to read it back; 0600 when the other file's
// permissions are unknown.
mode_t besideMode(std::optional<fs::perms> standsFor)
{
    const mode_t shared = standsFor ? static_cast<mode_t>(*standsFor) & 0077 : 0;
    return (S_IRUSR | S_IWUSR | shared) & newFileMode();
}

bool noSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// The whole file at `fd`, which must hold exactly into.size() bytes: nothing
// when `into` holds them, otherwise why not.
std::optional<std::string> readExactly(int fd, std::span<std::uint8_t> into)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return notRegularFile(status.st_mode);
    if (status.st_size != static_cast<off_t>(into.size()))
        return "holds " + std::to_string(status.st_size) + " bytes, not " +
               std::to_string(into.size());
    for (std::size_t done = 0; done < into.size();) {
        const ssize_t n =
            ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) return "ended early";
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// A whole write by replacing the file. `newFileError`: the errno when the
// new file could not be made or written, where writing in place may help.
struct Replacement {
    std::optional<std::string> error;
    int newFileError = 0;
    Destination destination;
};

Replacement replaceWhole(const fs::path& target, std::span<const std::uint8_t> data,
                         bool followLink)
{
    Replacement result;
    if (target.filename().empty()) {
        result.error = describe(target, "is not a file name");
        return result;
    }
    Destination& destination = result.destination;
    if (auto problem = findDestination(target, followLink, destination)) {
        result.error = problem;
        return result;
    }
    const fs::path& path = destination.path;
    const struct stat& status = destination.status;
    if (destination.exists) {
        if (!S_ISREG(status.st_mode)) {
            result.error = describe(path, notRegularFile(status.st_mode));
            return result;
        }
        // Replacing needs only the folder's permission; the file's own is what
        // the user set to protect it.
        if (const int error = writeRefusal(path, status); error != 0) {
            result.error = describeErrno(path, error);
            return result;
        }
    }

    const fs::path folder = folderOf(path);
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = createUnique(temporary);
    if (fd < 0) {
        result.newFileError = errno;
        result.error = "cannot create a temporary file in " + folder.string() + ": " +
                       std::strerror(result.newFileError);
        return result;
    }

    // A replaced file keeps its permissions (and, where allowed, its owner).
    if (destination.exists) {
        ::fchmod(fd, status.st_mode & 07777);
        if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) [[maybe_unused]]
            const int ignored = ::fchown(fd, status.st_uid, status.st_gid);
    } else {
        ::fchmod(fd, newFileMode());
    }

    if (const int error = finishFile(fd, data); error != 0) {
        ::unlink(temporary.c_str());
        result.newFileError = error;
        result.error = describeErrno(path, error);
        return result;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        result.error = describeErrno(path, error);
        return result;
    }
    syncFolder(folder);
    return result;
}

} // namespace

std::optional<std::string> readRegularFile(const fs::path& path, std::size_t maximumBytes,
                                           std::string& error)
{
    const std::string name = path.string();
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // the type is checked on the open descriptor, not on the name.
    FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen()) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "cannot read " + name + ": not a regular file";
        return std::nullopt;
    }
    if (static_cast<unsigned long long>(status.st_size) > maximumBytes) {
        error = "cannot read " + name + ": larger than " + std::to_string(maximumBytes) + " bytes";
        return std::nullopt;
    }
    std::string contents;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (count == 0) break;
        if (contents.size() + static_cast<std::size_t>(count) > maximumBytes) {
            error =
                "cannot read " + name + ": larger than " + std::to_string(maximumBytes) + " bytes";
            return std::nullopt;
        }
        contents.append(chunk, static_cast<std::size_t>(count));
    }
    return contents;
}

FileRead readWholeFile(const fs::path& target, std::span<std::uint8_t> into)
{
    FileRead read;
    Destination destination;
    if (auto problem = findDestination(target, true, destination)) {
        read.outcome = FileRead::Outcome::Unusable;
        read.reason = *problem;
        return read;
    }
    if (!destination.exists) return read;
    if (S_ISREG(destination.status.st_mode))
        read.mode = static_cast<fs::perms>(destination.status.st_mode & 07777);
    // Not through a link put there since it was looked at, and non-blocking:
    // a FIFO in the file's place must not hang the start.
    const int fd = ::open(destination.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return read;
    read.outcome = FileRead::Outcome::Unusable;
    if (fd < 0) {
        read.reason = describe(destination.path,
                               errno == ELOOP ? notRegularFile(S_IFLNK) : std::strerror(errno));
        return read;
    }
    if (auto problem = readExactly(fd, into))
        read.reason = describe(destination.path, *problem);
    else
        read.outcome = FileRead::Outcome::Read;
    ::close(fd);
    return read;
}

std::optional<std::string> writeWholeFile(const fs::path& target,
                                          std::span<const std::uint8_t> data,
                                          const WriteOptions& options)
{
    return replaceWhole(target, data, options.followLink).error;
}

KeptWrite writeWholeFileOrInPlace(const fs::path& target, std::span<const std::uint8_t> data,
                                  const WriteOptions& options)
{
    const Replacement replacement = replaceWhole(target, data, options.followLink);
    const int error = replacement.newFileError;
    const bool folderLocked = error == EACCES || error == EPERM;
    if (!replacement.error || !replacement.destination.exists || !(folderLocked || noSpace(error)))
        return {replacement.error, std::nullopt};

    const fs::path& path = replacement.destination.path;
    const std::string why =
        folderLocked ? "the folder takes no new file"
                     : std::string("no room for a new file (") + std::strerror(error) + ")";
    if (auto failure = writeInPlace(path, data))
        return {describe(path, why + ", and writing it in place failed: " + *failure),
                std::nullopt};
    if (folderLocked) return {};
    return {std::nullopt, std::strerror(error)};
}

NewFile writeNewFileBeside(const fs::path& target, std::span<const std::uint8_t> data,
                           std::optional<fs::perms> standsFor)
{
    std::string name = target.string() + ".XXXXXX";
    const int fd = createUnique(name);
    if (fd < 0)
        return {std::nullopt, "cannot create a file beside " + describeErrno(target, errno)};
    ::fchmod(fd, besideMode(standsFor));
    if (const int error = finishFile(fd, data); error != 0) {
        ::unlink(name.c_str());
        return {std::nullopt, describeErrno(name, error)};
    }
    syncFolder(folderOf(target));
    return {fs::path(name), {}};
}

int openForWriting(const fs::path& path, bool append, std::string& error)
{
    // Non-blocking so that a FIFO without a reader does not hang the open;
    // it is refused below anyway.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    // An existing file is told apart from a new one: only an existing file's
    // mode protects it.
    bool created = false;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0) {
        struct stat status {};
        if (errno == ELOOP && ::lstat(path.c_str(), &status) == 0)
            error = describe(path, notRegularFile(status.st_mode));
        else if (errno == ENXIO)
            error = describe(path, notRegularFile(S_IFIFO));
        else if (errno == EISDIR)
            error = describe(path, notRegularFile(S_IFDIR));
        else
            error = describeErrno(path, errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = describe(path, notRegularFile(status.st_mode));
        ::close(fd);
        return -1;
    }
    if (!created && writeProtected(status.st_mode)) {
        error = describeErrno(path, EACCES);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!append && ::ftruncate(fd, 0) != 0) {
        error = describeErrno(path, errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace descriptors {

bool writeAll(int fd, std::span<const std::uint8_t> data)
{
    for (std::size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

long long end(int fd)
{
    return ::lseek(fd, 0, SEEK_END);
}

long long position(int fd)
{
    return ::lseek(fd, 0, SEEK_CUR);
}

void cut(int fd, long long length)
{
    [[maybe_unused]] const int ignored = ::ftruncate(fd, static_cast<off_t>(length));
}

void close(int fd)
{
    ::close(fd);
}

} // namespace descriptors
} // namespace files
