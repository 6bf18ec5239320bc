#include "reports/LinkCapture.h"

#include <algorithm>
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

void putBe16(std::vector<u_int8>& out, u_int16 value)
{
    out.push_back(static_cast<u_int8>(value >> 8));
    out.push_back(static_cast<u_int8>(value));
}

void putBe32(std::vector<u_int8>& out, u_int32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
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

// The ones' complement sum of 16-bit big-endian words, not yet folded.
u_int32 sumWords(const u_int8* bytes, std::size_t length, u_int32 sum = 0)
{
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<u_int32>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2 != 0) sum += static_cast<u_int32>(bytes[length - 1] << 8);
    return sum;
}

u_int16 foldChecksum(u_int32 sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<u_int16>(~sum);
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
    writeBlock(section);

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
    writeBlock(interface);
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
    if (open_) closeConnection(timeUs);
}

void LinkCapture::finish(std::uint64_t timeUs)
{
    if (finished_) return;
    endSession(timeUs);
    finished_ = true;
}

void LinkCapture::data(bool fromHost, const u_int8* bytes, std::size_t length, std::uint64_t timeUs)
{
    if (finished_ || length == 0) return;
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

    auto& packet = packet_;
    packet.clear();
    const auto totalLength = static_cast<u_int16>(IpHeaderLength + TcpHeaderLength + length);
    packet.push_back(0x45); // IPv4, five header words
    packet.push_back(0);
    putBe16(packet, totalLength);
    putBe16(packet, ipIdentification_++);
    putBe16(packet, 0x4000); // don't fragment
    packet.push_back(64);    // time to live
    packet.push_back(6);     // TCP
    putBe16(packet, 0);      // header checksum, filled in below
    putBe32(packet, Loopback);
    putBe32(packet, Loopback);
    const u_int16 ipChecksum = foldChecksum(sumWords(packet.data(), IpHeaderLength));
    packet[10] = static_cast<u_int8>(ipChecksum >> 8);
    packet[11] = static_cast<u_int8>(ipChecksum);

    putBe16(packet, self.port);
    putBe16(packet, peer.port);
    putBe32(packet, self.nextSequence);
    putBe32(packet, acknowledged);
    packet.push_back(static_cast<u_int8>((TcpHeaderLength / 4) << 4));
    packet.push_back(flags);
    putBe16(packet, 65535); // window
    putBe16(packet, 0);     // checksum, filled in below
    putBe16(packet, 0);     // urgent pointer
    if (length > 0) packet.insert(packet.end(), payload, payload + length);

    // The TCP checksum covers a pseudo header of addresses, protocol and
    // segment length, then the segment itself.
    const auto segmentLength = static_cast<u_int32>(TcpHeaderLength + length);
    u_int32 sum = (Loopback >> 16) + (Loopback & 0xFFFF);
    sum *= 2;
    sum += 6 + segmentLength;
    sum = sumWords(packet.data() + IpHeaderLength, segmentLength, sum);
    const u_int16 tcpChecksum = foldChecksum(sum);
    packet[IpHeaderLength + 16] = static_cast<u_int8>(tcpChecksum >> 8);
    packet[IpHeaderLength + 17] = static_cast<u_int8>(tcpChecksum);

    self.nextSequence += static_cast<u_int32>(length);
    if (flags & (TcpSyn | TcpFin)) self.nextSequence += 1;

    auto block = beginBlock(EnhancedPacketBlock);
    putLe32(block, 0); // interface
    putLe32(block, static_cast<u_int32>(timeUs >> 32));
    putLe32(block, static_cast<u_int32>(timeUs));
    putLe32(block, static_cast<u_int32>(packet.size()));
    putLe32(block, static_cast<u_int32>(packet.size()));
    block.insert(block.end(), packet.begin(), packet.end());
    pad4(block);
    endBlock(block);
    writeBlock(block);
    ++segments_;
}

void LinkCapture::writeBlock(const std::vector<u_int8>& block)
{
    if (!ok_) return;
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t written = ::write(fd_, block.data() + done, block.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok_ = false;
            error_ = std::string("capture write failed: ") +
                     (written < 0 ? std::strerror(errno) : "nothing written");
            return;
        }
        done += static_cast<std::size_t>(written);
    }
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
