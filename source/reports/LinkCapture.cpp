#include "reports/LinkCapture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// pcapng block types and the link type of bare IPv4 packets without any
// link-layer header in front.
constexpr u_int32 SectionHeaderBlock = 0x0A0D0D0A;
constexpr u_int32 InterfaceDescriptionBlock = 1;
constexpr u_int32 EnhancedPacketBlock = 6;
constexpr u_int16 LinkTypeRawIp = 101;

constexpr u_int8 TcpFin = 0x01;
constexpr u_int8 TcpSyn = 0x02;
constexpr u_int8 TcpPush = 0x08;
constexpr u_int8 TcpAck = 0x10;

constexpr std::size_t IpHeaderLength = 20;
constexpr std::size_t TcpHeaderLength = 20;
// The largest payload an IPv4 packet of this shape carries.
constexpr std::size_t MaxSegmentPayload = 65535 - IpHeaderLength - TcpHeaderLength;

constexpr u_int32 Loopback = 0x7F000001;

void putLe16(std::vector<u_int8>& out, u_int16 value)
{
    out.push_back(static_cast<u_int8>(value));
    out.push_back(static_cast<u_int8>(value >> 8));
}

void putLe32(std::vector<u_int8>& out, u_int32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<u_int8>(value >> shift));
}

void pad4(std::vector<u_int8>& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// A pcapng option: code, length, value padded to four bytes.
void putOption(std::vector<u_int8>& out, u_int16 code, const void* value, std::size_t length)
{
    putLe16(out, code);
    putLe16(out, static_cast<u_int16>(length));
    const auto* bytes = static_cast<const u_int8*>(value);
    out.insert(out.end(), bytes, bytes + length);
    pad4(out);
}

// Starts a block: its type and a placeholder for the total length.
std::vector<u_int8> beginBlock(u_int32 type)
{
    std::vector<u_int8> block;
    putLe32(block, type);
    putLe32(block, 0);
    return block;
}

// Writes the total length at both ends of the block.
void endBlock(std::vector<u_int8>& block)
{
    const auto total = static_cast<u_int32>(block.size() + 4);
    for (int i = 0; i < 4; ++i)
        block[4 + i] = static_cast<u_int8>(total >> (8 * i));
    putLe32(block, total);
}

void storeLe32(u_int8* out, u_int32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<u_int8>(value >> (8 * i));
}

void storeBe16(u_int8* out, u_int16 value)
{
    out[0] = static_cast<u_int8>(value >> 8);
    out[1] = static_cast<u_int8>(value);
}

void storeBe32(u_int8* out, u_int32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<u_int8>(value >> (24 - 8 * i));
}

// The ones' complement sum of the bytes taken as 16-bit big-endian words
// (the last byte padded with a zero), not yet folded. The sum does not care
// about the order of the words, nor, but for one byte swap at the end, about
// the order of the bytes in them: it is taken four bytes at a time in the
// machine's own order, which a flood of data passes through quickly.
std::uint64_t sumWords(const u_int8* bytes, std::size_t length)
{
    std::uint64_t sum = 0, other = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        u_int32 words[2];
        std::memcpy(words, bytes + i, sizeof words);
        sum += words[0];
        other += words[1];
    }
    sum += other;
    for (; i + 4 <= length; i += 4) {
        u_int32 word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += word;
    }
    if (i + 2 <= length) {
        u_int16 word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += word;
        i += 2;
    }
    if (i < length) {
        const u_int8 pair[2] = {bytes[i], 0};
        u_int16 word;
        std::memcpy(&word, pair, sizeof word);
        sum += word;
    }
    return sum;
}

// Folds a sum of sumWords() to the 16-bit checksum, in the wire's order.
u_int16 foldChecksum(std::uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    auto folded = static_cast<u_int16>(sum);
    if constexpr (std::endian::native == std::endian::little)
        folded = static_cast<u_int16>(folded << 8 | folded >> 8);
    return static_cast<u_int16>(~folded);
}

// The sum of a big-endian 16-bit value as sumWords() would take it.
std::uint64_t wordSum(u_int16 value)
{
    u_int8 pair[2];
    storeBe16(pair, value);
    return sumWords(pair, 2);
}

// The header of an IPv4 packet of `packetLength` bytes carrying TCP from
// the loopback address to itself.
void writeIpHeader(u_int8* ip, std::size_t packetLength, u_int16 identification)
{
    ip[0] = 0x45; // IPv4, five header words
    ip[1] = 0;
    storeBe16(ip + 2, static_cast<u_int16>(packetLength));
    storeBe16(ip + 4, identification);
    storeBe16(ip + 6, 0x4000); // don't fragment
    ip[8] = 64;                // time to live
    ip[9] = 6;                 // TCP
    storeBe16(ip + 10, 0);     // header checksum, filled in below
    storeBe32(ip + 12, Loopback);
    storeBe32(ip + 16, Loopback);
    storeBe16(ip + 10, foldChecksum(sumWords(ip, IpHeaderLength)));
}

struct TcpHeader {
    u_int16 port;
    u_int16 peerPort;
    u_int32 sequence;
    u_int32 acknowledged;
    u_int8 flags;
};

// A TCP segment between loopback addresses: the header, the payload and
// the checksum.
void writeTcpSegment(u_int8* tcp, const TcpHeader& header, const u_int8* payload,
                     std::size_t length)
{
    storeBe16(tcp, header.port);
    storeBe16(tcp + 2, header.peerPort);
    storeBe32(tcp + 4, header.sequence);
    storeBe32(tcp + 8, header.acknowledged);
    tcp[12] = static_cast<u_int8>((TcpHeaderLength / 4) << 4);
    tcp[13] = header.flags;
    storeBe16(tcp + 14, 65535); // window
    storeBe16(tcp + 16, 0);     // checksum, filled in below
    storeBe16(tcp + 18, 0);     // urgent pointer
    if (length > 0) std::memcpy(tcp + TcpHeaderLength, payload, length);

    // The TCP checksum covers a pseudo header of addresses, protocol and
    // segment length, then the segment itself (the header is 20 bytes, so
    // the payload's words line up with the header's).
    const auto segmentLength = static_cast<u_int32>(TcpHeaderLength + length);
    std::uint64_t sum = 2 * (wordSum(static_cast<u_int16>(Loopback >> 16)) +
                             wordSum(static_cast<u_int16>(Loopback & 0xFFFF)));
    sum += wordSum(6) + wordSum(static_cast<u_int16>(segmentLength >> 16)) +
           wordSum(static_cast<u_int16>(segmentLength));
    sum += sumWords(tcp, TcpHeaderLength) + sumWords(tcp + TcpHeaderLength, length);
    storeBe16(tcp + 16, foldChecksum(sum));
}

} // namespace

LinkCapture::LinkCapture(int fd, std::string application) : fd_(fd)
{
    auto section = beginBlock(SectionHeaderBlock);
    putLe32(section, 0x1A2B3C4D); // byte-order magic
    putLe16(section, 1);          // version 1.0
    putLe16(section, 0);
    putLe32(section, 0xFFFFFFFF); // section length not given
    putLe32(section, 0xFFFFFFFF);
    putOption(section, 4, application.data(), application.size()); // shb_userappl
    putOption(section, 0, nullptr, 0);
    endBlock(section);
    appendBlock(section);

    auto interface = beginBlock(InterfaceDescriptionBlock);
    putLe16(interface, LinkTypeRawIp);
    putLe16(interface, 0);
    putLe32(interface, 0); // no snapshot limit
    const std::string name = "zop-link";
    putOption(interface, 2, name.data(), name.size()); // if_name
    const u_int8 microseconds = 6;
    putOption(interface, 9, &microseconds, 1); // if_tsresol
    putOption(interface, 0, nullptr, 0);
    endBlock(interface);
    appendBlock(interface);
    // A capture that is opened reads as one from the start.
    flush();
}

LinkCapture::~LinkCapture()
{
    finish(lastTimeUs_);
}

void LinkCapture::received(const u_int8* bytes, std::size_t length, std::uint64_t timeUs)
{
    data(true, bytes, length, timeUs);
}

void LinkCapture::sent(const u_int8* bytes, std::size_t length, std::uint64_t timeUs)
{
    data(false, bytes, length, timeUs);
}

void LinkCapture::endSession(std::uint64_t timeUs)
{
    if (!open_) return;
    closeConnection(timeUs);
    // A session's end is rare and worth keeping at once.
    flush();
}

void LinkCapture::finish(std::uint64_t timeUs)
{
    if (finished_) return;
    endSession(timeUs);
    flush();
    finished_ = true;
}

void LinkCapture::data(bool fromHost, const u_int8* bytes, std::size_t length, std::uint64_t timeUs)
{
    if (finished_ || !ok_ || length == 0) return;
    if (!open_) openConnection(timeUs);
    for (std::size_t offset = 0; offset < length; offset += MaxSegmentPayload) {
        const std::size_t piece = std::min(MaxSegmentPayload, length - offset);
        segment(fromHost, TcpPush | TcpAck, bytes + offset, piece, timeUs);
    }
}

void LinkCapture::openConnection(std::uint64_t timeUs)
{
    host_.port = nextHostPort_;
    panel_.port = PanelPort;
    // Fixed initial sequence numbers, different for every connection, keep
    // captures of the same session byte for byte the same.
    host_.nextSequence = static_cast<u_int32>(host_.port) << 16;
    panel_.nextSequence = 0x80000000u ^ (static_cast<u_int32>(host_.port) << 8);
    nextHostPort_ =
        nextHostPort_ == 65535 ? FirstHostPort : static_cast<u_int16>(nextHostPort_ + 1);
    open_ = true;
    segment(true, TcpSyn, nullptr, 0, timeUs);
    segment(false, TcpSyn | TcpAck, nullptr, 0, timeUs);
    segment(true, TcpAck, nullptr, 0, timeUs);
}

void LinkCapture::closeConnection(std::uint64_t timeUs)
{
    segment(true, TcpFin | TcpAck, nullptr, 0, timeUs);
    segment(false, TcpFin | TcpAck, nullptr, 0, timeUs);
    segment(true, TcpAck, nullptr, 0, timeUs);
    open_ = false;
}

void LinkCapture::segment(bool fromHost, u_int8 flags, const u_int8* payload, std::size_t length,
                          std::uint64_t timeUs)
{
    if (timeUs < lastTimeUs_)
        timeUs = lastTimeUs_; // a clock that stepped back must not reorder the stream
    lastTimeUs_ = timeUs;

    Side& self = fromHost ? host_ : panel_;
    const Side& peer = fromHost ? panel_ : host_;
    // The peer's sequence number has been acknowledged when the flags say so;
    // a SYN or FIN consumes one sequence number of its own.
    const u_int32 acknowledged = (flags & TcpAck) ? peer.nextSequence : 0;

    // The enhanced packet block is built in place at the end of the buffer:
    // its header, the IPv4 packet (IP header, TCP header, payload) padded to
    // four bytes, and the block's length once more.
    constexpr std::size_t BlockHeaderLength = 28;
    const std::size_t packetLength = IpHeaderLength + TcpHeaderLength + length;
    const std::size_t paddedLength = (packetLength + 3) & ~std::size_t{3};
    const std::size_t blockLength = BlockHeaderLength + paddedLength + 4;
    if (pending_ == 0) oldestPendingUs_ = timeUs;
    u_int8* block = extendBuffer(blockLength);
    storeLe32(block, EnhancedPacketBlock);
    storeLe32(block + 4, static_cast<u_int32>(blockLength));
    storeLe32(block + 8, 0); // interface
    storeLe32(block + 12, static_cast<u_int32>(timeUs >> 32));
    storeLe32(block + 16, static_cast<u_int32>(timeUs));
    storeLe32(block + 20, static_cast<u_int32>(packetLength));
    storeLe32(block + 24, static_cast<u_int32>(packetLength));

    u_int8* ip = block + BlockHeaderLength;
    writeIpHeader(ip, packetLength, ipIdentification_++);
    writeTcpSegment(ip + IpHeaderLength,
                    {self.port, peer.port, self.nextSequence, acknowledged, flags}, payload,
                    length);
    std::memset(ip + packetLength, 0, paddedLength - packetLength);

    storeLe32(block + blockLength - 4, static_cast<u_int32>(blockLength));

    self.nextSequence += static_cast<u_int32>(length);
    if (flags & (TcpSyn | TcpFin)) self.nextSequence += 1;
    ++segments_;
    flushWhenDue(timeUs);
}

u_int8* LinkCapture::extendBuffer(std::size_t length)
{
    if (pending_ + length > capacity_) {
        // Enough for a full buffer and the block that fills it: the buffer
        // grows only for a block larger than that.
        const std::size_t capacity =
            std::max(pending_ + length, flushBytes + 2 * MaxSegmentPayload);
        auto larger = std::make_unique_for_overwrite<u_int8[]>(capacity);
        if (pending_ > 0) std::memcpy(larger.get(), buffer_.get(), pending_);
        buffer_ = std::move(larger);
        capacity_ = capacity;
    }
    u_int8* room = buffer_.get() + pending_;
    pending_ += length;
    return room;
}

void LinkCapture::appendBlock(const std::vector<u_int8>& block)
{
    std::memcpy(extendBuffer(block.size()), block.data(), block.size());
}

void LinkCapture::flushWhenDue(std::uint64_t timeUs)
{
    if (pending_ >= flushBytes || timeUs - oldestPendingUs_ >= flushDelayUs) flush();
}

void LinkCapture::flush()
{
    if (pending_ == 0) return;
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    std::size_t done = 0;
    while (ok_ && done < pending_) {
        const ssize_t written = ::write(fd_, buffer_.get() + done, pending_ - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok_ = false;
            error_ = std::string("capture write failed: ") +
                     (written < 0 ? std::strerror(errno) : "nothing written");
            if (start >= 0) cutAfterWholeBlocks(start, done);
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    pending_ = 0;
}

// A write cut short (a full disk) ends the file at the last whole block, so
// that readers take the capture up to the cut without a damaged end.
void LinkCapture::cutAfterWholeBlocks(long long start, std::size_t written)
{
    std::size_t whole = 0;
    while (whole + 8 <= pending_) {
        const u_int8* field = buffer_.get() + whole + 4; // the block's total length
        const std::size_t length =
            field[0] | field[1] << 8 | field[2] << 16 | static_cast<std::size_t>(field[3]) << 24;
        if (length == 0 || whole + length > written) break;
        whole += length;
    }
    [[maybe_unused]] const int ignored = ::ftruncate(fd_, start + static_cast<off_t>(whole));
}

void LinkCaptureObserver::packageReceived(const u_int8* package, int length)
{
    if (length > 0) capture_.received(package, static_cast<std::size_t>(length), clockUs_());
}

void LinkCaptureObserver::packageSent(const u_int8* package, int length)
{
    if (length > 0) capture_.sent(package, static_cast<std::size_t>(length), clockUs_());
}

void LinkCaptureObserver::bytesDropped(const u_int8* bytes, int length)
{
    if (length > 0) capture_.received(bytes, static_cast<std::size_t>(length), clockUs_());
}
