#include "render/PanelSnapshot.h"

#include <cstdio>
#include <string>

#include "app/Simulator.h"
#include "render/ImageFiles.h"

PanelSnapshot::PanelSnapshot(Simulator& simulator, std::filesystem::path file)
    : simulator(simulator), file(std::move(file))
{
}

void PanelSnapshot::update()
{
    // The window's paint would do it, but a headless window is never painted.
    simulator.handlePaint();
    const Canvas& panel = simulator.window.dc();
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
