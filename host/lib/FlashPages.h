// Splitting a write into page programs: each stays inside one 256-byte flash
// page (the panel would wrap past the page's end) and fits in one package.
#pragma once

#include <vector>

#include "SystemTypes.h"

namespace zop::host {

struct FlashWrite {
    u_int32 address; // flash address of the first byte
    u_int32 offset;  // index of the first byte in the data being written
    u_int32 length;
};

std::vector<FlashWrite> splitIntoPagePrograms(u_int32 address, u_int32 length);

} // namespace zop::host
