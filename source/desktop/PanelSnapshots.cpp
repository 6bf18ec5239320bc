#include "desktop/PanelSnapshots.h"

#include "app/Simulator.h"
#include "desktop/QtPlatform.h"

PanelSnapshots::PanelSnapshots(Simulator& simulator, QtPlatform& platform,
                               const std::filesystem::path& file)
    : snapshot(simulator.renderer(), simulator.window(), file), platform(platform)
{
    snapshot.update();
    QObject::connect(&timer, &QTimer::timeout, [this] { snapshot.update(); });
    timer.start(periodMs);
    platform.beforeEnd([this] { snapshot.update(); });
}

PanelSnapshots::~PanelSnapshots()
{
    platform.beforeEnd(nullptr);
}

std::unique_ptr<PanelSnapshots> keepPanelSnapshots(Simulator& simulator, QtPlatform& platform)
{
    if (!simulator.settings().snapshotFile) return nullptr;
    return std::make_unique<PanelSnapshots>(simulator, platform,
                                            *simulator.settings().snapshotFile);
}
