#include "FlashPages.h"

#include <algorithm>

#include "HostPackages.h"

namespace zop::host {

std::vector<FlashWrite> splitIntoPagePrograms(u_int32 address, u_int32 length)
{
    std::vector<FlashWrite> writes;
    for (u_int32 offset = 0; offset < length;) {
        const u_int32 at = address + offset;
        const u_int32 roomInPage = FlashPageSize - at % FlashPageSize;
        const u_int32 size =
            std::min({roomInPage, length - offset, static_cast<u_int32>(MaxPageProgramDataBytes)});
        writes.push_back({at, offset, size});
        offset += size;
    }
    return writes;
}

} // namespace zop::host
