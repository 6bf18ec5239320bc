// What the demo controller shows and how its menus are laid out; the screens
// draw from this and the controller changes it on key presses.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <string_view>

#include "Plant.h"

namespace zop::host {

enum class Screen { Status, QuickMenu, MainMenu, Contrast, Info, AlarmLog };

enum class MainMenuItem {
    Status,
    QuickSettings,
    Contrast,
    RaiseWarning,
    RaiseAlarm,
    AlarmLog,
    Info
};
constexpr std::array<std::string_view, 7> MainMenuLabels = {
    "Status", "Quick settings", "Contrast", "Raise warning", "Raise alarm", "Alarm log", "Info",
};

enum class QuickSetting { Setpoint, Contrast };
constexpr int QuickSettingCount = 2;

struct AlarmLogEntry {
    int second; // seconds since the controller started
    std::string text;
};

struct PanelState {
    static constexpr int MinContrast = 0;
    static constexpr int MaxContrast = 7;
    static constexpr std::size_t HistoryLength = 30; // one speed sample a second
    static constexpr std::size_t LogLength = 50;
    static constexpr int LogLinesShown = 7;

    Screen screen = Screen::Status;
    Screen parent = Screen::Status; // where Back goes
    int selection = 0;              // highlighted menu line
    int scroll = 0;                 // first alarm log entry shown
    OperatingMode mode = OperatingMode::Auto;
    bool warning = false;
    bool alarm = false;
    int contrast = 4;
    int setpointPercent = 60;
    double seconds = 0;
    Readings readings{};
    std::deque<double> speedHistory; // oldest first
    std::deque<AlarmLogEntry> log;   // newest first
    std::string linkName;
};

} // namespace zop::host
