// One whole package as it travels on the wire: start byte, length, id, type,
// payload.
#pragma once

#include <vector>

#include "SystemTypes.h"

namespace zop::host {

using Package = std::vector<u_int8>;

// Offsets of the frame fields every package starts with.
constexpr int PackageLengthOffset = 1;
constexpr int PackageTypeOffset = 3;
constexpr int PackageHeaderSize = 4;
constexpr int MaxPackageSize = 255;

} // namespace zop::host
