#include "control/ReadyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Simulator.h"
#include "control/Automation.h"
#include "link/PtyLink.h"
#include "link/TcpServer.h"

namespace {

std::string jsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

std::string jsonNumber(const std::optional<int>& number)
{
    return number ? std::to_string(*number) : "null";
}

std::string systemError(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string readyFileText(const ReadyInfo& info)
{
    return "{\"pid\": " + std::to_string(info.pid) + ", \"tcp_port\": " + jsonNumber(info.tcpPort) +
           ", \"control_port\": " + jsonNumber(info.controlPort) +
           ", \"pty\": " + (info.pty ? jsonString(*info.pty) : "null") + "}\n";
}

ReadyInfo readyInfo(const Link& link, const AutomationSession* automation)
{
    ReadyInfo info;
    info.pid = static_cast<long>(::getpid());
    if (const auto* tcp = dynamic_cast<const TcpServer*>(&link)) info.tcpPort = tcp->boundPort();
    if (const auto* pty = dynamic_cast<const PtyLink*>(&link)) info.pty = pty->deviceName();
    if (automation != nullptr && automation->controlPort() != 0)
        info.controlPort = automation->controlPort();
    return info;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::string& error)
{
    // mkostemp opens with O_CREAT | O_EXCL: the name is new, never a file or
    // link that someone placed there.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemError("Cannot create a file in", folder);
        return false;
    }
    bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    if (!written) error = systemError("Cannot write", temporary);
    if (::close(fd) != 0 && written) {
        error = systemError("Cannot write", temporary);
        written = false;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("Cannot rename the new file to", path);
        written = false;
    }
    if (!written) ::unlink(temporary.c_str());
    return written;
}

void announceReady(Simulator& simulator, const Link& link, const AutomationSession* automation)
{
    const auto& path = simulator.settings.readyFile;
    if (!path) return;
    std::string error;
    if (!writeFileAtomically(*path, readyFileText(readyInfo(link, automation)), error)) {
        std::fprintf(stderr, "Ready file: %s\n", error.c_str());
        simulator.fatalError();
    }
}
