#include "AnimationLayout.h"

#include <algorithm>
#include <stdexcept>

namespace zop::host {

namespace animation {

std::array<u_int8, PictureSize> packPicture(const LcdImage& picture)
{
    std::array<u_int8, PictureSize> packed{};
    auto out = packed.begin();
    for (int band = 0; band < LcdBanks; ++band)
        for (int pair = 0; pair < OneBitBankBytes; ++pair)
            *out++ = picture.oneBitPair(band, pair);
    return packed;
}

std::vector<u_int8> recordsImage(std::span<const Frame> frames)
{
    if (frames.size() != FrameCount) throw std::invalid_argument("an animation has ten frames");
    std::vector<u_int8> image(RecordsEnd - FirstFrameAddress, 0xFF);
    for (int k = 0; k < FrameCount; ++k) {
        const auto record = image.begin() + (frameAddress(k) - FirstFrameAddress);
        const auto picture = packPicture(frames[k].picture);
        std::copy(picture.begin(), picture.end(), record);
        record[DelayOffset] = frames[k].delayUnits;
    }
    return image;
}

} // namespace animation

} // namespace zop::host
