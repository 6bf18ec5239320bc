// A capture of the link's traffic as a pcapng file that Wireshark and tshark
// open directly, whatever the link really is (TCP, serial line, pseudo-
// terminal): every chunk of bytes the panel received or sent becomes one
// segment of a synthetic TCP connection between the host at
// 127.0.0.1:<ephemeral port> and the panel at 127.0.0.1:9034, the panel's
// server port, so the ZOP dissector decodes it without "Decode As".
//
// Each connection opens with a SYN / SYN-ACK / ACK handshake, carries the
// data with sequence and acknowledgement numbers that advance with the bytes,
// and closes with a FIN exchange when the session restarts or the capture is
// finished; a restarted session (a reconnect) becomes a new connection from
// the next ephemeral port, a stream of its own in "Follow TCP Stream".
//
// The caller opens the file and hands over its descriptor, which is not
// closed here. Blocks are gathered in memory and written with one write(2)
// when flush() is called (the session does so on its 50 ms tick), when a
// block arrives more than flushDelayUs after the oldest one waiting, when
// the buffer holds flushBytes, when a connection closes, and at finish():
// a display flood would otherwise cost a system call per chunk read from
// the link. Only whole blocks are handed to write(2), so a file cut short by
// a crash reads up to the last flush (a block cut in the middle of a write
// is where readers stop); what a crash loses is what came in since then,
// at most about one tick (50 ms) of traffic.
//
// Time stamps are microseconds from a clock of the caller's choice (for real
// sessions: microseconds since the Unix epoch, as Wireshark shows them).
// Not thread-safe: feed it from the thread that runs the protocol engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SystemTypes.h"
#include "protocol/WireObserver.h"

class LinkCapture {
public:
    static constexpr u_int16 PanelPort = 9034;
    static constexpr u_int16 FirstHostPort = 49152;
    // The buffer is written out once it holds this much, or once its oldest
    // block is this old by the time stamps given.
    static constexpr std::size_t flushBytes = 256 * 1024;
    static constexpr std::uint64_t flushDelayUs = 50'000;

    // Writes the section header and the interface description at once.
    // `application` names the writing program in the section header.
    explicit LinkCapture(int fd, std::string application = "ZOPSimulator");
    // Closes an open connection with a FIN exchange at the last time stamp.
    ~LinkCapture();

    LinkCapture(const LinkCapture&) = delete;
    LinkCapture& operator=(const LinkCapture&) = delete;

    // Bytes from the host to the panel, and from the panel to the host. A
    // connection is opened first when none is open. Chunks longer than one
    // segment can hold are split. Empty chunks write nothing.
    void received(const u_int8* bytes, std::size_t length, std::uint64_t timeUs);
    void sent(const u_int8* bytes, std::size_t length, std::uint64_t timeUs);

    // The session ended (the host went away): the connection is closed; the
    // next bytes open a new one from the next host port.
    void endSession(std::uint64_t timeUs);

    // Closes the open connection and writes out what waits; nothing is
    // written after this.
    void finish(std::uint64_t timeUs);

    // Writes out the blocks waiting in the buffer.
    void flush();

    // False once a write failed (disk full, closed descriptor): the capture
    // stops writing and its file ends at the last whole block; the caller's
    // session carries on.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Segments captured so far, handshake and close included, whether
    // written out yet or not.
    std::size_t segments() const { return segments_; }
    // Bytes waiting in the buffer for the next flush.
    std::size_t pendingBytes() const { return pending_; }

private:
    struct Side {
        u_int16 port = 0;
        u_int32 nextSequence = 0;
    };

    void openConnection(std::uint64_t timeUs);
    void closeConnection(std::uint64_t timeUs);
    void data(bool fromHost, const u_int8* bytes, std::size_t length, std::uint64_t timeUs);
    void segment(bool fromHost, u_int8 flags, const u_int8* payload, std::size_t length,
                 std::uint64_t timeUs);
    void appendBlock(const std::vector<u_int8>& block);
    // Room for `length` more bytes at the end of the buffer, not cleared.
    u_int8* extendBuffer(std::size_t length);
    void flushWhenDue(std::uint64_t timeUs);
    void cutAfterWholeBlocks(long long start, std::size_t written);

    int fd_;
    bool ok_ = true;
    bool finished_ = false;
    bool open_ = false;
    std::string error_;
    Side host_;
    Side panel_;
    u_int16 nextHostPort_ = FirstHostPort;
    u_int16 ipIdentification_ = 1;
    std::uint64_t lastTimeUs_ = 0;
    std::size_t segments_ = 0;
    // Blocks waiting to be written: `pending_` bytes of `capacity_`.
    std::unique_ptr<u_int8[]> buffer_;
    std::size_t pending_ = 0;
    std::size_t capacity_ = 0;
    std::uint64_t oldestPendingUs_ = 0; // time stamp of the first block waiting
};

// Feeds a capture from the protocol engine's observer calls: packages from
// the host and dropped bytes (which the host sent too) as received chunks,
// packages handed to the link as sent chunks, each stamped with `clockUs`.
class LinkCaptureObserver : public WireObserver {
public:
    LinkCaptureObserver(LinkCapture& capture, std::function<std::uint64_t()> clockUs)
        : capture_(capture), clockUs_(std::move(clockUs))
    {
    }

    void packageReceived(const u_int8* package, int length) override;
    void packageSent(const u_int8* package, int length) override;
    void bytesDropped(const u_int8* bytes, int length) override;

private:
    LinkCapture& capture_;
    std::function<std::uint64_t()> clockUs_;
};
