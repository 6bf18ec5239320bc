#include "platform/PanelClock.h"

#include <algorithm>

std::optional<ClockMode> parseClockMode(std::string_view word)
{
    if (word == "real") return ClockMode::Real;
    if (word == "fast") return ClockMode::Fast;
    if (word == "stepped") return ClockMode::Stepped;
    return std::nullopt;
}

// Stepped time starts where the wall stands, so that time stamps taken
// before and after the layer was made compare.
PanelClock::PanelClock(Platform& wallPlatform, ClockMode mode, std::set<int> service)
    : wall(wallPlatform), clockMode(mode), serviceTimers(std::move(service)), stepped(wall.now())
{
}

PanelClock::TimePoint PanelClock::now()
{
    if (clockMode == ClockMode::Stepped) return stepped;
    lastRead = wall.now() + skipped;
    return lastRead;
}

void PanelClock::setTimer(int timerId, int periodMs)
{
    if (onWall(timerId)) {
        wall.setTimer(timerId, periodMs);
        return;
    }
    const Duration period = std::chrono::milliseconds(std::max(periodMs, 1));
    timers[timerId] = {period, now() + period};
    schedule();
}

void PanelClock::setTimerAt(int timerId, TimePoint deadline)
{
    if (onWall(timerId)) {
        wall.setTimerAt(timerId, deadline);
        return;
    }
    timers[timerId] = {Duration::zero(), deadline};
    schedule();
}

void PanelClock::stopTimer(int timerId)
{
    if (onWall(timerId)) {
        wall.stopTimer(timerId);
        return;
    }
    timers.erase(timerId);
    schedule();
}

bool PanelClock::advance(Duration span)
{
    if (clockMode != ClockMode::Stepped) return false;
    advanceTarget = std::max(advanceTarget.value_or(stepped), stepped) + span;
    schedule();
    return true;
}

// The earliest timer; of two due at once, the lower id, as the map keeps them.
std::optional<std::pair<int, PanelClock::TimePoint>> PanelClock::earliest() const
{
    std::optional<std::pair<int, TimePoint>> first;
    for (const auto& [id, timer] : timers)
        if (!first || timer.due < first->second) first = {id, timer.due};
    return first;
}

void PanelClock::wake()
{
    const auto next = earliest();
    if (clockMode == ClockMode::Stepped) {
        if (next && advanceTarget && next->second <= *advanceTarget) {
            stepped = std::max(stepped, next->second);
            fire(next->first);
        } else if (advanceTarget) {
            stepped = std::max(stepped, *advanceTarget);
            advanceTarget.reset();
        }
    } else if (next) {
        // An idle panel's time is its timers': it lands on the timer's own
        // time, also when the wall came late (a loaded machine), unless
        // someone has read a later time since.
        if (hooks.panelIdle && hooks.panelIdle())
            skipped += std::max(next->second, lastRead) - (wall.now() + skipped);
        if (next->second <= now()) fire(next->first);
    }
    schedule();
}

// A periodic timer keeps its rhythm; one that is late by a period or more
// starts counting anew from now, as the shells' timers do.
void PanelClock::fire(int timerId)
{
    const auto found = timers.find(timerId);
    Timer& timer = found->second;
    if (timer.period == Duration::zero()) {
        timers.erase(found);
    } else {
        timer.due += timer.period;
        if (timer.due <= now()) timer.due = now() + timer.period;
    }
    if (hooks.onTimer) hooks.onTimer(timerId);
}

// Arms the shell's timer for what comes next: at once for a jump or the
// next step of an advance; at the earliest timer's time on the wall
// otherwise; not at all while stepped time stands still.
void PanelClock::schedule()
{
    const auto next = earliest();
    if (clockMode == ClockMode::Stepped) {
        if (advanceTarget)
            wall.setTimerAt(PanelClockTimerId, wall.now());
        else
            wall.stopTimer(PanelClockTimerId);
        return;
    }
    if (!next) {
        wall.stopTimer(PanelClockTimerId);
        return;
    }
    const bool jump = hooks.panelIdle && hooks.panelIdle();
    wall.setTimerAt(PanelClockTimerId, jump ? wall.now() : next->second - skipped);
}
