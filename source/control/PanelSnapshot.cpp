#include "control/PanelSnapshot.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "Simulator.h"
#include "control/ImageFiles.h"

PanelSnapshot::PanelSnapshot(Simulator& simulator, std::filesystem::path file)
    : simulator(simulator), file(std::move(file)), partFile(this->file.string() + ".part")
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

// Through a file beside it and a rename, so that a viewer reloading the
// picture never reads half of one.
bool PanelSnapshot::write(const Canvas& panel)
{
    std::string problem;
    std::error_code renameError;
    if (writePng(partFile, panel, problem)) {
        std::filesystem::rename(partFile, file, renameError);
        if (!renameError) return true;
        problem = renameError.message();
    }
    if (!failureReported)
        std::fprintf(stderr, "Unable to write the panel snapshot %s: %s\n", file.c_str(),
                     problem.c_str());
    failureReported = true;
    return false;
}
