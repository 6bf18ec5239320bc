// STUB: replaced by the real implementation.
#include "hal/FlashDriver.h"
FlashDriver::FlashDriver(TransportLayer& transport, Keyboard& keyboard, std::filesystem::path file)
    : transport(transport), keyboard(keyboard), flashFile(std::move(file)) {}
void FlashDriver::initializeFlash() {}
bool FlashDriver::closeFlash() { return true; }
void FlashDriver::handleFlashPackage() {}
