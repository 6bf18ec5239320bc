// What a link needs to know to open its byte pipe. The application fills it
// from its own settings; the links know nothing of the command line.
#pragma once

#include <optional>
#include <string>

struct LinkSettings {
    std::string listenAddress = "127.0.0.1"; // TCP: the address to listen on
    int tcpPort = 9034;                      // TCP: the port (0: any free one)
    bool hostAnyUser = false;                // TCP on 127.x: any local user may be the host
    std::string serialDevice;                // serial line: the device to open
    std::optional<std::string> ptyLinkPath;  // pseudo-terminal: a link to its device
};
