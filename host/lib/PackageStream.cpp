#include "PackageStream.h"

#include "ZOPHeaders.h"

namespace zop::host {

void PackageStream::append(std::span<const u_int8> bytes)
{
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Package> PackageStream::next()
{
    skipToPackageStart();
    if (buffer_.size() < PackageHeaderSize) return std::nullopt;
    const std::size_t length = buffer_[PackageLengthOffset];
    if (buffer_.size() < length) return std::nullopt;
    Package package(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    return package;
}

void PackageStream::clear()
{
    buffer_.clear();
}

// The panel always sends the start byte and a length of at least a header;
// anything else is line noise (say, from a serial port opened mid-package),
// so drop bytes until something that can start a package is at the front.
void PackageStream::skipToPackageStart()
{
    std::size_t drop = 0;
    while (drop < buffer_.size()) {
        const bool startByte = buffer_[drop] == ZOPStartByte;
        const bool lengthUnknown = drop + 1 >= buffer_.size();
        if (startByte && (lengthUnknown || buffer_[drop + 1] >= PackageHeaderSize)) break;
        ++drop;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    skipped_ += drop;
}

} // namespace zop::host
