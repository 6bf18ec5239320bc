// The panel's 128 KiB flash memory: the image, its file, the flash commands
// and their replies, and the emulated erase-busy state.
#pragma once

#include <array>
#include <filesystem>

#include "WireFormat.h"
#include "devices/FlashFile.h"
#include "protocol/PanelPackages.h"

class FlashEvents;

class FlashDriver : public FlashPackages {
public:
    static constexpr int flashSize = 131072;
    static constexpr u_int32 addressMask = 0x1FFFF;
    static constexpr int sectorSize = 32768;
    static constexpr u_int8 erasedByte = 0xFF;
    // The longest read whose reply (data + 6 bytes) still fits one package.
    static constexpr int maxReadLength = wire::maxReadDataLength;

    // Replies go out through `replies`.
    FlashDriver(PackageSender& replies, FlashEvents& events, std::filesystem::path file);

    // Loads the image from the file, or erases it when there is no file or
    // the file cannot be loaded.
    void initializeFlash();

    // Saves the image to the file (atomically, through a temporary file), or
    // beside it when the file must be kept. False when the file was not written.
    bool closeFlash();

    // Runs the flash command the reader stands on (its sub-command byte).
    void handleFlashPackage(PackageReader& package) override;

    // The current image, for reading (the start-up animation's source).
    const std::array<u_int8, flashSize>& getBits(int) const { return flashMemory; }

private:
    static u_int32 read24Bits(PackageReader& package);
    void sendReply(const u_int8* payload, int payloadLength);
    void sendCRCReply(u_int32 address, u_int32 length);

    void handleReadStatus();
    void handleReadSignature();
    void handleBulkErase();
    void handlePageProgram(PackageReader& package);
    void handleSectorErase(PackageReader& package);
    void handleReadData(PackageReader& package);
    void handleCalculateCRC(PackageReader& package);
    void handleCalculateCRCExt(PackageReader& package);

    PackageSender& replies;
    FlashEvents& events;
    FlashFile flashFile;
    std::array<u_int8, flashSize> flashMemory = {};
    // Status reads that still report the last erase as busy.
    int busyStatusReads = 0;

    friend class SimulatorProbe;
};
