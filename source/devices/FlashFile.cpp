#include "devices/FlashFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/SafeFile.h"

namespace {

// Why the open file cannot be the image's source; empty when it can.
std::string unusable(int fd, std::span<std::uint8_t> image)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "it is a folder";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (status.st_size != static_cast<off_t>(image.size()))
        return "it holds " + std::to_string(status.st_size) + " bytes, not " +
               std::to_string(image.size());
    for (std::size_t done = 0; done < image.size();) {
        const ssize_t n =
            ::pread(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) return "it ended early";
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

FlashFile::FlashFile(std::filesystem::path path) : file(std::move(path))
{
    reserveDescriptor();
}

FlashFile::~FlashFile()
{
    if (reserve >= 0) ::close(reserve);
}

void FlashFile::reserveDescriptor()
{
    if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void FlashFile::load(std::span<std::uint8_t> image, std::uint8_t erased)
{
    // Non-blocking: a FIFO in the file's place must not hang the start.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        state = State::Missing;
    } else {
        unusableReason = fd < 0 ? std::strerror(errno) : unusable(fd, image);
        state = unusableReason.empty() ? State::Loaded : State::Unusable;
    }
    if (fd >= 0) ::close(fd);

    if (state == State::Loaded) {
        std::printf("Reading flash file\n");
        return;
    }
    std::printf("Reading flash file failed!!!!\n");
    std::memset(image.data(), erased, image.size());
    if (state == State::Missing)
        std::printf("No flash file %s yet: starting with an erased flash image\n", file.c_str());
    if (state == State::Unusable)
        std::fprintf(stderr,
                     "Flash file %s cannot be loaded (%s): it is left as it is, the run starts "
                     "with an erased flash and its image will be saved beside it\n",
                     file.c_str(), unusableReason.c_str());
}

bool FlashFile::save(std::span<const std::uint8_t> image)
{
    std::printf("Writing flash file\n");
    if (reserve >= 0) ::close(reserve);
    reserve = -1;

    std::string problem;
    if (state == State::Unusable) {
        problem = file.string() + " was not loaded (" + unusableReason + ") and is kept";
    } else {
        // A link is the user's own way of keeping the image elsewhere; a
        // folder the user may not write still lets a writable file be saved.
        const files::WriteOptions options{.followLink = true,
                                          .writeInPlaceWhenFolderIsLocked = true};
        const auto failure = files::writeWholeFile(file, image, options);
        if (!failure) {
            state = State::Loaded; // the file holds this run's image now
            reserveDescriptor();
            return true;
        }
        problem = *failure;
    }

    const files::NewFile beside = files::writeNewFileBeside(file, image);
    if (beside.path)
        std::fprintf(stderr, "Writing flash file failed: %s; this run's image is in %s\n",
                     problem.c_str(), beside.path->c_str());
    else
        std::fprintf(stderr, "Writing flash file failed: %s; this run's image is lost too: %s\n",
                     problem.c_str(), beside.error.c_str());
    reserveDescriptor();
    return false;
}
