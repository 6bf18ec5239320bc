// -snapshot FILE: keeps a PNG picture of the whole panel up to date, once a
// second and when the program ends, so that a simulator without a window can
// still be watched.
#pragma once

#include <QTimer>

#include <memory>

#include "render/PanelSnapshot.h"

class QtPlatform;
class Simulator;

class PanelSnapshots {
public:
    PanelSnapshots(Simulator& simulator, QtPlatform& platform, const std::filesystem::path& file);
    ~PanelSnapshots();
    PanelSnapshots(const PanelSnapshots&) = delete;
    PanelSnapshots& operator=(const PanelSnapshots&) = delete;

    static constexpr int periodMs = 1000;

private:
    PanelSnapshot snapshot;
    QtPlatform& platform;
    QTimer timer;
};

// What -snapshot asks for; nothing without it.
std::unique_ptr<PanelSnapshots> keepPanelSnapshots(Simulator& simulator, QtPlatform& platform);
