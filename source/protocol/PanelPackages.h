// What the protocol hands the panel's devices, and what they reply through.
// The protocol defines these; the devices implement them and the application
// wires them, so that the protocol knows no device.
#pragma once

#include "SystemTypes.h"
#include "ZOPHeaders.h"
#include "protocol/PackageReader.h"

// Display packages: the reader stands on the package's sub-type byte.
class DisplayPackages {
public:
    virtual void handleDisplayPackage(PackageReader& package) = 0;

protected:
    ~DisplayPackages() = default;
};

// LED packages, read already: which LED, and whether it is to be lit.
class LedPackages {
public:
    virtual void setLEDStatus(LEDIDTypes ledId, bool on) = 0;

protected:
    ~LedPackages() = default;
};

// Flash packages: the reader stands on the flash command byte.
class FlashPackages {
public:
    virtual void handleFlashPackage(PackageReader& package) = 0;

protected:
    ~FlashPackages() = default;
};

// The send path for a device's replies: one whole package at a time.
class PackageSender {
public:
    virtual void send(const u_int8* data, u_int8 length) = 0;

protected:
    ~PackageSender() = default;
};
