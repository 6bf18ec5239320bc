// The panel's 128 KiB flash memory: the image, its file, the flash commands
// and their replies, and the emulated erase-busy state.
#pragma once

#include <array>
#include <filesystem>

#include "WireFormat.h"
#include "devices/FlashFile.h"

class TransportLayer;
class FlashEvents;

class FlashDriver {
public:
    static constexpr int flashSize = 131072;
    static constexpr u_int32 addressMask = 0x1FFFF;
    static constexpr int sectorSize = 32768;
    static constexpr u_int8 erasedByte = 0xFF;
    // The longest read whose reply (data + 6 bytes) still fits one package.
    static constexpr int maxReadLength = wire::maxReadDataLength;

    FlashDriver(TransportLayer& transport, FlashEvents& events, std::filesystem::path file);

    // Loads the image from the file, or erases it when there is no file or
    // the file cannot be loaded.
    void initializeFlash();

    // Saves the image to the file (atomically, through a temporary file), or
    // beside it when the file must be kept. False when the file was not written.
    bool closeFlash();

    // Runs the flash command under the read cursor (on its sub-command byte).
    void handleFlashPackage();

    // The current image, for reading (the start-up animation's source).
    const std::array<u_int8, flashSize>& getBits(int) const { return flashMemory; }

private:
    u_int32 read24Bits();
    void sendReply(const u_int8* payload, int payloadLength);
    void sendCRCReply(u_int32 address, u_int32 length);

    void handleReadStatus();
    void handleReadSignature();
    void handleBulkErase();
    void handlePageProgram();
    void handleSectorErase();
    void handleReadData();
    void handleCalculateCRC();
    void handleCalculateCRCExt();

    TransportLayer& transport;
    FlashEvents& events;
    FlashFile flashFile;
    std::array<u_int8, flashSize> flashMemory = {};
    int eraseCount = 0;
};
