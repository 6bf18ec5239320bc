// The serial link on a pseudo-terminal that the simulator creates itself:
// host software opens the terminal's device, or a symbolic link to it, as it
// would open a serial port, and needs no serial hardware or cable.
#pragma once

#include <optional>
#include <string>

#include "links/Link.h"
#include "links/LinkEvents.h"
#include "links/SerialPortDevice.h"
#include "platform/FileDescriptor.h"

class PtyLink : public Link {
public:
    PtyLink(const LinkContext& context, SocketWatcher& watcher) : context(context), watcher(watcher)
    {
    }
    ~PtyLink() override;

    // Creates the pseudo-terminal (raw, 38400 baud, 8N1) and the symbolic
    // link asked for, prints where the host finds the line, then goes on as
    // the serial link: power-up package, tick and serial poll.
    void setupCommunication() override;

    // Removes the symbolic link and stops announcing the host's bytes; the
    // terminal stays open until the link is destroyed, like a serial port.
    void tearDownCommunication() override;

    void announceHostBytes() override;

    // The terminal's device, for example "/dev/pts/3"; empty before setup.
    const std::string& deviceName() const { return slaveName; }

private:
    bool openPseudoTerminal();
    bool linkToDevice(const std::string& path);
    void removeDeviceLink();
    std::string hostDevice() const;

    LinkContext context;
    SocketWatcher& watcher; // announces the host's bytes
    SerialPortDevice port;  // the master side, which the simulator talks through

    // The host's side, held open as well so that the terminal does not hang
    // up between a host's close and its next open: without it the master
    // reports a hang-up and its reads fail (EIO) meanwhile.
    FileDescriptor slave;
    std::string slaveName;
    std::optional<std::string> createdLink;
};
