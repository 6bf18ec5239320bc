// Who is at the other end of a connection made on this machine. Only
// processes of the simulator's own user may drive the panel or talk to it as
// its host: anyone else could otherwise press keys, read and erase the flash
// image or write files with its rights. Root is no exception.
#pragma once

#include <optional>
#include <string>

// Nothing when the process at the other end of the accepted connection `fd`
// (a Unix socket, or TCP on the loopback address; on Windows TCP only) runs
// as this process's effective user; otherwise who it is, as the end of a
// sentence "refused a connection from ...": "user 65534, not the
// simulator's user 0", "a peer whose user cannot be told", or that the
// descriptors ran out before it could be told.
std::optional<std::string> peerUserRefusal(int fd);
