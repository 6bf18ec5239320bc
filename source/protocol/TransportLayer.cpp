#include "protocol/TransportLayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "WireFormat.h"
#include "platform/Platform.h"

namespace {
// On the serial link, reads that do not complete a started package ask for
// at most this many bytes.
constexpr int serialReadChunk = 10;
} // namespace

TransportLayer::TransportLayer(PackageHandler& handler, Platform& platform)
    : handler(handler), platform(platform)
{
}

void TransportLayer::useSerialPort(SerialPort* port)
{
    serialPort = port;
}

void TransportLayer::useStreamConnection(StreamConnection* newConnection)
{
    connection = newConnection;
}

void TransportLayer::removeObserver(WireObserver* observer)
{
    std::erase(observers, observer);
}

void TransportLayer::notifySendTokenChanged(bool heldByPanel)
{
    for (WireObserver* observer : observers)
        observer->sendTokenChanged(heldByPanel);
}

void TransportLayer::send(const u_int8* data, u_int8 length)
{
    for (WireObserver* observer : observers)
        observer->packageSent(data, length);
    if (tap != nullptr) {
        tap->fromPanel(data, length);
        return;
    }
    writeToLink(data, length);
}

bool TransportLayer::writeToLink(const u_int8* data, std::size_t length)
{
    const int count = static_cast<int>(length);
    if (serialPort != nullptr || connection != nullptr)
        for (WireObserver* observer : observers)
            observer->bytesToLink(data, length);
    if (serialPort != nullptr) {
        if (serialPort->write(data, count) != count) std::printf("not written all\n");
        return true;
    }
    // Before the first accepted connection there is nobody to send to.
    return connection == nullptr || connection->send(data, count) >= 0;
}

// A length byte below the header size cannot start a package. Drop the start
// byte it belongs to and go on at the next start byte, so that a corrupted
// byte never stalls the stream or shifts every later package.
static int bytesBeforeNextStart(const u_int8* data, int count, int from)
{
    const u_int8* next = std::find(data + from, data + count, wire::startByte);
    return static_cast<int>(next - data);
}

void TransportLayer::dropBytes(int count)
{
    for (WireObserver* observer : observers)
        observer->bytesDropped(nextPackage, count);
    unreadBytes -= count;
    nextPackage += count;
}

bool TransportLayer::assemblePackages()
{
    bool handledTurnPackage = false;
    nextPackage = receiveBuffer;
    assembling = true;
    while (unreadBytes > 0 && !held && !linkClosedDuringPass) {
        // After a bad length byte the next package starts at the next start
        // byte, even when it comes only with a later read: taking whatever
        // byte comes first for a package start would let a stray start byte
        // further on pass for a length and swallow the packages behind it.
        if (huntingForStart) {
            const int skipped = bytesBeforeNextStart(nextPackage, unreadBytes, 0);
            if (skipped > 0) dropBytes(skipped);
            if (unreadBytes == 0) break;
            huntingForStart = false;
        }
        if (unreadBytes <= wire::lengthOffset) break;
        const int length = nextPackage[wire::lengthOffset];
        if (length < wire::minimumLength) {
            dropBytes(bytesBeforeNextStart(nextPackage, unreadBytes, 1));
            huntingForStart = true;
            continue;
        }
        if (length > unreadBytes) break;

        for (WireObserver* observer : observers)
            observer->packageReceived(nextPackage, length);
        const u_int8 type = nextPackage[wire::typeOffset];
        PackageReader package(nextPackage, unreadBytes, wire::typeOffset);
        const bool handled = handler.handlePackage(package);
        if (!handled && serialPort == nullptr)
            std::fprintf(stderr, "Error handling ZOP protocol package\n");
        if (wire::handsTurnToPanel(type)) handledTurnPackage = true;

        unreadBytes -= length;
        nextPackage += length;
    }
    assembling = false;
    if (linkClosedDuringPass) {
        linkClosedDuringPass = false;
        discardPartialPackage();
    } else if (nextPackage != receiveBuffer) {
        std::memmove(receiveBuffer, nextPackage, static_cast<std::size_t>(unreadBytes));
    }
    nextPackage = receiveBuffer;
    return handledTurnPackage;
}

bool TransportLayer::receiveFromStream()
{
    if (connection == nullptr) return false;
    if (tap != nullptr) {
        u_int8 chunk[bufferSize];
        const int count = connection->receive(chunk, bufferSize);
        if (count < 0) {
            std::fprintf(stderr, "Error receiving data from client socket! (nRet: %d)\n", count);
            return false;
        }
        for (WireObserver* observer : observers)
            observer->bytesFromLink(chunk, count);
        tap->fromHost(chunk, static_cast<std::size_t>(count));
        return true;
    }
    const int received = connection->receive(receiveBuffer + unreadBytes, bufferSize - unreadBytes);
    if (received < 0) {
        std::fprintf(stderr, "Error receiving data from client socket! (nRet: %d)\n", received);
        return false;
    }
    for (WireObserver* observer : observers)
        observer->bytesFromLink(receiveBuffer + unreadBytes, received);
    unreadBytes += received;
    assemblePackages();
    return true;
}

void TransportLayer::receiveFromSerialPort()
{
    if (serialPort == nullptr || turnOpen) return;
    const SerialPort::LineStatus status = serialPort->takeLineStatus();
    if (status.errorMask != 0) std::printf("Error on port: %x!\n", status.errorMask);
    if (status.bytesInQueue == 0) return;
    // With a tap the bytes come back paced, from the tap's own timer, so
    // waiting here for the host's acknowledge would stop the very loop that
    // delivers it. The poll only moves what is waiting onto the line; the
    // packages are handled as they come off it, and the protocol's send
    // token keeps the panel quiet while the host has the turn.
    if (tap != nullptr) {
        u_int8 chunk[bufferSize];
        const int wanted = static_cast<int>(std::min<u_int32>(status.bytesInQueue, bufferSize));
        const int count = serialPort->read(chunk, wanted);
        if (count > 0) {
            for (WireObserver* observer : observers)
                observer->bytesFromLink(chunk, count);
            tap->fromHost(chunk, static_cast<std::size_t>(count));
        }
        return;
    }
    // Once the host has started talking, its turn stays open until it has
    // handed the turn back with an acknowledge or a flash command.
    turnOpen = true;
    continueSerialTurn();
}

void TransportLayer::continueSerialTurn()
{
    while (turnOpen && !held) {
        if (serialPort == nullptr || platform.endRequested()) {
            turnOpen = false;
            return;
        }
        const SerialPort::LineStatus status = serialPort->takeLineStatus();
        if (status.bytesInQueue == 0) {
            turnWatch->watchForHostBytes();
            return;
        }
        // A started package is completed with one read of exactly the bytes
        // it lacks; otherwise a few bytes at a time.
        const int wanted =
            missingBytes > 0
                ? missingBytes
                : static_cast<int>(std::min<u_int32>(status.bytesInQueue, serialReadChunk));
        const int bytesRead = std::max(serialPort->read(receiveBuffer + unreadBytes, wanted), 0);
        if (bytesRead > 0) {
            std::fflush(stdout);
            for (WireObserver* observer : observers)
                observer->bytesFromLink(receiveBuffer + unreadBytes, bytesRead);
        }
        unreadBytes += bytesRead;
        if (assemblePackages()) turnOpen = false;
        missingBytes =
            unreadBytes > wire::lengthOffset ? receiveBuffer[wire::lengthOffset] - unreadBytes : 0;
        if (bytesRead == 0 && turnOpen) {
            turnWatch->watchForHostBytes();
            return;
        }
    }
}

void TransportLayer::releasePackages()
{
    if (!held) return;
    held = false;
    const bool turnHandedBack = assemblePackages();
    if (!overflow.empty()) {
        const std::vector<u_int8> waiting = std::exchange(overflow, {});
        receiveBytes(waiting.data(), waiting.size());
    }
    if (turnOpen && turnHandedBack) turnOpen = false;
    if (turnOpen) continueSerialTurn();
}

void TransportLayer::linkClosed()
{
    if (tap != nullptr) tap->linkClosed();
    discardPartialPackage();
}

void TransportLayer::discardPartialPackage()
{
    // A handler may close the link (the line closes a host that does not
    // read its replies): the pass walking the buffer ends after the package
    // in hand and drops the rest then, so the buffer never changes under it.
    if (assembling) {
        linkClosedDuringPass = true;
        return;
    }
    overflow.clear();
    turnOpen = false;
    unreadBytes = 0;
    missingBytes = 0;
    huntingForStart = false;
}

void TransportLayer::receiveBytes(const u_int8* data, std::size_t length)
{
    while (length > 0) {
        if (held && unreadBytes == bufferSize) {
            overflow.insert(overflow.end(), data, data + length);
            return;
        }
        const std::size_t count =
            std::min(length, static_cast<std::size_t>(bufferSize - unreadBytes));
        std::memcpy(receiveBuffer + unreadBytes, data, count);
        unreadBytes += static_cast<int>(count);
        data += count;
        length -= count;
        assemblePackages();
    }
}
