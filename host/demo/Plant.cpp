#include "Plant.h"

#include <algorithm>
#include <cmath>

namespace zop::host {

namespace {

constexpr double SpeedTimeConstantSeconds = 2.0;
constexpr double TemperatureTimeConstantSeconds = 30.0;
constexpr double AmbientCelsius = 25;
constexpr double FullLoadHeatingCelsius = 30;
constexpr double RatedCurrentAmps = 12;
constexpr double RatedPowerKilowatts = 5.5;

// First-order lag of `value` towards `target` over `dt`.
double approach(double value, double target, double dt, double timeConstant)
{
    return target + (value - target) * std::exp(-dt / timeConstant);
}

} // namespace

void Plant::advanceTo(double seconds)
{
    const double dt = std::max(0.0, seconds - seconds_);
    seconds_ = std::max(seconds_, seconds);
    speedRpm_ = approach(speedRpm_, targetSpeed(), dt, SpeedTimeConstantSeconds);
    const double load = speedRpm_ / RatedSpeedRpm;
    temperatureCelsius_ =
        approach(temperatureCelsius_, AmbientCelsius + FullLoadHeatingCelsius * load * load, dt,
                 TemperatureTimeConstantSeconds);
}

double Plant::targetSpeed() const
{
    if (tripped_) return 0;
    switch (mode_) {
    case OperatingMode::Off:
        return 0;
    case OperatingMode::Hand:
        return RatedSpeedRpm * setpointPercent_ / 100.0;
    case OperatingMode::Auto:
        // In automatic the controller follows a slowly swinging demand.
        return RatedSpeedRpm * setpointPercent_ / 100.0 * (1 + 0.25 * std::sin(seconds_ / 8));
    }
    return 0;
}

Readings Plant::readings() const
{
    const double load = speedRpm_ / RatedSpeedRpm;
    const double ripple = speedRpm_ > 1 ? 0.01 * std::sin(seconds_ * 3.1) : 0;
    return {speedRpm_,
            RatedCurrentAmps * (0.05 * (load > 0.01) + 0.95 * load * load) * (1 + ripple),
            RatedPowerKilowatts * load * load * load * (1 + ripple), temperatureCelsius_};
}

} // namespace zop::host
