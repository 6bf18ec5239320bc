// Line pacing: one LinePacer per direction of a link holds the bytes handed to
// it and lets each one go at the moment it would have arrived over a serial
// line of the given rate, 10 bits per byte (start bit, 8 data bits, stop bit),
// plus a fixed one-way latency.
//
// Timing of a byte. The line is free again when its last byte has been
// clocked out. Bytes handed over at time t start on the line at
// max(t, line free); the i-th byte (0-based) of a run that began at `start`
// has left the line at start + (i + 1) * 10 / baud seconds and is due at the
// receiving end `latency` later. A run lasts as long as the line stays busy,
// so a long stream keeps the exact rate (no rounding error adds up byte by
// byte): at 38400 baud 3840 bytes take exactly one second. Times are rounded
// up to the nanosecond, so a byte is never early and no whole second holds
// more byte ends than the rate carries (rounded down, runs that start where
// the last one ended could squeeze one more in).
//
// Use (nothing here sleeps or owns a timer):
//   pacer.push(bytes, now);            // from the send path of the direction
//   pacer.poll(now);                   // from the one-shot timer
//   if (auto due = pacer.nextDue())    // after either call
//       armTimer(*due - now);
// The sink receives the due bytes, in order, in as few calls as possible; the
// meter, if given, gets them just before, each with the moment it left the
// line (its due time less the latency). It is called only from push() and
// poll(); push() releases at once what is
// already due (with no rate, no latency and no delay that is everything), so
// a pacer set to pass-through adds no latency of its own. The sink may call
// push() or clear() on the same pacer.
//
// With rate 0 the bytes take no time on the line; only the latency and the
// per-push extra delay apply. A link that has neither rate nor latency nor
// faults should not build a pacer at all: then nothing is in the path.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SystemTypes.h"
#include "line/LineTime.h"

namespace zop::line {

// The rate the panel's own serial port runs at; what `-line panel` means.
constexpr std::uint32_t PanelLineRate = 38400;
constexpr int BitsPerByte = 10;

struct LineSettings {
    std::uint32_t baud = 0;  // 0: bytes take no time on the line
    LineDuration latency{0}; // fixed one-way delay added to every byte
};

// The result of parsing an option value: the value, or a message naming the
// accepted forms.
template <typename T> struct Parsed {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// `-line` values: a rate in baud from 50 to 4000000 ("38400"), or "panel"
// (38400).
Parsed<std::uint32_t> parseLineRate(std::string_view text);
// `-latency` values: whole milliseconds from 0 to 60000.
Parsed<LineDuration> parseLatency(std::string_view text);

// How long one byte occupies a line of the given rate; 0 for rate 0.
LineDuration byteTime(std::uint32_t baud);

class LinePacer {
public:
    using Sink = std::function<void(std::span<const u_int8>)>;
    using Meter =
        std::function<void(std::span<const u_int8> bytes, std::span<const LineTime> leftLine)>;

    LinePacer(LineSettings settings, Sink sink, Meter meter = {});

    // Hands bytes to the line at `now`. `extraDelay` holds these bytes back
    // further (a late reply): they start on the line at max(now + extraDelay,
    // line free), and every byte pushed after them queues behind them, as it
    // would behind a sender that stalls.
    void push(std::span<const u_int8> bytes, LineTime now, LineDuration extraDelay = {});
    // Gives the sink every byte due at or before `now`.
    void poll(LineTime now);
    // When the first byte still held is due; empty when nothing is held.
    std::optional<LineTime> nextDue() const;
    // When the line will be free of everything pushed so far (not counting
    // the latency, which is travel time, not line time).
    LineTime lineFreeAt() const { return lineFree; }
    std::size_t pending() const { return queue.size() - head; }

    // The link went down: held bytes are lost and the line is idle.
    void clear();

    const LineSettings& settings() const { return config; }

private:
    struct Held {
        LineTime due;
        u_int8 byte;
    };

    LineSettings config;
    Sink sink;
    Meter meter;
    // Held bytes in order; `head` is the first not yet released, so that
    // releasing is not a move of the whole queue every time.
    std::vector<Held> queue;
    std::size_t head = 0;
    // The current run of back-to-back bytes: when it started and how many of
    // its bytes have been scheduled.
    LineTime runStart{0};
    std::uint64_t runBytes = 0;
    LineTime lineFree{0};
    bool idle = true;
    std::vector<u_int8> batch;
    std::vector<LineTime> batchLeftLine;
    bool releasing = false;
};

} // namespace zop::line
