#include "liveview/PanelFace.h"

#include <boost/beast/core/detail/base64.hpp>

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "automation/PanelAutomation.h"
#include "devices/LED.h"
#include "render/ImageFiles.h"
#include "render/PanelArtwork.h"
#include "render/PanelRenderer.h"
#include "text/JsonText.h"

namespace liveview {

namespace {

constexpr std::uint8_t stateVersion = 1;

void appendWord(std::string& message, std::uint16_t word)
{
    message += static_cast<char>(word >> 8);
    message += static_cast<char>(word & 0xFF);
}

std::string pngDataUrl(const Canvas& picture)
{
    std::string error;
    const auto png = encodePng(picture, error);
    // Only memory running out makes the encoder fail on a valid canvas.
    if (!png) throw std::runtime_error("cannot encode the panel's pictures: " + error);
    namespace base64 = boost::beast::detail::base64;
    std::string encoded(base64::encoded_size(png->size()), '\0');
    encoded.resize(base64::encode(encoded.data(), png->data(), png->size()));
    return "data:image/png;base64," + encoded;
}

Canvas cropped(const Canvas& source, const Rect& area)
{
    Canvas part(area.width(), area.height());
    part.copyFrom(source, area.left, area.top, 0, 0, area.width(), area.height());
    return part;
}

// The window with nothing dynamic in it: every LED dark, no key pressed,
// the LCD framed and empty.
Canvas stillPanel(const PanelArtwork& artwork)
{
    Canvas panelPicture(panel::clientWidth, panel::clientHeight);
    panelPicture.copyFrom(artwork.picture, 0, 0, 0, 0, panel::clientWidth, panel::clientHeight);
    for (const panel::Led& each : panel::leds)
        LED(each.id).draw(panelPicture);
    drawPowerLED(panelPicture);
    PanelRenderer::drawLCDFrame(panelPicture);
    return panelPicture;
}

std::string place(int x, int y)
{
    return "\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y);
}

std::string litLedsJson(const Canvas& still)
{
    std::string json;
    for (const panel::Led& each : panel::leds) {
        Canvas lit = still;
        LED led(each.id);
        led.setOn();
        const Rect area = led.draw(lit);
        if (!json.empty()) json += ",\n";
        json += "{" + place(area.left, area.top) + ", \"image\": \"" +
                pngDataUrl(cropped(lit, area)) + "\"}";
    }
    return json;
}

std::string pressedKeysJson(const PanelArtwork& artwork)
{
    std::string json;
    for (int key = 0; key < static_cast<int>(artwork.pressedKeys.size()); ++key) {
        const PressedKeyPlace at = PanelRenderer::pressedKeyPlace(key);
        if (!json.empty()) json += ",\n";
        json += "{" + place(at.x, at.y) + ", \"image\": \"" +
                pngDataUrl(artwork.pressedKeys[static_cast<std::size_t>(key)]) + "\"}";
    }
    return json;
}

std::string colourJson(Rgb colour)
{
    char text[16];
    std::snprintf(text, sizeof text, "[%d, %d, %d]", redOf(colour), greenOf(colour),
                  blueOf(colour));
    return text;
}

} // namespace

PanelState readPanelState(PanelAutomation& panel)
{
    PanelState state;
    const PanelView& shown = panel.view();
    int pixel = 0;
    for (int row = 0; row < panel::lcd.rows; ++row) {
        for (int column = 0; column < panel::lcd.columns; ++column, ++pixel) {
            const int shift = 6 - 2 * (pixel % 4);
            state.lcdLevels[static_cast<std::size_t>(pixel / 4)] |=
                static_cast<std::uint8_t>((shown.lcdPixel(row, column) & 3) << shift);
        }
    }
    for (int level = 0; level < 4; ++level)
        state.greyColours[static_cast<std::size_t>(level)] = shown.lcdColour(level);
    state.litLeds = static_cast<std::uint16_t>(shown.litLeds());
    state.keyWord = static_cast<std::uint16_t>(shown.keyStatusWord());
    return state;
}

std::string encodePanelState(const PanelState& state)
{
    std::string message;
    message.reserve(1 + 12 + 4 + state.lcdLevels.size());
    message += static_cast<char>(stateVersion);
    for (const Rgb colour : state.greyColours) {
        message += static_cast<char>(redOf(colour));
        message += static_cast<char>(greenOf(colour));
        message += static_cast<char>(blueOf(colour));
    }
    appendWord(message, state.litLeds);
    appendWord(message, state.keyWord);
    message.append(reinterpret_cast<const char*>(state.lcdLevels.data()), state.lcdLevels.size());
    return message;
}

std::string panelStatusJson(PanelAutomation& panel)
{
    // The page lists the latest findings; the count says how many came before.
    constexpr std::size_t findingsShown = 50;
    const auto line = panel.lineStatistics();
    const std::vector<std::string> findings = panel.lintFindings();
    std::string json = "{\"title\": " + jsonString(panel.windowTitle()) +
                       ", \"line\": " + (line ? jsonString(*line) : "null") +
                       ", \"checker\": " + (panel.lintAttached() ? "true" : "false") +
                       ", \"findingCount\": " + std::to_string(findings.size()) +
                       ", \"findings\": [";
    const std::size_t first = findings.size() > findingsShown ? findings.size() - findingsShown : 0;
    for (std::size_t i = first; i < findings.size(); ++i)
        json += (i == first ? "" : ", ") + jsonString(findings[i]);
    return json + "]}";
}

std::string panelPicturesJson(const PanelArtwork& artwork)
{
    const Canvas still = stillPanel(artwork);
    return "{\"width\": " + std::to_string(panel::clientWidth) +
           ", \"height\": " + std::to_string(panel::clientHeight) + ",\n\"panel\": \"" +
           pngDataUrl(still) + "\",\n\"leds\": [" + litLedsJson(still) + "],\n\"keys\": [" +
           pressedKeysJson(artwork) + "],\n\"lcd\": {" + place(panel::lcd.left, panel::lcd.top) +
           ", \"columns\": " + std::to_string(panel::lcd.columns) +
           ", \"rows\": " + std::to_string(panel::lcd.rows) +
           ", \"scale\": " + std::to_string(panel::lcd.scale) +
           "},\n\"transparent\": " + colourJson(PanelRenderer::transparentColour) + "}";
}

} // namespace liveview
