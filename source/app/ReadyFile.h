// -ready-file FILE: once the program listens (the link is set up, the control
// channel open), a small JSON object tells a test harness where to reach it,
// so that it can ask for port 0 and read the ports the system chose instead of
// guessing free ones:
//
//     {"pid": 4242, "tcp_port": 40123, "control_port": 40124, "pty": null,
//      "live_view_url": null}
//
// The file appears whole or not at all (files::writeWholeFile: a unique file
// beside it, renamed into place); a symbolic link or anything but a regular
// file in its place is refused.
#pragma once

#include <optional>
#include <string>

class AutomationSession;
class Link;
class Simulator;

struct ReadyInfo {
    long pid = 0;
    std::optional<int> tcpPort = std::nullopt;     // the TCP link's port; none on a serial link
    std::optional<int> controlPort = std::nullopt; // none without -control
    std::optional<std::string> pty = std::nullopt; // the pseudo-terminal's device with -pty
    std::optional<std::string> liveViewUrl = std::nullopt; // the page of -live-view

    bool operator==(const ReadyInfo&) const = default;
};

// The JSON object, one line, ending in a newline.
std::string readyFileText(const ReadyInfo& info);

// Where the running program can be reached: its process id, the link's
// port or pseudo-terminal, the control channel's port and the live view.
ReadyInfo readyInfo(const Link& link, const AutomationSession* automation,
                    std::optional<std::string> liveViewUrl = std::nullopt);

// Writes the ready file when the settings ask for one. A file that cannot be
// written is a fatal error: whoever waits for it would wait in vain.
void announceReady(Simulator& simulator, const Link& link, const AutomationSession* automation,
                   std::optional<std::string> liveViewUrl = std::nullopt);
