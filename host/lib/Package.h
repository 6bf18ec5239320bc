// One whole package as it travels on the wire: start byte, length, id, type,
// payload.
#pragma once

#include <vector>

#include "WireFormat.h"

namespace zop::host {

using Package = std::vector<u_int8>;

// Offsets of the frame fields every package starts with.
constexpr int PackageLengthOffset = wire::lengthOffset;
constexpr int PackageTypeOffset = wire::typeOffset;
constexpr int PackageHeaderSize = wire::headerLength;
constexpr int MaxPackageSize = wire::maximumLength;

} // namespace zop::host
