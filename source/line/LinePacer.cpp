#include "line/LinePacer.h"

#include <charconv>

namespace zop::line {

namespace {

constexpr std::uint32_t MinimumRate = 50;
constexpr std::uint32_t MaximumRate = 4000000;
constexpr long MaximumLatencyMs = 60000;
constexpr std::int64_t NanosPerSecond = 1000000000;

template <typename T> bool parseWhole(std::string_view text, T& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// The wire time of `count` back-to-back bytes, rounded up to the nanosecond,
// split so that the product stays far inside 64 bits for any run length a
// program lives to see.
LineDuration wireTime(std::uint64_t count, std::uint32_t baud)
{
    const std::uint64_t perSecond = baud;
    const std::uint64_t bits = count * BitsPerByte;
    const std::uint64_t whole = bits / perSecond;
    const std::uint64_t rest = bits % perSecond;
    return LineDuration(
        static_cast<std::int64_t>(whole) * NanosPerSecond +
        static_cast<std::int64_t>((rest * NanosPerSecond + perSecond - 1) / perSecond));
}

} // namespace

Parsed<std::uint32_t> parseLineRate(std::string_view text)
{
    Parsed<std::uint32_t> parsed;
    std::uint32_t baud = 0;
    if (text == "panel") {
        parsed.value = PanelLineRate;
    } else if (parseWhole(text, baud) && baud >= MinimumRate && baud <= MaximumRate) {
        parsed.value = baud;
    } else {
        parsed.error = "invalid line rate '" + std::string(text) +
                       "': expected a rate in baud from 50 to 4000000 (e.g. 38400) or 'panel' "
                       "(38400)";
    }
    return parsed;
}

Parsed<LineDuration> parseLatency(std::string_view text)
{
    Parsed<LineDuration> parsed;
    long ms = 0;
    if (parseWhole(text, ms) && ms >= 0 && ms <= MaximumLatencyMs) {
        parsed.value = std::chrono::milliseconds(ms);
    } else {
        parsed.error = "invalid latency '" + std::string(text) +
                       "': expected whole milliseconds from 0 to 60000 (e.g. 20)";
    }
    return parsed;
}

LineDuration byteTime(std::uint32_t baud)
{
    return baud == 0 ? LineDuration(0) : wireTime(1, baud);
}

LinePacer::LinePacer(LineSettings settings, Sink byteSink, Meter byteMeter)
    : config(settings), sink(std::move(byteSink)), meter(std::move(byteMeter))
{
}

void LinePacer::push(std::span<const u_int8> bytes, LineTime now, LineDuration extraDelay)
{
    if (bytes.empty()) return;
    const LineTime handedOver = now + extraDelay;
    if (idle || handedOver >= lineFree) {
        // The line has gone quiet since the last byte: a new run begins.
        runStart = handedOver;
        runBytes = 0;
        idle = false;
    }
    if (head == queue.size()) {
        queue.clear();
        head = 0;
    }
    for (const u_int8 byte : bytes) {
        ++runBytes;
        const LineTime leaves =
            config.baud == 0 ? runStart : runStart + wireTime(runBytes, config.baud);
        queue.push_back({leaves + config.latency, byte});
        lineFree = leaves;
    }
    poll(now);
}

void LinePacer::poll(LineTime now)
{
    // A sink that pushes more bytes gets them released by this loop, not by
    // a nested one, so the order of the bytes stays the order of the pushes.
    if (releasing) return;
    releasing = true;
    for (;;) {
        batch.clear();
        batchLeftLine.clear();
        for (; head < queue.size() && queue[head].due <= now; ++head) {
            batch.push_back(queue[head].byte);
            if (meter) batchLeftLine.push_back(queue[head].due - config.latency);
        }
        if (head == queue.size()) {
            queue.clear();
            head = 0;
        } else if (head >= 4096 && head * 2 >= queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        if (batch.empty()) break;
        if (meter) meter(batch, batchLeftLine);
        sink(batch);
    }
    releasing = false;
}

std::optional<LineTime> LinePacer::nextDue() const
{
    if (head == queue.size()) return std::nullopt;
    return queue[head].due;
}

void LinePacer::clear()
{
    queue.clear();
    head = 0;
    idle = true;
    runBytes = 0;
}

} // namespace zop::line
