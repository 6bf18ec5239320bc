#include "reports/HtmlReport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/SafeFile.h"
#include "text/MarkupText.h"

namespace fs = std::filesystem;

namespace {

const char* statusClass(ReportStepStatus status)
{
    switch (status) {
    case ReportStepStatus::Passed:
        return "passed";
    case ReportStepStatus::Failed:
        return "failed";
    case ReportStepStatus::Interrupted:
        return "interrupted";
    case ReportStepStatus::NotRun:
        break;
    }
    return "notrun";
}

const char* statusText(ReportStepStatus status)
{
    switch (status) {
    case ReportStepStatus::Passed:
        return "passed";
    case ReportStepStatus::Failed:
        return "failed";
    case ReportStepStatus::Interrupted:
        return "interrupted";
    case ReportStepStatus::NotRun:
        break;
    }
    return "not run";
}

std::string number(double value, int decimals = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Milliseconds as "1.234 s" or "850 ms".
std::string duration(double ms)
{
    if (std::abs(ms) >= 1000) return number(ms / 1000, 3) + " s";
    return number(ms) + " ms";
}

// A picture path as a relative URL: absolute paths become relative to the
// report folder; every byte outside the unreserved set is percent-encoded so
// '#', '?', '%' and spaces in file names keep their meaning.
std::string pictureUrl(const fs::path& picture, const fs::path& directory)
{
    fs::path path = picture;
    if (path.is_absolute()) {
        std::error_code error;
        const fs::path relative = fs::relative(path, directory, error);
        if (!error && !relative.empty()) path = relative;
    }
    std::string url;
    if (path.is_absolute()) url = "file://";
    for (unsigned char c : path.generic_string()) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            url += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

const char* Style = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fafafa}
h1{margin:0 0 4px}h2{margin-top:32px;border-bottom:1px solid #ccc}
.sub{color:#666}
.summary span{display:inline-block;margin-right:16px;padding:4px 10px;border-radius:4px}
.verdict.passed{background:#d6f5d6}.verdict.failed{background:#f8d0d0}
.verdict.interrupted{background:#fbe3b0}.verdict.running{background:#d8e6fb}
.live{padding:6px 10px;background:#eef4fd;border:1px solid #b8cdee;border-radius:4px}
table{border-collapse:collapse;background:#fff}
td,th{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}
td{overflow-wrap:anywhere}th,td.num,td.status{white-space:nowrap}
td.num{text-align:right;font-variant-numeric:tabular-nums}
tr.passed .status{color:#186a18;font-weight:bold}
tr.failed .status{color:#b00;font-weight:bold}
tr.notrun .status{color:#777}
tr.interrupted .status{color:#a06000;font-weight:bold}
.message{white-space:pre-wrap;font-family:monospace}
.comparison{display:flex;gap:16px;flex-wrap:wrap;margin:8px 0 16px}
figure{margin:0;background:#fff;border:1px solid #ccc;padding:6px}
figure img{display:block;image-rendering:pixelated}
figcaption{font-size:12px;color:#555}
.missing{display:block;width:128px;height:80px;color:#999;text-align:center;line-height:80px}
pre.trace{background:#fff;border:1px solid #ccc;padding:6px;overflow-x:auto}
pre.trace .at{background:#f8d0d0}
p.difference{font-family:monospace;color:#b00}
svg text{font:11px system-ui,sans-serif}
.timeline{display:grid;grid-template-columns:130px minmax(0,1fr);max-width:1130px;padding-right:8px}
.timeline svg{overflow:visible}
)";

class Page {
public:
    std::string html;

    Page& operator<<(std::string_view text)
    {
        html += text;
        return *this;
    }
    // Text from the model.
    Page& text(std::string_view text)
    {
        html += markupEscaped(text, Markup::Html);
        return *this;
    }
};

// The verdict's class and text. A test that told its outcome decides: the
// page never calls a failed test passed, nor a passed one (that expected a
// command to fail) failed.
std::pair<const char*, const char*> verdictOf(const ReportModel& model, const int (&counts)[4])
{
    if (model.test) {
        if (model.test->outcome == "passed") return {"passed", "PASSED"};
        if (model.test->outcome == "skipped") return {"interrupted", "SKIPPED"};
        return {"failed", "FAILED"};
    }
    if (counts[1] == 0 && counts[2] == 0 && counts[3] == 0 && !model.steps.empty())
        return {"passed", "PASSED"};
    // A run cut short by the end of the program says so, unless a step had
    // failed before: that failure is the verdict.
    if (counts[3] > 0 && counts[1] == 0) return {"interrupted", "INTERRUPTED"};
    return {"failed", "FAILED"};
}

void summary(Page& page, const ReportModel& model)
{
    int counts[4] = {0, 0, 0, 0};
    for (const auto& step : model.steps)
        ++counts[static_cast<int>(step.status)];
    const auto [verdictClass, verdictText] = verdictOf(model, counts);
    page << "<p class=\"summary\"><span class=\"verdict " << verdictClass << "\" id=\"verdict\">"
         << verdictText << "</span>";
    if (model.test) {
        page << "<span id=\"test-outcome\">test ";
        page.text(model.test->outcome);
        page << "</span>";
    }
    page << "<span>" << std::to_string(counts[0]) << " passed</span><span>"
         << std::to_string(counts[1]) << " failed</span>";
    if (counts[3] > 0) page << "<span>" << std::to_string(counts[3]) << " interrupted</span>";
    page << "<span>" << std::to_string(counts[2]) << " not run</span><span>"
         << duration(model.totalMs) << "</span></p>\n";
}

void steps(Page& page, const ReportModel& model)
{
    page << "<h2>Steps</h2>\n<table id=\"steps\"><tr><th>#</th><th>Step</th><th>Status</th>"
            "<th>Start</th><th>Time</th><th>Message</th></tr>\n";
    int index = 0;
    for (const auto& step : model.steps) {
        ++index;
        page << "<tr class=\"" << statusClass(step.status) << "\" id=\"step-"
             << std::to_string(index) << "\"><td class=\"num\">" << std::to_string(index)
             << "</td><td>";
        page.text(step.name);
        page << "</td><td class=\"status\">" << statusText(step.status) << "</td><td class=\"num\">"
             << (step.status == ReportStepStatus::NotRun ? "" : duration(step.startMs))
             << "</td><td class=\"num\">"
             << (step.status == ReportStepStatus::NotRun ? "" : duration(step.durationMs))
             << "</td><td class=\"message\">";
        page.text(step.message);
        page << "</td></tr>\n";
    }
    page << "</table>\n";
}

void figure(Page& page, const fs::path& picture, const char* caption, const fs::path& directory)
{
    page << "<figure>";
    if (picture.empty()) {
        page << "<span class=\"missing\">no picture</span>";
    } else {
        page << "<img src=\"";
        page.text(pictureUrl(picture, directory));
        page << "\" alt=\"" << caption << "\">";
    }
    page << "<figcaption>" << caption << "</figcaption></figure>";
}

void traceLines(Page& page, const std::vector<ReportTraceLine>& lines, const char* id = nullptr)
{
    page << "<pre class=\"trace\"";
    if (id != nullptr) page << " id=\"" << id << "\"";
    page << ">";
    for (const auto& line : lines) {
        page << number(line.timeMs, 1) << " ms  ";
        page.text(line.text);
        page << "\n";
    }
    page << "</pre>\n";
}

// The three pictures side by side, what differs, and where it came from.
void comparison(Page& page, const ReportPictureComparison& comparison, const fs::path& directory)
{
    page << "<div class=\"comparison\">";
    if (!comparison.reference.empty() || !comparison.difference.empty())
        figure(page, comparison.reference, "expected", directory);
    figure(page, comparison.actual, "actual", directory);
    if (!comparison.reference.empty() || !comparison.difference.empty())
        figure(page, comparison.difference, "difference", directory);
    page << "</div>\n";
    if (!comparison.summary.empty()) {
        page << "<p class=\"difference\">";
        page.text(comparison.summary);
        page << "</p>\n";
    }
    if (!comparison.drawnBy.empty()) {
        page << "<h4>The packages that last drew the differing LCD pixels</h4>\n";
        traceLines(page, comparison.drawnBy, "drawn-by");
    }
}

void testResult(Page& page, const ReportModel& model, const fs::path& directory)
{
    if (!model.test) return;
    const ReportTestResult& test = *model.test;
    page << "<h2>Test</h2>\n<p class=\"sub\">";
    page.text(test.name);
    page << "</p>\n";
    if (!test.message.empty()) {
        page << "<p class=\"message\" id=\"test-message\">";
        page.text(test.message);
        page << "</p>\n";
    }
    if (!test.details.empty()) {
        page << "<pre class=\"trace\" id=\"traceback\">";
        page.text(test.details);
        page << "</pre>\n";
    }
    for (const auto& pictures : test.pictures) {
        page << "<h3>";
        page.text(pictures.label);
        page << "</h3>\n";
        comparison(page, pictures, directory);
    }
}

void pictures(Page& page, const ReportModel& model, const fs::path& directory)
{
    bool any = false;
    for (const auto& step : model.steps)
        any = any || !step.pictures.empty();
    if (!any) return;
    page << "<h2>Picture comparisons</h2>\n";
    int index = 0;
    for (const auto& step : model.steps) {
        ++index;
        for (const auto& comparison : step.pictures) {
            page << "<h3>Step " << std::to_string(index) << ": ";
            page.text(step.name);
            if (!comparison.label.empty()) {
                page << " &mdash; ";
                page.text(comparison.label);
            }
            page << " <small class=\"" << statusClass(step.status) << "\">"
                 << statusText(step.status) << "</small></h3>\n";
            ::comparison(page, comparison, directory);
        }
    }
}

void recording(Page& page, const ReportModel& model, const fs::path& directory)
{
    if (model.lcdRecording.empty()) return;
    page << "<h2>LCD recording</h2>\n<div class=\"comparison\">";
    page << "<figure><img id=\"lcd-recording\" src=\"";
    page.text(pictureUrl(model.lcdRecording, directory));
    page << "\" alt=\"LCD recording\"><figcaption>the LCD during the run, in real "
            "time</figcaption></figure></div>\n";
}

// A time step for the axis giving about six ticks, which a narrow window
// still has room for: 1, 2 or 5 times a power of ten milliseconds.
double tickStep(double spanMs)
{
    const double rough = spanMs / 6;
    double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 1.0))));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough) return power * factor;
    return power * 10;
}

const char* stepFill(ReportStepStatus status)
{
    switch (status) {
    case ReportStepStatus::Passed:
        return "#7c7";
    case ReportStepStatus::Interrupted:
        return "#e0a000";
    case ReportStepStatus::Failed:
    case ReportStepStatus::NotRun:
        break;
    }
    return "#e55";
}

// The end of the timeline: the last moment any step, key, LED change or
// display figure reaches.
double timelineEndMs(const ReportModel& model)
{
    double endMs = std::max(model.totalMs, 100.0 * model.displayBytesPer100ms.size());
    for (const auto& step : model.steps)
        endMs = std::max(endMs, step.startMs + step.durationMs);
    for (const auto& key : model.keys)
        endMs = std::max(endMs, key.timeMs);
    for (const auto& led : model.leds)
        for (const auto& change : led.changes)
            endMs = std::max(endMs, change.timeMs);
    return endMs;
}

// The distinct keys in the order they were first pressed, one row each.
std::vector<std::string> keysInPressOrder(const ReportModel& model)
{
    std::vector<std::string> keyNames;
    for (const auto& key : model.keys)
        if (std::find(keyNames.begin(), keyNames.end(), key.key) == keyNames.end())
            keyNames.push_back(key.key);
    return keyNames;
}

// The timeline is two drawings side by side: the row labels in a column of
// fixed width, and the rows themselves, whose times are percentages of the
// drawing's width. The rows so take the page's width, however narrow the
// window, while every text keeps its size; nothing scrolls sideways.
class Timeline {
public:
    Timeline(Page& page, const ReportModel& model, double endMs)
        : page(page), model(model), endMs(endMs), keyNames(keysInPressOrder(model)),
          ledsTop(keysTop + Row * static_cast<double>(keyNames.size()) + 8),
          chartTop(ledsTop + Row * static_cast<double>(model.leds.size()) + 16),
          height(chartTop + ChartHeight + 30)
    {
    }

    void draw()
    {
        page << "<h2>Timeline</h2>\n<div class=\"timeline\">";
        const std::size_t labelsAt = page.html.size();
        page << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\""
             << number(height)
             << "\">\n<defs><pattern id=\"blink\" width=\"6\" height=\"6\" "
                "patternUnits=\"userSpaceOnUse\"><rect width=\"3\" height=\"6\" "
                "fill=\"#e0a000\"/></pattern></defs>\n";
        timeAxis();
        stepRow();
        keyRows();
        ledRows();
        displayChart();
        failureLines();
        page << "</svg></div>\n";
        page.html.insert(labelsAt, "<svg class=\"labels\" xmlns=\"http://www.w3.org/2000/svg\" "
                                   "width=\"130\" height=\"" +
                                       number(height) + "\">" + labels.html + "</svg>");
    }

private:
    static constexpr double Row = 16, ChartHeight = 90;
    static constexpr double stepsTop = 20;
    static constexpr double keysTop = stepsTop + Row + 8;

    // A time as a position across the rows, in per cent of their width.
    std::string x(double ms) const
    {
        return number(std::clamp(ms, 0.0, endMs) / endMs * 100, 3) + "%";
    }
    std::string span(double from, double to) const
    {
        const double width = (std::clamp(to, 0.0, endMs) - std::clamp(from, 0.0, endMs)) / endMs;
        return number(std::max(width * 100, 0.1), 3) + "%";
    }
    void label(double top, std::string_view text)
    {
        labels << "<text x=\"4\" y=\"" << number(top + Row - 4, 1) << "\">";
        labels.text(text);
        labels << "</text>";
    }
    void bar(double from, double to, double top, const char* fill, std::string_view tip)
    {
        page << "<rect x=\"" << x(from) << "\" y=\"" << number(top + 2, 1) << "\" width=\""
             << span(from, to) << "\" height=\"" << number(Row - 4) << "\" fill=\"" << fill
             << "\"><title>";
        page.text(tip);
        page << "</title></rect>";
    }

    // The time axis with its grid.
    void timeAxis()
    {
        const double step = tickStep(endMs);
        for (double t = 0; t <= endMs + 1e-9; t += step) {
            const char* anchor = t == 0 ? "start" : t + step > endMs + 1e-9 ? "end" : "middle";
            page << "<line x1=\"" << x(t) << "\" x2=\"" << x(t) << "\" y1=\"" << number(stepsTop)
                 << "\" y2=\"" << number(chartTop + ChartHeight) << "\" stroke=\"#ddd\"/><text x=\""
                 << x(t) << "\" y=\"" << number(chartTop + ChartHeight + 14) << "\" text-anchor=\""
                 << anchor << "\">"
                 << (step >= 1000 ? number(t / 1000, step >= 10000 ? 0 : 1) + " s"
                                  : number(t) + " ms")
                 << "</text>";
        }
        page << "\n";
    }

    void stepRow()
    {
        label(stepsTop, "steps");
        for (const auto& s : model.steps) {
            if (s.status == ReportStepStatus::NotRun) continue;
            bar(s.startMs, s.startMs + s.durationMs, stepsTop, stepFill(s.status), s.name);
        }
        page << "\n";
    }

    // Keys: a bar from each press to its release (or to the end).
    void keyRows()
    {
        for (std::size_t row = 0; row < keyNames.size(); ++row) {
            const double top = keysTop + Row * static_cast<double>(row);
            label(top, "key " + keyNames[row]);
            double pressedAt = -1;
            for (const auto& key : model.keys) {
                if (key.key != keyNames[row]) continue;
                if (key.pressed && pressedAt < 0) {
                    pressedAt = key.timeMs;
                } else if (!key.pressed && pressedAt >= 0) {
                    bar(pressedAt, key.timeMs, top, "#58c", keyNames[row]);
                    pressedAt = -1;
                }
            }
            if (pressedAt >= 0) bar(pressedAt, endMs, top, "#58c", keyNames[row]);
        }
        page << "\n";
    }

    // LEDs: solid while on, striped while blinking.
    void ledRows()
    {
        for (std::size_t row = 0; row < model.leds.size(); ++row) {
            const auto& led = model.leds[row];
            const double top = ledsTop + Row * static_cast<double>(row);
            label(top, "LED " + led.name);
            for (std::size_t i = 0; i < led.changes.size(); ++i) {
                const auto& change = led.changes[i];
                const double until = i + 1 < led.changes.size() ? led.changes[i + 1].timeMs : endMs;
                if (change.state == ReportLedState::On)
                    bar(change.timeMs, until, top, "#e0a000", led.name + " on");
                else if (change.state == ReportLedState::Blinking)
                    bar(change.timeMs, until, top, "url(#blink)", led.name + " blinking");
            }
        }
        page << "\n";
    }

    // Display bytes per 100 ms against what the serial line carries.
    void displayChart()
    {
        std::uint32_t peak = SerialBytesPer100ms;
        for (auto bytes : model.displayBytesPer100ms)
            peak = std::max(peak, bytes);
        const double top = peak * 1.1;
        auto y = [&](double bytes) { return chartTop + ChartHeight - bytes / top * ChartHeight; };
        labels << "<text x=\"4\" y=\"" << number(chartTop + 12) << "\">display bytes</text>"
               << "<text x=\"4\" y=\"" << number(chartTop + 26) << "\">per 100 ms</text>";
        for (std::size_t i = 0; i < model.displayBytesPer100ms.size(); ++i) {
            const auto bytes = model.displayBytesPer100ms[i];
            if (bytes == 0) continue;
            const double from = 100.0 * static_cast<double>(i);
            page << "<rect x=\"" << x(from) << "\" y=\"" << number(y(bytes), 1) << "\" width=\""
                 << span(from, from + 100) << "\" height=\""
                 << number(chartTop + ChartHeight - y(bytes), 1) << "\" fill=\""
                 << (bytes > SerialBytesPer100ms ? "#e55" : "#58c") << "\"><title>" << number(from)
                 << " ms: " << std::to_string(bytes) << " bytes</title></rect>";
        }
        page << "<line x1=\"0\" x2=\"100%\" y1=\"" << number(y(SerialBytesPer100ms), 1)
             << "\" y2=\"" << number(y(SerialBytesPer100ms), 1)
             << "\" stroke=\"#b00\" stroke-dasharray=\"4 3\"/><text x=\"100%\" y=\""
             << number(y(SerialBytesPer100ms) - 3, 1)
             << "\" text-anchor=\"end\" fill=\"#b00\">serial line: "
             << std::to_string(SerialBytesPer100ms) << " bytes per 100 ms (38,400 baud)</text>"
             << "<line x1=\"0\" x2=\"100%\" y1=\"" << number(chartTop + ChartHeight) << "\" y2=\""
             << number(chartTop + ChartHeight) << "\" stroke=\"#888\"/>\n";
    }

    // Failures and interruptions as lines across all rows.
    void failureLines()
    {
        for (const auto& s : model.steps)
            if (s.status == ReportStepStatus::Failed || s.status == ReportStepStatus::Interrupted) {
                const std::string at = x(s.startMs + s.durationMs);
                page << "<line x1=\"" << at << "\" x2=\"" << at << "\" y1=\"" << number(stepsTop)
                     << "\" y2=\"" << number(chartTop + ChartHeight) << "\" stroke=\""
                     << (s.status == ReportStepStatus::Failed ? "#b00" : "#a06000") << "\"/>";
            }
    }

    Page& page;
    const ReportModel& model;
    const double endMs;
    const std::vector<std::string> keyNames;
    const double ledsTop;
    const double chartTop;
    const double height;
    Page labels;
};

void timeline(Page& page, const ReportModel& model)
{
    const double endMs = timelineEndMs(model);
    if (endMs <= 0) return;
    Timeline(page, model, endMs).draw();
}

void traceAroundFailures(Page& page, const ReportModel& model)
{
    if (model.trace.empty()) return;
    bool heading = false;
    int index = 0;
    for (const auto& step : model.steps) {
        ++index;
        const bool failed = step.status == ReportStepStatus::Failed;
        if (!failed && step.status != ReportStepStatus::Interrupted) continue;
        if (!heading) {
            page << "<h2>Trace around failures</h2>\n";
            heading = true;
        }
        const double failedAt = step.startMs + step.durationMs;
        // The first line after the failure; the line before it is marked.
        const auto after =
            std::upper_bound(model.trace.begin(), model.trace.end(), failedAt,
                             [](double t, const ReportTraceLine& line) { return t < line.timeMs; });
        const auto position = static_cast<long>(after - model.trace.begin());
        const long first = std::max(0L, position - std::max(model.traceLinesBefore, 0));
        const long last = std::min(static_cast<long>(model.trace.size()),
                                   position + std::max(model.traceLinesAfter, 0));
        page << "<h3>Step " << std::to_string(index) << ": ";
        page.text(step.name);
        page << (failed ? " failed at " : " interrupted at ") << duration(failedAt)
             << "</h3>\n<pre class=\"trace\">";
        for (long i = first; i < last; ++i) {
            const auto& line = model.trace[static_cast<std::size_t>(i)];
            const bool at = i == position - 1;
            page << (at ? "<span class=\"at\">" : "") << number(line.timeMs, 1) << " ms  ";
            page.text(line.text);
            page << (at ? "</span>" : "") << "\n";
        }
        page << "</pre>\n";
    }
}

void optionalSections(Page& page, const ReportModel& model)
{
    if (!model.findings.empty()) {
        page << "<h2>Checker findings</h2>\n<ul id=\"findings\">\n";
        for (const auto& finding : model.findings) {
            page << "<li class=\"message\">";
            page.text(finding);
            page << "</li>\n";
        }
        page << "</ul>\n";
    }
    if (!model.statistics.empty()) {
        page << "<h2>Line statistics</h2>\n";
        for (const auto& table : model.statistics) {
            if (!table.title.empty()) {
                page << "<h3>";
                page.text(table.title);
                page << "</h3>\n";
            }
            page << "<table class=\"statistics\">";
            if (!table.header.empty()) {
                page << "<tr>";
                for (const auto& head : table.header) {
                    page << "<th>";
                    page.text(head);
                    page << "</th>";
                }
                page << "</tr>";
            }
            for (const auto& row : table.rows) {
                page << "<tr>";
                for (const auto& cell : row) {
                    page << "<td>";
                    page.text(cell);
                    page << "</td>";
                }
                page << "</tr>\n";
            }
            page << "</table>\n";
        }
    }
}

} // namespace

namespace {

// The page runs no script at all: even text that slipped past escaping
// could not run.
// A page of a run still going reloads itself (no script: a refresh), so that
// it shows how the run went on, and at the end the report that replaced it.
constexpr int runningPageRefreshSeconds = 5;

void pageHead(Page& page, const std::string& title, const std::string& subtitle,
              bool running = false)
{
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
            "object-src 'none'; base-uri 'none'\">\n";
    if (running)
        page << "<meta http-equiv=\"refresh\" content=\""
             << std::to_string(runningPageRefreshSeconds) << "\">\n";
    page << "<title>";
    page.text(title);
    page << "</title>\n<style>" << Style << "</style></head>\n<body>\n<h1>";
    page.text(title);
    page << "</h1>\n";
    if (!subtitle.empty()) {
        page << "<p class=\"sub\">";
        page.text(subtitle);
        page << "</p>\n";
    }
}

// Where the run can be watched while it goes on, and for how long.
void liveViewLink(Page& page, std::string_view url)
{
    page << "<p class=\"live\" id=\"live-view\">Running: watch it live at <a href=\"";
    page.text(url);
    page << "\">";
    page.text(url);
    page << "</a>. The link works only while the run goes on; this page is replaced when the "
            "run ends.</p>\n";
}

bool writePage(const fs::path& reportDirectory, const std::string& html, std::string& error)
{
    std::error_code code;
    fs::create_directories(reportDirectory, code);
    if (code) {
        error = "cannot create " + reportDirectory.string() + ": " + code.message();
        return false;
    }
    // Only a regular file or a new name is replaced: a link, a device, a FIFO
    // or a folder someone put at the name stays as it is.
    if (auto problem = files::writeWholeFile(
            reportDirectory / "index.html",
            {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()})) {
        error = "cannot write " + *problem;
        return false;
    }
    return true;
}

} // namespace

std::string renderHtmlReport(const ReportModel& model, const fs::path& reportDirectory)
{
    Page page;
    page.html.reserve(64 * 1024);
    pageHead(page, model.title, model.subtitle);
    summary(page, model);
    testResult(page, model, reportDirectory);
    steps(page, model);
    pictures(page, model, reportDirectory);
    recording(page, model, reportDirectory);
    timeline(page, model);
    traceAroundFailures(page, model);
    optionalSections(page, model);
    page << "</body></html>\n";
    return std::move(page.html);
}

bool writeHtmlReport(const fs::path& reportDirectory, const ReportModel& model, std::string& error)
{
    return writePage(reportDirectory, renderHtmlReport(model, reportDirectory), error);
}

std::string renderHtmlRunningPage(const std::string& title, std::string_view liveViewUrl)
{
    Page page;
    pageHead(page, title, "", true);
    page << "<p class=\"summary\"><span class=\"verdict running\" "
            "id=\"verdict\">RUNNING</span></p>\n";
    liveViewLink(page, liveViewUrl);
    page << "</body></html>\n";
    return std::move(page.html);
}

bool writeHtmlRunningPage(const fs::path& reportDirectory, const std::string& title,
                          std::string_view liveViewUrl, std::string& error)
{
    return writePage(reportDirectory, renderHtmlRunningPage(title, liveViewUrl), error);
}

std::string renderHtmlIndex(const std::string& title, const std::vector<ReportIndexEntry>& entries,
                            std::string_view liveViewUrl)
{
    std::size_t passed = 0;
    for (const auto& entry : entries)
        if (entry.outcome == "passed") ++passed;
    const bool allPassed = passed == entries.size() && !entries.empty();
    double totalSeconds = 0;
    for (const auto& entry : entries)
        totalSeconds += entry.seconds;
    const bool running = !liveViewUrl.empty();
    const char* verdict = running ? "running" : allPassed ? "passed" : "failed";
    const char* verdictText = running ? "RUNNING" : allPassed ? "PASSED" : "FAILED";
    Page page;
    pageHead(page, title, "", running);
    page << "<p class=\"summary\"><span class=\"verdict " << verdict << "\" id=\"verdict\">"
         << verdictText << "</span><span>" << std::to_string(passed) << " of "
         << std::to_string(entries.size()) << " passed</span><span>"
         << duration(totalSeconds * 1000) << "</span></p>\n";
    if (running) liveViewLink(page, liveViewUrl);
    page << "<table id=\"runs\"><tr><th>#</th><th>Run</th><th>Outcome</th><th>Time</th>"
            "<th>Message</th></tr>\n";
    int index = 0;
    for (const auto& entry : entries) {
        ++index;
        const char* rowClass = entry.outcome == "passed"    ? "passed"
                               : entry.outcome == "not run" ? "notrun"
                                                            : "failed";
        page << "<tr class=\"" << rowClass << "\" id=\"run-" << std::to_string(index)
             << "\"><td class=\"num\">" << std::to_string(index) << "</td><td>";
        if (entry.page.empty()) {
            page.text(entry.name);
        } else {
            page << "<a href=\"";
            page.text(pictureUrl(entry.page, {}));
            page << "\">";
            page.text(entry.name);
            page << "</a>";
        }
        page << "</td><td class=\"status\">";
        page.text(entry.outcome);
        page << "</td><td class=\"num\">"
             << (entry.outcome == "not run" ? "" : duration(entry.seconds * 1000))
             << "</td><td class=\"message\">";
        page.text(entry.message);
        page << "</td></tr>\n";
    }
    page << "</table>\n</body></html>\n";
    return std::move(page.html);
}

bool writeHtmlIndex(const fs::path& reportDirectory, const std::string& title,
                    const std::vector<ReportIndexEntry>& entries, std::string& error,
                    std::string_view liveViewUrl)
{
    return writePage(reportDirectory, renderHtmlIndex(title, entries, liveViewUrl), error);
}
