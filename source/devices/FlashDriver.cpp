#include "devices/FlashDriver.h"

#include <algorithm>
#include <span>

#include "WireFormat.h"
#include "devices/FlashEvents.h"
#include "protocol/TransportLayer.h"
#include "wire/crc.h"

namespace {
constexpr int pageSize = 256;
constexpr int bulkEraseBusyReads = 4;
constexpr int sectorEraseBusyReads = 1;
constexpr int crcLength = wire::crcReplyLength - wire::headerLength;

} // namespace

FlashDriver::FlashDriver(TransportLayer& transport, FlashEvents& events, std::filesystem::path file)
    : transport(transport), events(events), flashFile(std::move(file))
{
}

void FlashDriver::initializeFlash()
{
    flashFile.load(flashMemory, erasedByte);
}

bool FlashDriver::closeFlash()
{
    return flashFile.save(flashMemory);
}

void FlashDriver::handleFlashPackage()
{
    switch (transport.getch()) {
    case FlashReadStatusPackageType:
        handleReadStatus();
        break;
    case FlashReadSignaturePackageType:
        handleReadSignature();
        break;
    case FlashBulkErasePackageType:
        handleBulkErase();
        break;
    case FlashPageProgramPackageType:
        handlePageProgram();
        break;
    case FlashSectorErasePackageType:
        handleSectorErase();
        break;
    case FlashReadDataPackageType:
        handleReadData();
        break;
    case FlashCalculateCRCPackageType:
        handleCalculateCRC();
        break;
    case FlashCalculateCRCExtPackageType:
        handleCalculateCRCExt();
        break;
    default:
        break; // unknown commands get no reply
    }
}

// Addresses and long lengths travel as 24 bits, most significant byte first.
u_int32 FlashDriver::read24Bits()
{
    u_int32 address = transport.getch();
    address = (address << 8) | transport.getch();
    return (address << 8) | transport.getch();
}

void FlashDriver::sendReply(const u_int8* payload, int payloadLength)
{
    u_int8 reply[wire::maximumLength];
    const int length = wire::headerLength + payloadLength;
    reply[wire::startOffset] = wire::startByte;
    reply[wire::lengthOffset] = static_cast<u_int8>(length);
    reply[wire::idOffset] = 0;
    reply[wire::typeOffset] = FlashResponsePackageType;
    std::copy_n(payload, payloadLength, reply + wire::headerLength);
    transport.send(reply, static_cast<u_int8>(length));
}

void FlashDriver::sendCRCReply(u_int32 address, u_int32 length)
{
    // The range wraps at the end of the image as often as it needs to; feed
    // it in runs that stop at the wrap so that the block CRC can be used.
    initializeCRC();
    u_int32 position = address & addressMask;
    while (length > 0) {
        const u_int32 run = std::min<u_int32>(length, flashSize - position);
        addCRC(std::span<const u_int8>(flashMemory.data() + position, run));
        length -= run;
        position = 0;
    }
    const u_int16 crc = getCRC();
    const u_int8 payload[crcLength] = {static_cast<u_int8>(crc >> 8), static_cast<u_int8>(crc)};
    sendReply(payload, crcLength);
}

// Erases complete at once; the status reads only act out their duration.
void FlashDriver::handleReadStatus()
{
    const u_int8 busy = eraseCount > 0 ? 1 : 0;
    --eraseCount;
    sendReply(&busy, 1);
}

void FlashDriver::handleReadSignature()
{
    sendReply(&wire::flashSignature, 1);
}

void FlashDriver::handleBulkErase()
{
    eraseCount = bulkEraseBusyReads;
    flashMemory.fill(erasedByte);
}

// Programming can only clear bits, and a write never leaves its page: the
// low address byte wraps without carrying into the next page.
void FlashDriver::handlePageProgram()
{
    const int len = transport.getch();
    const u_int32 address = read24Bits();
    const u_int32 page = address & ~u_int32{pageSize - 1};
    u_int8 offset = static_cast<u_int8>(address);
    for (int i = 0; i < len - 3; ++i)
        flashMemory[(page | offset++) & addressMask] &= transport.getch();
    events.transferDone();
}

void FlashDriver::handleSectorErase()
{
    eraseCount = sectorEraseBusyReads;
    const u_int32 sectorStart = (read24Bits() & addressMask) / sectorSize * sectorSize;
    std::fill_n(flashMemory.begin() + sectorStart, sectorSize, erasedByte);
}

void FlashDriver::handleReadData()
{
    // A longer read would not fit its reply into one package; it is cut to
    // the longest that does.
    const int len = std::min<int>(transport.getch(), maxReadLength);
    const u_int32 address = read24Bits();

    u_int8 payload[maxReadLength + crcLength];
    initializeCRC();
    for (int i = 0; i < len; ++i) {
        payload[i] = flashMemory[(address + i) & addressMask];
        addCRC(payload[i]);
    }
    const u_int16 crc = getCRC();
    payload[len] = static_cast<u_int8>(crc >> 8);
    payload[len + 1] = static_cast<u_int8>(crc);
    sendReply(payload, len + crcLength);
    events.transferDone();
}

void FlashDriver::handleCalculateCRC()
{
    const u_int32 length = transport.getch();
    sendCRCReply(read24Bits(), length);
}

void FlashDriver::handleCalculateCRCExt()
{
    const u_int32 length = read24Bits();
    sendCRCReply(read24Bits(), length);
}
