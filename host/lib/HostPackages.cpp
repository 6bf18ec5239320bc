#include "HostPackages.h"

#include <stdexcept>

namespace zop::host {

namespace {

constexpr u_int32 Max24Bit = 0xFFFFFF;

// Starts a package whose length byte is the final size: header plus `payload`.
Package startPackage(PackageTypes type, std::size_t payloadSize)
{
    Package package{ZOPStartByte, static_cast<u_int8>(PackageHeaderSize + payloadSize), 0,
                    static_cast<u_int8>(type)};
    package.reserve(PackageHeaderSize + payloadSize);
    return package;
}

void append24Bit(Package& package, u_int32 value)
{
    if (value > Max24Bit) throw std::invalid_argument("value does not fit in 24 bits");
    package.push_back(static_cast<u_int8>(value >> 16));
    package.push_back(static_cast<u_int8>(value >> 8));
    package.push_back(static_cast<u_int8>(value));
}

Package pixelPackage(u_int8 subType, u_int8 column, u_int8 bank, std::span<const u_int8> data)
{
    if (data.size() > MaxPixelDataBytes) throw std::invalid_argument("too many pixel bytes");
    Package package = startPackage(DisplayPackageType, 4 + data.size());
    const auto pixelCount = static_cast<u_int8>(2 * data.size());
    package.insert(package.end(), {subType, column, bank, pixelCount});
    package.insert(package.end(), data.begin(), data.end());
    return package;
}

Package displayPackage(DisplayPackageTypes subType)
{
    Package package = startPackage(DisplayPackageType, 1);
    package.push_back(subType);
    return package;
}

Package displayPackage(DisplayPackageTypes subType, u_int8 value)
{
    Package package = startPackage(DisplayPackageType, 2);
    package.insert(package.end(), {static_cast<u_int8>(subType), value});
    return package;
}

Package flashPackage(FlashPackageTypes command, std::size_t fieldsSize)
{
    Package package = startPackage(FlashPackageType, 1 + fieldsSize);
    package.push_back(command);
    return package;
}

// Read data and CRC: a one-byte length, then the address.
Package flashRangePackage(FlashPackageTypes command, u_int32 address, u_int8 length)
{
    Package package = flashPackage(command, 4);
    package.push_back(length);
    append24Bit(package, address);
    return package;
}

} // namespace

Package makeLEDPackage(LEDIDTypes led, bool on)
{
    Package package = startPackage(LEDPackageType, 2);
    package.insert(package.end(),
                   {static_cast<u_int8>(led), static_cast<u_int8>(on ? LEDOn : LEDOff)});
    return package;
}

Package makeAcknowledgePackage()
{
    return startPackage(AcknowledgePackageType, 0);
}

Package makeBWPixelQuartetPackage(u_int8 column, u_int8 bank, std::span<const u_int8> data)
{
    return pixelPackage(BWPixelQuartetPackageType, column, bank, data);
}

Package makeColorPixelOctetPackage(u_int8 column, u_int8 bank, std::span<const u_int8> data)
{
    return pixelPackage(ColorPixelOctetPackageType, column, bank, data);
}

Package makeClearPackage()
{
    return displayPackage(ClearPackageType);
}

Package makeContrastPackage(u_int8 contrast)
{
    return displayPackage(ContrastPackageType, contrast);
}

Package makePowerUpResponsePackage(bool showAnimation)
{
    return displayPackage(PowerUpResponsePackageType, showAnimation ? 1 : 0);
}

Package makeFlashReadStatusPackage()
{
    return flashPackage(FlashReadStatusPackageType, 0);
}

Package makeFlashReadSignaturePackage()
{
    return flashPackage(FlashReadSignaturePackageType, 0);
}

Package makeFlashBulkErasePackage()
{
    return flashPackage(FlashBulkErasePackageType, 0);
}

Package makeFlashSectorErasePackage(u_int32 address)
{
    Package package = flashPackage(FlashSectorErasePackageType, 3);
    append24Bit(package, address);
    return package;
}

Package makeFlashPageProgramPackage(u_int32 address, std::span<const u_int8> data)
{
    if (data.size() > MaxPageProgramDataBytes)
        throw std::invalid_argument("too many bytes to program");
    // The panel wraps a write that runs past its page back to the page's start.
    if (address % FlashPageSize + data.size() > FlashPageSize)
        throw std::invalid_argument("page program leaves its page");
    Package package = flashPackage(FlashPageProgramPackageType, 4 + data.size());
    package.push_back(static_cast<u_int8>(3 + data.size()));
    append24Bit(package, address);
    package.insert(package.end(), data.begin(), data.end());
    return package;
}

Package makeFlashReadDataPackage(u_int32 address, u_int8 length)
{
    if (length > MaxReadDataBytes) throw std::invalid_argument("reply would not fit in a package");
    return flashRangePackage(FlashReadDataPackageType, address, length);
}

Package makeFlashCRCPackage(u_int32 address, u_int8 length)
{
    return flashRangePackage(FlashCalculateCRCPackageType, address, length);
}

Package makeFlashCRCExtPackage(u_int32 address, u_int32 length)
{
    Package package = flashPackage(FlashCalculateCRCExtPackageType, 6);
    append24Bit(package, length);
    append24Bit(package, address);
    return package;
}

} // namespace zop::host
