#include "FakePanel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ReferenceCrc.h"

using namespace zop::host;

namespace {

constexpr u_int32 AddressMask = FakePanel::FlashSize - 1;
constexpr u_int32 SectorSize = 32768;

u_int32 address24(std::span<const u_int8> bytes)
{
    return (bytes[0] << 16 | bytes[1] << 8 | bytes[2]) & AddressMask;
}

} // namespace

FakePanel::FakePanel(bool holdsTurn) : holdsTurn_(holdsTurn)
{
    flash.fill(0xFF);
}

Package FakePanel::powerUp()
{
    holdsTurn_ = false;
    return {0xE7, 11, 0, 0, 2, 0, 0, 0, 0, 1, 7};
}

Package FakePanel::keyboard(u_int32 keys)
{
    return {0xE7, 8, 0, 1, static_cast<u_int8>(keys), static_cast<u_int8>(keys >> 8), 0, 0};
}

std::vector<u_int8> FakePanel::nextTick()
{
    std::vector<u_int8> bytes;
    bytes.swap(outgoing_);
    if (holdsTurn_) {
        bytes.insert(bytes.end(), {0xE7, 4, 0, 2});
        holdsTurn_ = false;
    }
    return bytes;
}

void FakePanel::receive(std::span<const u_int8> bytes)
{
    stream_.append(bytes);
    while (auto package = stream_.next())
        handle(*package);
}

void FakePanel::handle(const Package& package)
{
    if (holdsTurn_) ++outOfTurn;
    const auto fields = std::span(package).subspan(4);
    switch (package[3]) {
    case LEDPackageType:
        leds.at(fields[0]) = fields[1] != 0;
        break;
    case DisplayPackageType:
        handleDisplay(fields);
        break;
    case AcknowledgePackageType:
        holdsTurn_ = true;
        break;
    case FlashPackageType:
        holdsTurn_ = true;
        handleFlash(fields);
        break;
    default:
        ADD_FAILURE() << "package type " << int(package[3]);
    }
}

void FakePanel::handleDisplay(std::span<const u_int8> fields)
{
    switch (fields[0]) {
    case BWPixelQuartetPackageType:
    case ColorPixelOctetPackageType:
        drawPixels(fields[0] == BWPixelQuartetPackageType, fields[1], fields[2],
                   fields.subspan(4, fields[3] / 2));
        break;
    case ClearPackageType:
        lcd.fill(0);
        break;
    case ContrastPackageType:
        contrast = fields[1];
        break;
    case PowerUpResponsePackageType:
        ++powerUpResponses;
        showAnimation = fields[1] != 0;
        break;
    default:
        ADD_FAILURE() << "display sub-type " << int(fields[0]);
    }
}

void FakePanel::drawPixels(bool oneBit, int column, int bank, std::span<const u_int8> data)
{
    for (u_int8 byte : data) {
        if (oneBit) {
            for (int bit = 0; bit < 8; ++bit)
                lcd.set(column + bit / 4, bank * 4 + bit % 4, (byte >> bit & 1) ? 3 : 0);
            column += 2;
        } else {
            for (int row = 0; row < 4; ++row)
                lcd.set(column, bank * 4 + row, byte >> (2 * row) & 3);
            column += 1;
        }
    }
}

void FakePanel::handleFlash(std::span<const u_int8> fields)
{
    switch (fields[0]) {
    case FlashReadStatusPackageType:
        reply({static_cast<u_int8>(eraseCount_-- > 0 ? 1 : 0)});
        break;
    case FlashSectorErasePackageType:
        std::fill_n(flash.begin() + address24(fields.subspan(1)) / SectorSize * SectorSize,
                    SectorSize, 0xFF);
        eraseCount_ = 1;
        break;
    case FlashPageProgramPackageType: {
        ++pagePrograms;
        if (dropPagePrograms > 0) {
            --dropPagePrograms;
            break;
        }
        const u_int32 address = address24(fields.subspan(2));
        const auto data = fields.subspan(5, fields[1] - 3);
        for (std::size_t i = 0; i < data.size(); ++i)
            flash[(address & ~0xFFu) | ((address + i) & 0xFF)] &= data[i];
        break;
    }
    case FlashReadDataPackageType: {
        const u_int32 address = address24(fields.subspan(2));
        std::vector<u_int8> body(flash.begin() + address, flash.begin() + address + fields[1]);
        const u_int16 crc = referenceCrc16(body);
        body.insert(body.end(), {static_cast<u_int8>(crc >> 8), static_cast<u_int8>(crc)});
        reply(body);
        break;
    }
    case FlashCalculateCRCPackageType:
    case FlashCalculateCRCExtPackageType: {
        const bool ext = fields[0] == FlashCalculateCRCExtPackageType;
        const u_int32 length = ext ? address24(fields.subspan(1)) : fields[1];
        const u_int32 address = address24(fields.subspan(ext ? 4 : 2));
        const u_int16 crc = referenceCrc16(std::span(flash).subspan(address, length));
        reply({static_cast<u_int8>(crc >> 8), static_cast<u_int8>(crc)});
        break;
    }
    default:
        ADD_FAILURE() << "flash command " << int(fields[0]);
    }
}

void FakePanel::reply(std::vector<u_int8> body)
{
    outgoing_.insert(outgoing_.end(), {0xE7, static_cast<u_int8>(4 + body.size()), 0, 7});
    outgoing_.insert(outgoing_.end(), body.begin(), body.end());
}
