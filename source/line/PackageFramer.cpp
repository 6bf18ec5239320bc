#include "line/PackageFramer.h"

#include <algorithm>

#include "ZOPHeaders.h"

namespace zop::line {

namespace {
constexpr std::size_t HeaderLength = 4;
}

void PackageFramer::feed(std::span<const u_int8> bytes)
{
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    feeding = true;
    clearRequested = false;
    std::size_t at = 0;
    while (at < buffer.size() && !clearRequested) {
        if (hunting) {
            // After a bad length byte whatever precedes the next start byte
            // belongs to no package.
            const auto next = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                        buffer.end(), ZOPStartByte);
            const auto skipped = static_cast<std::size_t>(next - buffer.begin()) - at;
            if (skipped > 0) out(std::span(buffer).subspan(at, skipped), false);
            at += skipped;
            if (at == buffer.size() || clearRequested) break;
            hunting = false;
        }
        if (buffer.size() - at < 2) break;
        const std::size_t length = buffer[at + 1];
        if (length < HeaderLength) {
            const auto next = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                        buffer.end(), ZOPStartByte);
            const auto dropped = static_cast<std::size_t>(next - buffer.begin()) - at;
            out(std::span(buffer).subspan(at, dropped), false);
            at += dropped;
            hunting = true;
            continue;
        }
        if (length > buffer.size() - at) break;
        out(std::span(buffer).subspan(at, length), true);
        at += length;
    }
    feeding = false;
    if (clearRequested) {
        clearRequested = false;
        buffer.clear();
        hunting = false;
        return;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

void PackageFramer::clear()
{
    if (feeding) {
        // The chunk being cut still lives in the buffer; feed() empties it
        // once the output has returned.
        clearRequested = true;
        return;
    }
    buffer.clear();
    hunting = false;
}

} // namespace zop::line
