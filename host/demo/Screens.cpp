#include "Screens.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Font.h"
#include "Painter.h"

namespace zop::host {

namespace {

// Grey levels as the screens use them.
constexpr u_int8 Background = 0;
constexpr u_int8 Light = 1;
constexpr u_int8 Mid = 2;
constexpr u_int8 Ink = DarkestLevel;

constexpr int TitleHeight = CellHeight + 1;
constexpr int FirstLineY = TitleHeight + 2;
constexpr int MenuLinePitch = CellHeight + 1;
constexpr int LineChars = LcdColumns / CellWidth;
constexpr int LeftMargin = 2;
constexpr int RightEdge = LcdColumns - 3;

template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string clock(int seconds)
{
    return format("%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

const char* modeLabel(OperatingMode mode)
{
    switch (mode) {
    case OperatingMode::Off:
        return "OFF";
    case OperatingMode::Hand:
        return "HAND";
    case OperatingMode::Auto:
        return "AUTO";
    }
    return "";
}

// An inverted bar with the screen's name on the left and what matters most
// right now on the right: an alarm, a warning, or else the operating mode.
void drawTitle(Painter& paint, const PanelState& state, std::string_view title)
{
    paint.fillRect(0, 0, LcdColumns, TitleHeight, Ink);
    paint.text(LeftMargin, 1, title, Background);
    const char* badge = state.alarm ? "ALARM" : state.warning ? "WARN" : modeLabel(state.mode);
    paint.textRightAligned(RightEdge, 1, badge, Background);
}

void drawReading(Painter& paint, int line, std::string_view label, const std::string& value)
{
    const int y = FirstLineY + line * CellHeight;
    paint.text(LeftMargin, y, label);
    paint.textRightAligned(RightEdge, y, value);
}

// The speed of the last half minute as grey bars over light guide lines.
void drawSpeedTrend(Painter& paint, const PanelState& state)
{
    constexpr int Top = 46, Height = 32, Baseline = Top + Height, BarPitch = 4, BarWidth = 3,
                  FirstBarX = 5;
    for (int y = Top; y < Baseline; y += Height / 4)
        paint.dottedLine(FirstBarX, y, LcdColumns - FirstBarX, Light);
    paint.fillRect(2, Top, 1, Height + 1, Ink);
    paint.horizontalLine(2, Baseline, LcdColumns - 4, Ink);
    const double fullScale = Plant::RatedSpeedRpm * 1.25;
    int x = FirstBarX;
    for (double speed : state.speedHistory) {
        const int height =
            std::clamp(static_cast<int>(speed / fullScale * Height + 0.5), 0, Height);
        if (height > 0) {
            paint.fillRect(x, Baseline - height, BarWidth, height, Mid);
            paint.horizontalLine(x, Baseline - height, BarWidth, Ink);
        }
        x += BarPitch;
    }
}

void drawStatus(Painter& paint, const PanelState& state)
{
    drawTitle(paint, state, "Status");
    const Readings& readings = state.readings;
    drawReading(paint, 0, "Speed", format("%.0f rpm", readings.speedRpm));
    drawReading(paint, 1, "Current", format("%.1f A", readings.currentAmps));
    drawReading(paint, 2, "Power", format("%.2f kW", readings.powerKilowatts));
    drawReading(paint, 3, "Temp", format("%.1f C", readings.temperatureCelsius));
    drawSpeedTrend(paint, state);
}

void drawMenuLine(Painter& paint, int line, bool selected, std::string_view label,
                  const std::string& value = {})
{
    const int y = FirstLineY + line * MenuLinePitch;
    const u_int8 ink = selected ? Background : Ink;
    if (selected) paint.fillRect(0, y - 1, LcdColumns, MenuLinePitch, Ink);
    paint.text(LeftMargin, y, label, ink);
    if (!value.empty()) paint.textRightAligned(RightEdge, y, value, ink);
}

void drawHint(Painter& paint, std::string_view hint)
{
    paint.textCentred(LcdRows - CellHeight, hint, Mid);
}

void drawMainMenu(Painter& paint, const PanelState& state)
{
    drawTitle(paint, state, "Menu");
    for (int i = 0; i < static_cast<int>(MainMenuLabels.size()); ++i)
        drawMenuLine(paint, i, i == state.selection, MainMenuLabels[i]);
}

void drawQuickMenu(Painter& paint, const PanelState& state)
{
    drawTitle(paint, state, "Quick");
    drawMenuLine(paint, int(QuickSetting::Setpoint), state.selection == int(QuickSetting::Setpoint),
                 "Setpoint", format("%d %%", state.setpointPercent));
    drawMenuLine(paint, int(QuickSetting::Contrast), state.selection == int(QuickSetting::Contrast),
                 "Contrast", format("%d", state.contrast));
    drawHint(paint, "Left/Right: change");
}

// Eight cells, one per contrast step, filled up to the current one.
void drawContrast(Painter& paint, const PanelState& state)
{
    drawTitle(paint, state, "Contrast");
    paint.textCentred(FirstLineY + 4, format("Contrast %d", state.contrast));
    constexpr int CellSize = 12, Pitch = 14, Y = 38;
    const int left = (LcdColumns - 8 * Pitch + (Pitch - CellSize)) / 2;
    for (int step = PanelState::MinContrast; step <= PanelState::MaxContrast; ++step) {
        const int x = left + step * Pitch;
        if (step <= state.contrast)
            paint.fillRect(x, Y, CellSize, CellSize, Ink);
        else
            paint.frameRect(x, Y, CellSize, CellSize, Ink);
    }
    drawHint(paint, "Up/Down  OK: done");
}

void drawInfo(Painter& paint, const PanelState& state)
{
    drawTitle(paint, state, "Info");
    const std::string lines[] = {
        "ZOP demo host",
        state.linkName.substr(0, LineChars),
        "Up " + clock(static_cast<int>(state.seconds)),
        format("Setpoint %d %%", state.setpointPercent),
        format("Log entries %zu", state.log.size()),
    };
    int y = FirstLineY;
    for (const std::string& line : lines) {
        paint.text(LeftMargin, y, line);
        y += MenuLinePitch;
    }
}

void drawAlarmLog(Painter& paint, const PanelState& state)
{
    drawTitle(paint, state, "Alarm log");
    if (state.log.empty()) {
        paint.textCentred(FirstLineY + 2 * MenuLinePitch, "No entries");
        return;
    }
    const int shown =
        std::min<int>(PanelState::LogLinesShown, static_cast<int>(state.log.size()) - state.scroll);
    for (int line = 0; line < shown; ++line) {
        const AlarmLogEntry& entry = state.log[state.scroll + line];
        paint.text(0, FirstLineY + line * MenuLinePitch,
                   (clock(entry.second) + " " + entry.text).substr(0, LineChars));
    }
}

} // namespace

LcdImage drawScreen(const PanelState& state)
{
    LcdImage image;
    Painter paint(image);
    switch (state.screen) {
    case Screen::Status:
        drawStatus(paint, state);
        break;
    case Screen::QuickMenu:
        drawQuickMenu(paint, state);
        break;
    case Screen::MainMenu:
        drawMainMenu(paint, state);
        break;
    case Screen::Contrast:
        drawContrast(paint, state);
        break;
    case Screen::Info:
        drawInfo(paint, state);
        break;
    case Screen::AlarmLog:
        drawAlarmLog(paint, state);
        break;
    }
    return image;
}

LcdImage drawInstallScreen(int percent)
{
    LcdImage image;
    Painter paint(image);
    paint.textCentred(16, "Installing");
    paint.textCentred(26, "start-up animation");
    constexpr int X = 10, Y = 44, Width = LcdColumns - 2 * X, Height = 10;
    paint.frameRect(X, Y, Width, Height, Ink);
    paint.fillRect(X + 2, Y + 2, (Width - 4) * std::clamp(percent, 0, 100) / 100, Height - 4, Mid);
    paint.textCentred(Y + Height + 4, format("%d %%", percent));
    return image;
}

} // namespace zop::host
