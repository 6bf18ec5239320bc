// Cuts the byte stream from the panel into packages by their length bytes,
// however the reads split or merge them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "Package.h"

namespace zop::host {

class PackageStream {
public:
    void append(std::span<const u_int8> bytes);

    // The next complete package, or nullopt until more bytes arrive.
    std::optional<Package> next();

    // Drops everything buffered, for a new connection.
    void clear();

    // Bytes dropped because they could not start a package.
    std::size_t skippedBytes() const { return skipped_; }

private:
    void skipToPackageStart();

    std::vector<u_int8> buffer_;
    std::size_t skipped_ = 0;
};

} // namespace zop::host
