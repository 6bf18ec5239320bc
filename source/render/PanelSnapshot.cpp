#include "render/PanelSnapshot.h"

#include <cstdio>
#include <string>

#include "render/ImageFiles.h"
#include "render/PanelRenderer.h"
#include "render/PanelWindow.h"

PanelSnapshot::PanelSnapshot(PanelRenderer& renderer, const PanelWindow& window,
                             std::filesystem::path file)
    : renderer(renderer), window(window), file(std::move(file))
{
}

void PanelSnapshot::update()
{
    // The window's paint would do it, but a headless window is never painted.
    renderer.paint();
    const Canvas& panel = window.canvas();
    if (written == panel) return;
    if (write(panel)) {
        written = panel;
        failureReported = false;
    }
}

// Through a unique temporary file beside it and a rename (writePng), so that
// a viewer reloading the picture never reads half of one.
bool PanelSnapshot::write(const Canvas& panel)
{
    std::string problem;
    if (writePng(file, panel, problem)) return true;
    if (!failureReported)
        std::fprintf(stderr, "Unable to write the panel snapshot %s: %s\n", file.c_str(),
                     problem.c_str());
    failureReported = true;
    return false;
}
