#include "line/SimulatedLine.h"

namespace zop::line {

SimulatedLine::SimulatedLine(LineSettings settings, std::uint64_t seed, const LineClock& lineClock,
                             Hooks lineHooks, FaultListener* listener)
    : clock(lineClock), hooks(std::move(lineHooks)), current(lineClock.now()),
      statistics(settings.baud, current),
      injector(
          seed,
          [this](Direction direction, std::span<const u_int8> bytes, LineDuration delay) {
              if (direction == Direction::Host) {
                  statistics.bytes(Direction::Host, bytes, current);
                  hooks.toPanel(bytes);
              } else {
                  panelPacer.push(bytes, current, delay);
              }
          },
          listener),
      hostPacer(settings,
                [this](std::span<const u_int8> bytes) {
                    // Through the injector even with no fault set, so that it
                    // follows the packages from the first byte and a fault
                    // set later finds it in step.
                    injector.feed(Direction::Host, bytes, current);
                }),
      panelPacer(settings, [this](std::span<const u_int8> bytes) {
          statistics.bytes(Direction::Panel, bytes, current);
          hooks.toHost(bytes);
      })
{
}

void SimulatedLine::addFault(const FaultSpec& spec)
{
    current = clock.now();
    injector.add(spec, current);
    rearm();
}

void SimulatedLine::fromHost(std::span<const u_int8> bytes)
{
    current = clock.now();
    hostPacer.push(bytes, current);
    rearm();
}

void SimulatedLine::fromPanel(std::span<const u_int8> bytes)
{
    current = clock.now();
    injector.feed(Direction::Panel, bytes, current);
    rearm();
}

void SimulatedLine::onTimer()
{
    current = clock.now();
    hostPacer.poll(current);
    panelPacer.poll(current);
    injector.poll(current);
    // The one-shot timer has fired: whatever it is to do next, say so.
    rearm(true);
}

void SimulatedLine::linkClosed()
{
    hostPacer.clear();
    panelPacer.clear();
    injector.linkClosed();
    statistics.linkClosed();
    rearm();
}

void SimulatedLine::rearm(bool always)
{
    std::optional<LineTime> due;
    for (const auto next : {hostPacer.nextDue(), panelPacer.nextDue(), injector.nextDue()})
        if (next && (!due || *next < *due)) due = next;
    // Only tell the program when the answer changed, so a busy link does not
    // restart its timer on every byte.
    if (!always && timerArmed == due.has_value() && (!due || *due == *armed)) return;
    timerArmed = due.has_value();
    armed = due;
    hooks.armTimer(due);
}

} // namespace zop::line
