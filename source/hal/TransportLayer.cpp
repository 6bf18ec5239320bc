// STUB: replaced by the real implementation.
#include "hal/TransportLayer.h"
TransportLayer::TransportLayer(PackageHandler& handler, Platform& platform) : handler(handler), platform(platform) {}
void TransportLayer::useSerialPort(SerialPort* port) { serialPort = port; }
void TransportLayer::useStreamConnection(StreamConnection* c) { connection = c; }
u_int8 TransportLayer::getch() { return 0; }
void TransportLayer::send(const u_int8*, u_int8) {}
int TransportLayer::receiveFromStream() { return 1; }
void TransportLayer::handleIncommingRS232Data() {}
void TransportLayer::discardPartialPackage() {}
void TransportLayer::receiveBytes(const u_int8*, std::size_t) {}
bool TransportLayer::assemblePackages() { return false; }
