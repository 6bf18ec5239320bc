// A simulated pump drive behind the panel, so the status screen has readings
// that move: the speed follows the operating mode and the setpoint with some
// lag, and current, power and temperature follow the speed.
#pragma once

namespace zop::host {

enum class OperatingMode { Off, Hand, Auto };

struct Readings {
    double speedRpm;
    double currentAmps;
    double powerKilowatts;
    double temperatureCelsius;
};

class Plant {
public:
    static constexpr double RatedSpeedRpm = 1450;

    void setMode(OperatingMode mode) { mode_ = mode; }
    void setSetpointPercent(int percent) { setpointPercent_ = percent; }
    // A tripped drive coasts to a stop whatever the mode.
    void setTripped(bool tripped) { tripped_ = tripped; }

    // Moves the plant on to `seconds` since start.
    void advanceTo(double seconds);

    Readings readings() const;

private:
    double targetSpeed() const;

    OperatingMode mode_ = OperatingMode::Auto;
    int setpointPercent_ = 60;
    bool tripped_ = false;
    double seconds_ = 0;
    double speedRpm_ = 0;
    double temperatureCelsius_ = 25;
};

} // namespace zop::host
