// Builders for every package the host sends to the panel. Each returns the
// complete package; arguments that cannot be put on the wire (too much data,
// addresses beyond 24 bits, a page program that leaves its page) throw
// std::invalid_argument, since they are programming errors of the caller.
#pragma once

#include <span>

#include "Package.h"
#include "ZOPHeaders.h"

namespace zop::host {

// Most data bytes one pixel package carries: its pixel count (two per data
// byte) must fit in one byte.
constexpr int MaxPixelDataBytes = 127;
// Most data bytes one page program carries: the package's length byte counts
// the header and fields before the data on top.
constexpr int MaxPageProgramDataBytes =
    MaxPackageSize -
    wire::fieldOf(wire::layoutOf(wire::flashSubCommands, FlashPageProgramPackageType), "data")
        .offset;
// Most bytes one read-data command asks for: the reply carries six bytes more.
constexpr int MaxReadDataBytes = wire::maxReadDataLength;
constexpr u_int32 FlashPageSize = 256;

Package makeLEDPackage(LEDIDTypes led, bool on);
Package makeAcknowledgePackage();

// One-bit pixels: each data byte holds two columns of one bank, the low nibble
// the left column, bit 0 the top row.
Package makeBWPixelQuartetPackage(u_int8 column, u_int8 bank, std::span<const u_int8> data);
// Two-bit pixels: each data byte holds one column of one bank, bits 0-1 the
// top row.
Package makeColorPixelOctetPackage(u_int8 column, u_int8 bank, std::span<const u_int8> data);
Package makeClearPackage();
Package makeContrastPackage(u_int8 contrast);
Package makePowerUpResponsePackage(bool showAnimation);

Package makeFlashReadStatusPackage();
Package makeFlashReadSignaturePackage();
Package makeFlashBulkErasePackage();
Package makeFlashSectorErasePackage(u_int32 address);
Package makeFlashPageProgramPackage(u_int32 address, std::span<const u_int8> data);
Package makeFlashReadDataPackage(u_int32 address, u_int8 length);
Package makeFlashCRCPackage(u_int32 address, u_int8 length);
Package makeFlashCRCExtPackage(u_int32 address, u_int32 length);

} // namespace zop::host
