#include "support/TestArtwork.h"

#include "panel/PanelDescription.h"
#include "render/PanelRenderer.h"

namespace {
Rgb pictureColour(int x, int y)
{
    // Never magenta: the blue channel stays below 255.
    return rgb(x & 0xFF, y & 0xFF, ((x >> 8) | ((y >> 8) << 1)) & 0x7F);
}
} // namespace

PanelArtwork makeTestArtwork()
{
    PanelArtwork artwork;
    artwork.picture = Canvas(PanelArtwork::pictureWidth, PanelArtwork::pictureHeight);
    for (int y = 0; y < PanelArtwork::pictureHeight; ++y)
        for (int x = 0; x < PanelArtwork::pictureWidth; ++x)
            artwork.picture.setPixel(x, y, pictureColour(x, y));

    for (int key = 0; key < 16; ++key) {
        const PressedKeyPlace place = PanelRenderer::pressedKeyPlace(key);
        const panel::Box& size = panel::keys[static_cast<std::size_t>(key)].pressedImage;
        Canvas image(size.width, size.height);
        image.copyFrom(artwork.picture, place.x + 1, place.y + 1, 0, 0, image.width(),
                       image.height());
        image.fillRect({image.width() / 2 - 4, image.height() / 2 - 4, image.width() / 2 + 4,
                        image.height() / 2 + 4},
                       testPressedMark);
        artwork.pressedKeys[key] = image;
    }
    return artwork;
}
