#include "devices/FlashDriver.h"

#include <algorithm>
#include <span>

#include "WireFormat.h"
#include "devices/FlashEvents.h"
#include "wire/crc.h"

namespace {
constexpr int pageSize = 256;
constexpr int bulkEraseBusyReads = 4;
constexpr int sectorEraseBusyReads = 1;
constexpr int crcLength = wire::crcReplyLength - wire::headerLength;

} // namespace

FlashDriver::FlashDriver(PackageSender& replies, FlashEvents& events, std::filesystem::path file)
    : replies(replies), events(events), flashFile(std::move(file))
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

void FlashDriver::handleFlashPackage(PackageReader& package)
{
    switch (package.next()) {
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
        handlePageProgram(package);
        break;
    case FlashSectorErasePackageType:
        handleSectorErase(package);
        break;
    case FlashReadDataPackageType:
        handleReadData(package);
        break;
    case FlashCalculateCRCPackageType:
        handleCalculateCRC(package);
        break;
    case FlashCalculateCRCExtPackageType:
        handleCalculateCRCExt(package);
        break;
    default:
        break; // unknown commands get no reply
    }
}

// Addresses and long lengths travel as 24 bits, most significant byte first.
u_int32 FlashDriver::read24Bits(PackageReader& package)
{
    u_int32 address = package.next();
    address = (address << 8) | package.next();
    return (address << 8) | package.next();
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
    replies.send(reply, static_cast<u_int8>(length));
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
// The count stops at zero: a host that polls the status for hours would
// otherwise wind it past the smallest int and see a flash busy for ever.
void FlashDriver::handleReadStatus()
{
    const u_int8 busy = busyStatusReads > 0 ? 1 : 0;
    if (busyStatusReads > 0) --busyStatusReads;
    sendReply(&busy, 1);
}

void FlashDriver::handleReadSignature()
{
    sendReply(&wire::flashSignature, 1);
}

void FlashDriver::handleBulkErase()
{
    busyStatusReads = bulkEraseBusyReads;
    flashMemory.fill(erasedByte);
}

// Programming can only clear bits, and a write never leaves its page: the
// low address byte wraps without carrying into the next page.
void FlashDriver::handlePageProgram(PackageReader& package)
{
    // The length counts the three address bytes and the data.
    const int dataBytes = package.next() - 3;
    const u_int32 address = read24Bits(package);
    const u_int32 page = address & ~u_int32{pageSize - 1};
    u_int8 offset = static_cast<u_int8>(address);
    for (int i = 0; i < dataBytes; ++i)
        flashMemory[(page | offset++) & addressMask] &= package.next();
    events.transferDone();
}

void FlashDriver::handleSectorErase(PackageReader& package)
{
    busyStatusReads = sectorEraseBusyReads;
    const u_int32 sectorStart = (read24Bits(package) & addressMask) / sectorSize * sectorSize;
    std::fill_n(flashMemory.begin() + sectorStart, sectorSize, erasedByte);
}

void FlashDriver::handleReadData(PackageReader& package)
{
    // A longer read would not fit its reply into one package; it is cut to
    // the longest that does.
    const int readLength = std::min<int>(package.next(), maxReadLength);
    const u_int32 address = read24Bits(package);

    u_int8 payload[maxReadLength + crcLength];
    initializeCRC();
    for (int i = 0; i < readLength; ++i) {
        payload[i] = flashMemory[(address + i) & addressMask];
        addCRC(payload[i]);
    }
    const u_int16 crc = getCRC();
    payload[readLength] = static_cast<u_int8>(crc >> 8);
    payload[readLength + 1] = static_cast<u_int8>(crc);
    sendReply(payload, readLength + crcLength);
    events.transferDone();
}

void FlashDriver::handleCalculateCRC(PackageReader& package)
{
    const u_int32 length = package.next();
    sendCRCReply(read24Bits(package), length);
}

void FlashDriver::handleCalculateCRCExt(PackageReader& package)
{
    const u_int32 length = read24Bits(package);
    sendCRCReply(read24Bits(package), length);
}
