// The receive buffer that cuts the host's byte stream into packages, the read
// cursor through which package handlers read their fields, and the send path.
#pragma once

#include <cstddef>
#include <vector>

#include "SystemTypes.h"
#include "platform/HostConnection.h"
#include "protocol/PackageReader.h"
#include "protocol/PanelPackages.h"
#include "protocol/WireObserver.h"

class Platform;

// Receives each complete package; the reader stands on its type byte.
class PackageHandler {
public:
    virtual ~PackageHandler() = default;
    virtual bool handlePackage(PackageReader& package) = 0;
};

// Something that stands between the link and the transport in both
// directions (the simulated line): it takes the bytes the link read and the
// packages the panel sends, and hands them on later through receiveBytes()
// and writeToLink().
class ByteTap {
public:
    virtual ~ByteTap() = default;
    virtual void fromHost(const u_int8* data, std::size_t length) = 0;
    virtual void fromPanel(const u_int8* data, std::size_t length) = 0;
    // The link went down: whatever is on the way is lost.
    virtual void linkClosed() = 0;
};

// Watches the serial port for the host's bytes while its turn is open and
// everything it sent so far has been read: once more wait, the owner calls
// continueSerialTurn().
class SerialTurnWatch {
public:
    virtual ~SerialTurnWatch() = default;
    virtual void watchForHostBytes() = 0;
};

class TransportLayer final : public PackageSender, public WireWatch {
public:
    static constexpr int bufferSize = 8024;

    TransportLayer(PackageHandler& handler, Platform& platform);

    // The link in use; set by the link setup. Packages go to whichever is set.
    void useSerialPort(SerialPort* port);
    void useStreamConnection(StreamConnection* connection);

    // Hands one whole package to the open link.
    void send(const u_int8* data, u_int8 length) override;

    // TCP read event: receives what the connection has and handles every
    // complete package. False after a receive error (the link then treats
    // the connection as closed).
    bool receiveFromStream();

    // Serial poll (timer 25): once a byte is waiting, the host's turn is
    // open: reads and handles packages until an acknowledge or a flash
    // package has been handled. Whenever the port runs dry before that, the
    // turn returns to the event loop and asks the watch (useTurnWatch) to
    // say when the host's next bytes wait; continueSerialTurn() goes on.
    void receiveFromSerialPort();
    void continueSerialTurn();
    // Not owned; set before a serial turn can open.
    void useTurnWatch(SerialTurnWatch* watch) { turnWatch = watch; }
    // True from the host's first byte of a turn on the serial port until it
    // has handed the turn back (or the program is to end).
    bool serialTurnOpen() const { return turnOpen; }

    // While held, packages wait in the receive buffer unhandled, as they
    // would behind a handler that holds the event loop (the start-up
    // animation); the package being handled is finished. Releasing handles
    // what waits, and goes on with an open serial turn.
    void holdPackages() { held = true; }
    void releasePackages();
    bool packagesHeld() const { return held; }
    // Room left in the receive buffer; a held transport may fill it.
    int receiveRoom() const { return bufferSize - unreadBytes; }

    // Drops an unfinished package, any search for the next package start and
    // an open serial turn, for example when its connection closed. Called
    // while a package is being handled, it drops the packages behind it once
    // that one is done.
    void discardPartialPackage();

    // The link went down: the tap loses what is on the way, and the
    // unfinished package is dropped.
    void linkClosed();

    // Appends received bytes and runs the assembly pass (for tests, fuzzing
    // and benchmarks; the links use the receive operations above).
    void receiveBytes(const u_int8* data, std::size_t length);

    // With a tap, the link's bytes go through it both ways (not owned; null
    // for none). The serial poll then reads what is waiting, hands it to the
    // tap and returns: bytes reach the receive buffer when the tap lets them.
    void useTap(ByteTap* newTap) { tap = newTap; }
    // Writes bytes to the open link as they are, bypassing the tap. False
    // when a connection refused them (it failed, or has no room left).
    bool writeToLink(const u_int8* data, std::size_t length);

    void addObserver(WireObserver* observer) override { observers.push_back(observer); }
    void removeObserver(WireObserver* observer) override;
    void notifySendTokenChanged(bool heldByPanel);

    int bytesInBuffer() const { return unreadBytes; }
    const u_int8* bufferStart() const { return receiveBuffer; }
    int missingBytesCount() const { return missingBytes; }

private:
    bool assemblePackages();
    void dropBytes(int count);

    PackageHandler& handler;
    Platform& platform;
    SerialPort* serialPort = nullptr;
    StreamConnection* connection = nullptr;
    ByteTap* tap = nullptr;
    SerialTurnWatch* turnWatch = nullptr;
    std::vector<WireObserver*> observers;

    // The host's bytes not yet taken as packages: `unreadBytes` of them from
    // `nextPackage`, which is the buffer's start between assembly passes
    // (buf, bytesInBuf and buffer in the old program).
    u_int8 receiveBuffer[bufferSize] = {};
    int unreadBytes = 0;
    u_int8* nextPackage = receiveBuffer;
    int missingBytes = 0;
    // Set after a bad length byte until the next start byte has come.
    bool huntingForStart = false;
    bool held = false;
    bool turnOpen = false;
    // What the tap delivered beyond the receive buffer while held.
    std::vector<u_int8> overflow;
    bool assembling = false;
    // The link was closed by a package's handler: the pass ends after it.
    bool linkClosedDuringPass = false;
};
