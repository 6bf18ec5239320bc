#include "PanelController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Screens.h"

namespace zop::host {

namespace {

constexpr int SetpointStepPercent = 5;
constexpr int MaxSetpointPercent = 100;

const char* modeName(OperatingMode mode)
{
    switch (mode) {
    case OperatingMode::Off:
        return "Off";
    case OperatingMode::Hand:
        return "Hand";
    case OperatingMode::Auto:
        return "Auto";
    }
    return "";
}

int menuLength(Screen screen)
{
    switch (screen) {
    case Screen::MainMenu:
        return static_cast<int>(MainMenuLabels.size());
    case Screen::QuickMenu:
        return QuickSettingCount;
    default:
        return 0;
    }
}

} // namespace

PanelController::PanelController(std::string linkName)
{
    state_.linkName = std::move(linkName);
    plant_.setMode(state_.mode);
    plant_.setSetpointPercent(state_.setpointPercent);
}

void PanelController::keysChanged(u_int32 keys)
{
    const u_int32 pressed = keys & ~keys_;
    keys_ = keys;
    for (u_int32 bit = 1; bit <= ResetKeyboardBit; bit <<= 1)
        if (pressed & bit) keyPressed(static_cast<KeyboardBitTypes>(bit));
}

void PanelController::keyPressed(KeyboardBitTypes key)
{
    switch (key) {
    case StatusKeyboardBit:
        return open(Screen::Status);
    case QuickMenuKeyboardBit:
        return open(Screen::QuickMenu);
    case ExtendedMenuKeyboardBit:
        return open(Screen::MainMenu);
    case AlarmLogKeyboardBit:
        return open(Screen::AlarmLog);
    case InfoKeyboardBit:
        return open(Screen::Info);
    case BackKeyboardBit:
        return open(state_.parent,
                    state_.parent == Screen::MainMenu ? Screen::Status : state_.parent);
    case CancelKeyboardBit:
        return open(Screen::Status);
    case UpKeyboardBit:
        return state_.screen == Screen::Contrast ? adjust(+1) : moveSelection(-1);
    case DownKeyboardBit:
        return state_.screen == Screen::Contrast ? adjust(-1) : moveSelection(+1);
    case LeftKeyboardBit:
        return adjust(-1);
    case RightKeyboardBit:
        return adjust(+1);
    case OKKeyboardBit:
        return activateMenuItem();
    case HandOnKeyboardBit:
        return setMode(OperatingMode::Hand);
    case OffKeyboardBit:
        return setMode(OperatingMode::Off);
    case AutoOnKeyboardBit:
        return setMode(OperatingMode::Auto);
    case ResetKeyboardBit:
        return resetAlarms();
    default:
        return;
    }
}

void PanelController::open(Screen screen, Screen parent)
{
    if (screen != state_.screen) {
        state_.selection = 0;
        state_.scroll = 0;
    }
    state_.screen = screen;
    state_.parent = parent;
}

void PanelController::moveSelection(int step)
{
    if (state_.screen == Screen::AlarmLog) {
        const int lastFirstLine =
            std::max(0, static_cast<int>(state_.log.size()) - PanelState::LogLinesShown);
        state_.scroll = std::clamp(state_.scroll + step, 0, lastFirstLine);
        return;
    }
    const int length = menuLength(state_.screen);
    if (length > 0) state_.selection = std::clamp(state_.selection + step, 0, length - 1);
}

// Left/Right change the highlighted quick setting; on the contrast screen every
// arrow changes the contrast.
void PanelController::adjust(int step)
{
    const bool contrast =
        state_.screen == Screen::Contrast ||
        (state_.screen == Screen::QuickMenu && state_.selection == int(QuickSetting::Contrast));
    if (contrast) return setContrast(state_.contrast + step);
    if (state_.screen != Screen::QuickMenu) return;
    state_.setpointPercent =
        std::clamp(state_.setpointPercent + step * SetpointStepPercent, 0, MaxSetpointPercent);
    plant_.setSetpointPercent(state_.setpointPercent);
}

void PanelController::activateMenuItem()
{
    if (state_.screen == Screen::Contrast) return open(state_.parent);
    if (state_.screen != Screen::MainMenu) return;
    switch (static_cast<MainMenuItem>(state_.selection)) {
    case MainMenuItem::Status:
        return open(Screen::Status);
    case MainMenuItem::QuickSettings:
        return open(Screen::QuickMenu, Screen::MainMenu);
    case MainMenuItem::Contrast:
        return open(Screen::Contrast, Screen::MainMenu);
    case MainMenuItem::RaiseWarning:
        return raiseWarning();
    case MainMenuItem::RaiseAlarm:
        return raiseAlarm();
    case MainMenuItem::AlarmLog:
        return open(Screen::AlarmLog, Screen::MainMenu);
    case MainMenuItem::Info:
        return open(Screen::Info, Screen::MainMenu);
    }
}

void PanelController::setMode(OperatingMode mode)
{
    if (mode == state_.mode) return;
    state_.mode = mode;
    plant_.setMode(mode);
    addLogEntry(std::string("Mode ") + modeName(mode));
}

void PanelController::raiseWarning()
{
    if (state_.warning) return;
    state_.warning = true;
    addLogEntry("Test warning");
}

void PanelController::raiseAlarm()
{
    if (state_.alarm) return;
    state_.alarm = true;
    plant_.setTripped(true);
    addLogEntry("Alarm: trip");
}

void PanelController::resetAlarms()
{
    if (!state_.warning && !state_.alarm) return;
    state_.warning = false;
    state_.alarm = false;
    plant_.setTripped(false);
    addLogEntry("Reset");
}

void PanelController::setContrast(int contrast)
{
    state_.contrast = std::clamp(contrast, PanelState::MinContrast, PanelState::MaxContrast);
}

void PanelController::addLogEntry(std::string text)
{
    state_.log.push_front({static_cast<int>(state_.seconds), std::move(text)});
    if (state_.log.size() > PanelState::LogLength) state_.log.pop_back();
}

void PanelController::advanceTo(double seconds)
{
    // Sample the speed once a whole second for the trend graph.
    for (double next = std::floor(state_.seconds) + 1; next <= seconds; ++next) {
        plant_.advanceTo(next);
        state_.speedHistory.push_back(plant_.readings().speedRpm);
        if (state_.speedHistory.size() > PanelState::HistoryLength) state_.speedHistory.pop_front();
    }
    plant_.advanceTo(seconds);
    state_.seconds = std::max(state_.seconds, seconds);
    state_.readings = plant_.readings();
}

LcdImage PanelController::picture() const
{
    return drawScreen(state_);
}

PanelOutputs PanelController::outputs() const
{
    PanelOutputs out;
    const Screen screen = state_.screen;
    out.leds[StatusButtonLEDID] = screen == Screen::Status;
    out.leds[QuickMenuButtonLEDID] = screen == Screen::QuickMenu;
    out.leds[ExtendedMenuButtonLEDID] = screen == Screen::MainMenu || screen == Screen::Contrast;
    out.leds[AlarmLogButtonLEDID] = screen == Screen::AlarmLog;
    out.leds[HandOnButtonLEDID] = state_.mode == OperatingMode::Hand;
    out.leds[OffButtonLEDID] = state_.mode == OperatingMode::Off;
    out.leds[AutoOnButtonLEDID] = state_.mode == OperatingMode::Auto;
    out.leds[WarningLEDID] = state_.warning;
    out.leds[AlarmLEDID] = state_.alarm; // the panel blinks it
    out.contrast = static_cast<u_int8>(state_.contrast);
    return out;
}

} // namespace zop::host
