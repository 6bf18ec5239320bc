#include "line/SimulatedLine.h"

#include <algorithm>
#include <array>

namespace zop::line {

SimulatedLine::SimulatedLine(LineSettings settings, std::uint64_t seed, const LineClock& lineClock,
                             Hooks lineHooks, FaultListener* listener)
    : clock(lineClock), hooks(std::move(lineHooks)), current(lineClock.now()),
      statistics(settings.baud, current),
      injector(
          seed,
          [this](Direction direction, std::span<const u_int8> bytes, LineDuration delay) {
              if (direction == Direction::Host) {
                  hooks.toPanel(bytes);
              } else {
                  panelPacer.push(bytes, current, delay);
              }
          },
          listener),
      hostPacer(
          settings,
          [this](std::span<const u_int8> bytes) {
              waitingForPanel.insert(waitingForPanel.end(), bytes.begin(), bytes.end());
              passWaitingToPanel();
          },
          [this](std::span<const u_int8> bytes, std::span<const LineTime> leftLine) {
              statistics.bytes(Direction::Host, bytes, leftLine);
          }),
      panelPacer(
          settings, [this](std::span<const u_int8> bytes) { hooks.toHost(bytes); },
          [this](std::span<const u_int8> bytes, std::span<const LineTime> leftLine) {
              statistics.bytes(Direction::Panel, bytes, leftLine);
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
    passWaitingToPanel();
    injector.poll(current);
    // The one-shot timer has fired: whatever it is to do next, say so.
    rearm(true);
}

void SimulatedLine::linkClosed()
{
    hostPacer.clear();
    panelPacer.clear();
    waitingForPanel.clear();
    injector.linkClosed();
    statistics.linkClosed();
    rearm();
}

// A piece of the host's bytes brings at most a few replies, so the panel's
// queue stays within a few hundred bytes of its limit. Through the injector
// even with no fault set, so that it follows the packages from the first
// byte and a fault set later finds it in step. A disconnect from a fault
// empties the waiting bytes, which ends the loop.
void SimulatedLine::passWaitingToPanel()
{
    constexpr std::size_t pieceSize = 64;
    std::array<u_int8, pieceSize> piece{};
    while (!waitingForPanel.empty() && panelPacer.pending() < panelBytesHeldLimit) {
        const std::size_t length = std::min(waitingForPanel.size(), pieceSize);
        const auto end = waitingForPanel.begin() + static_cast<std::ptrdiff_t>(length);
        std::copy(waitingForPanel.begin(), end, piece.begin());
        waitingForPanel.erase(waitingForPanel.begin(), end);
        injector.feed(Direction::Host, std::span(piece.data(), length), current);
    }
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
