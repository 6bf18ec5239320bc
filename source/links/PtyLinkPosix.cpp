#include "links/PtyLink.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <pty.h>

namespace fs = std::filesystem;

namespace {

void closeOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// With the master non-blocking, a read finds nothing rather than waiting for
// a host that may never come, and a write that does not fit is lost instead
// of freezing the panel.
void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Puts a symbolic link to `target` at `path`, or says why it could not. A
// symbolic link already there, typically left by an earlier run, is replaced;
// any other file is not ours to overwrite.
std::optional<std::string> placeSymlink(const std::string& target, const std::string& path)
{
    std::error_code error;
    fs::create_symlink(target, path, error);
    if (error == std::errc::file_exists) {
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return "a file that is not a symbolic link is in the way";
        if (fs::remove(path, error)) fs::create_symlink(target, path, error);
    }
    if (error) return error.message();
    return std::nullopt;
}

} // namespace

PtyLink::~PtyLink()
{
    removeDeviceLink();
    port.stopWatching();
    if (port.isOpen()) context.events.hostLinkReleased();
}

void PtyLink::setupCommunication()
{
    if (!openPseudoTerminal()) {
        std::fprintf(stderr, "Cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        context.events.linkFailed();
        return;
    }
    const auto& linkPath = context.settings.ptyLinkPath;
    if (linkPath && !linkToDevice(*linkPath)) {
        context.events.linkFailed();
        return;
    }
    if (linkPath)
        std::printf("Serial link on pseudo-terminal %s (%s)\n", slaveName.c_str(),
                    linkPath->c_str());
    else
        std::printf("Serial link on pseudo-terminal %s\n", slaveName.c_str());

    context.events.hostLinkOpened(port);
    // The host's side is held open (see `slave`), so the master never hangs
    // up and a watch on it only wakes for bytes.
    announceHostBytes();
    context.events.linkReady("serial:" + hostDevice());
}

void PtyLink::tearDownCommunication()
{
    removeDeviceLink();
    port.stopWatching();
}

bool PtyLink::openPseudoTerminal()
{
    int masterFd = -1, slaveFd = -1;
    if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) return false;
    FileDescriptor master(masterFd);
    slave = FileDescriptor(slaveFd);

    char name[PATH_MAX] = {};
    if (const int error = ::ptsname_r(master.get(), name, sizeof name); error != 0) {
        errno = error;
        return false;
    }
    slaveName = name;

    // Neither side belongs to the host program we start.
    closeOnExec(master.get());
    closeOnExec(slave.get());
    makeNonBlocking(master.get());
    port.adopt(std::move(master));
    // Set through the master, the line settings are the terminal's, so the
    // host finds the line raw even before it sets it up itself.
    return port.readLineSettings() && port.applyPseudoTerminalSettings();
}

bool PtyLink::linkToDevice(const std::string& path)
{
    if (const auto failure = placeSymlink(slaveName, path)) {
        std::fprintf(stderr, "Cannot link %s to the pseudo-terminal: %s\n", path.c_str(),
                     failure->c_str());
        return false;
    }
    createdLink = path;
    return true;
}

// Only while the link still leads to our terminal: another simulator may have
// taken the name over since.
void PtyLink::removeDeviceLink()
{
    if (!createdLink) return;
    std::error_code error;
    if (fs::read_symlink(*createdLink, error) == slaveName) fs::remove(*createdLink, error);
    createdLink.reset();
}

std::string PtyLink::hostDevice() const
{
    return context.settings.ptyLinkPath.value_or(slaveName);
}

void PtyLink::announceHostBytes()
{
    if (!port.watching())
        port.watchArrivals(watcher, [this] { return context.events.hostBytesWaiting(); });
}
