// -ready-file FILE: once the program listens (the link is set up, the control
// channel open), a small JSON object tells a test harness where to reach it,
// so that it can ask for port 0 and read the ports the system chose instead of
// guessing free ones:
//
//     {"pid": 4242, "tcp_port": 40123, "control_port": 40124, "pty": null}
//
// The file appears whole or not at all: it is written under a unique name in
// the same folder and renamed into place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class AutomationSession;
class Link;
class Simulator;

struct ReadyInfo {
    long pid = 0;
    std::optional<int> tcpPort = std::nullopt;     // the TCP link's port; none on a serial link
    std::optional<int> controlPort = std::nullopt; // none without -control
    std::optional<std::string> pty = std::nullopt; // the pseudo-terminal's device with -pty

    bool operator==(const ReadyInfo&) const = default;
};

// The JSON object, one line, ending in a newline.
std::string readyFileText(const ReadyInfo& info);

// Where the running program can be reached: its process id, the link's
// port or pseudo-terminal, and the control channel's port.
ReadyInfo readyInfo(const Link& link, const AutomationSession* automation);

// Replaces `path` with `content` in one step: a file created exclusively
// under a unique name beside it, written, flushed to disk and renamed over
// `path` (a symbolic link at `path` is replaced, not followed). Readers see
// the old file or the whole new one. False with a message in `error` when it
// cannot; no temporary file is left behind.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::string& error);

// Writes the ready file when the settings ask for one. A file that cannot be
// written is a fatal error: whoever waits for it would wait in vain.
void announceReady(Simulator& simulator, const Link& link, const AutomationSession* automation);
