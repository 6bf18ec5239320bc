// STUB: replaced by the real implementation.
#include "communication/ZOPProtocol.h"
ZOPProtocol::ZOPProtocol(TransportLayer& transport, LEDs& leds, LCD& lcd, FlashDriver& flash, ProgramEnd& programEnd)
    : transport(transport), leds(leds), lcd(lcd), flash(flash), programEnd(programEnd) {}
bool ZOPProtocol::handlePackage() { return true; }
bool ZOPProtocol::sendPowerUpPackage(u_int8, u_int8, KeyboardBitTypes) { return false; }
bool ZOPProtocol::sendKeyboardPackage(u_int8, KeyboardBitTypes) { return false; }
bool ZOPProtocol::sendWatchDogPackage(u_int8) { return false; }
bool ZOPProtocol::handleLEDPackage() { return true; }
bool ZOPProtocol::handleAcknowledgePackage() { return true; }
