// A PNG picture of the whole panel in a file, for watching a simulator that
// has no window (-snapshot FILE with -headless).
#pragma once

#include <filesystem>
#include <optional>

#include "graphics/Canvas.h"

class PanelRenderer;
class PanelWindow;

class PanelSnapshot {
public:
    PanelSnapshot(PanelRenderer& renderer, const PanelWindow& window, std::filesystem::path file);

    // Draws the panel afresh and writes it when it differs from the picture
    // written last. A failure is reported once, until a write succeeds again.
    void update();

private:
    bool write(const Canvas& panel);

    PanelRenderer& renderer;
    const PanelWindow& window;
    std::filesystem::path file;
    std::optional<Canvas> written;
    bool failureReported = false;
};
