// The read cursor over a received package, handed to whoever handles it.
#pragma once

#include <algorithm>

#include "SystemTypes.h"

// Starts on the package's type byte and reads its fields front to back. It
// reads on over what the receive buffer holds: a handler that trusts a count
// field further than the package goes gets the bytes received after it, and
// past the received bytes every read gives 0, never stale contents or memory
// outside the buffer.
class PackageReader {
public:
    PackageReader(const u_int8* received, int count, int position)
        : received(received), count(count), position(position)
    {
    }

    // The next byte, or 0 past the received bytes.
    u_int8 next()
    {
        if (position >= count) return 0;
        return received[position++];
    }

    // The next `wanted` bytes into `destination`, as that many next() would
    // give them, in one copy.
    void read(u_int8* destination, int wanted)
    {
        const int available = std::clamp(count - position, 0, wanted);
        std::copy_n(received + position, available, destination);
        std::fill_n(destination + available, wanted - available, u_int8{0});
        position += available;
    }

private:
    const u_int8* received;
    int count;
    int position;
};
