// Watches the packages crossing the link and the send token, for the
// protocol trace and for tests of host software that wait for packages;
// WireWatch is where such observers sign on.
#pragma once

#include "SystemTypes.h"

class WireObserver {
public:
    virtual ~WireObserver() = default;

    // A complete package from the host, before it is handled.
    virtual void packageReceived(const u_int8* /*package*/, int /*length*/) {}

    // A package handed to the link.
    virtual void packageSent(const u_int8* /*package*/, int /*length*/) {}

    // Bytes dropped while looking for the next package (a length byte below
    // the header size).
    virtual void bytesDropped(const u_int8* /*bytes*/, int /*length*/) {}

    // Bytes as the link delivered them from the host, or took them for the
    // host, in the link's own chunks (captures show the real segmentation).
    virtual void bytesFromLink(const u_int8* /*bytes*/, int /*length*/) {}
    virtual void bytesToLink(const u_int8* /*bytes*/, int /*length*/) {}

    // The half-duplex send token changed hands.
    virtual void sendTokenChanged(bool /*heldByPanel*/) {}
};

class WireWatch {
public:
    // Observers of the packages and the send token (not owned).
    virtual void addObserver(WireObserver* observer) = 0;
    virtual void removeObserver(WireObserver* observer) = 0;

protected:
    ~WireWatch() = default;
};
