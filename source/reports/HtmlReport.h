// The report of a scenario run as one self-contained HTML page, DIR/index.html:
// inline style, no script, no network; pictures are files referenced by
// relative paths (or absolute ones, turned relative to DIR), so the folder
// opens from the file system and can be archived as it is.
//
// The page shows, in this order: a summary (counts, total time, verdict);
// the steps with their status, start, duration and message; the picture
// comparisons of each step (reference, actual picture and difference side by
// side); the LCD recording of the run; a timeline drawn as inline SVG (steps,
// keys held, LED states with blinking, display bytes per 100 ms against what
// the serial line carries); the trace lines around each failure; and, only
// when given, checker findings and line statistics.
//
// The caller fills the plain data model below; nothing in here knows the
// simulator. All text from the model is escaped, so a message or trace line
// holding markup shows as that text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Interrupted: the program ended while the step was running.
enum class ReportStepStatus { Passed, Failed, NotRun, Interrupted };

struct ReportTraceLine {
    double timeMs = 0; // since the start of the run
    std::string text;
};

// Picture files as paths relative to the report folder, or absolute paths.
// An empty path leaves its place empty ("no picture").
struct ReportPictureComparison {
    std::string label; // what was compared, e.g. "LCD" or "panel"
    std::filesystem::path reference;
    std::filesystem::path actual;
    std::filesystem::path difference;
    std::string summary; // what differs, in LCD columns, rows and grey levels; may be empty
    // The packages that last drew the LCD pixels that differ, in time order:
    // where the wrong picture came from, however long ago.
    std::vector<ReportTraceLine> drawnBy;
};

struct ReportStep {
    std::string name; // the step as the scenario states it
    ReportStepStatus status = ReportStepStatus::NotRun;
    double startMs = 0;    // since the start of the run
    double durationMs = 0; // the failure time of a failed step is its end
    std::string message;   // why it failed, or any remark; may be empty
    std::vector<ReportPictureComparison> pictures;
};

// A key pressed or released at a time since the start of the run.
struct ReportKeyEvent {
    double timeMs = 0;
    std::string key;
    bool pressed = true;
};

enum class ReportLedState { Off, On, Blinking };

// One LED: its state from each change on until the next one; off before the
// first change. Changes in time order.
struct ReportLedTrack {
    std::string name;
    struct Change {
        double timeMs = 0;
        ReportLedState state = ReportLedState::Off;
    };
    std::vector<Change> changes;
};

// A table given as text: a title, the column heads and the rows.
struct ReportTable {
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// What the test that drove the run said of itself (a pytest test through the
// plugin): its verdict is the page's.
struct ReportTestResult {
    std::string name;    // the test's id
    std::string outcome; // "passed", "failed", "error" or "skipped"
    std::string message; // the error in one line; may be empty
    std::string details; // the traceback; may be empty
    std::vector<ReportPictureComparison> pictures;
};

struct ReportModel {
    std::string title = "Scenario report";
    std::string subtitle; // e.g. the scenario file and the date of the run
    double totalMs = 0;   // the length of the run
    std::vector<ReportStep> steps;
    std::optional<ReportTestResult> test;

    std::filesystem::path lcdRecording; // animated picture of the LCD; empty: none

    // The timeline. Display bytes are the bytes of display packages the host
    // sent, counted in 100 ms buckets from the start of the run.
    std::vector<ReportKeyEvent> keys;
    std::vector<ReportLedTrack> leds;
    std::vector<std::uint32_t> displayBytesPer100ms;

    // The trace of the whole run in time order; the page shows, for each
    // failed step, the lines before and after its failure time.
    std::vector<ReportTraceLine> trace;
    int traceLinesBefore = 20;
    int traceLinesAfter = 5;

    // Optional sections, shown only when not empty.
    std::vector<std::string> findings;
    std::vector<ReportTable> statistics;
};

// What a serial line at 38,400 baud with 10 bits per byte (start, eight data
// bits, stop) carries in 100 ms.
constexpr std::uint32_t SerialBytesPer100ms = 38400 / 10 / 10;

// The page as text; picture paths are made relative to `reportDirectory`.
std::string renderHtmlReport(const ReportModel& model,
                             const std::filesystem::path& reportDirectory);

// Creates `reportDirectory` when missing and writes index.html into it: the
// page goes to a new temporary file there first and is then renamed over
// index.html, so a reader never sees half a page. Only a regular file is
// replaced: a link, a device, a FIFO or a folder named index.html is refused
// and left as it is. False, with the reason, on failure.
bool writeHtmlReport(const std::filesystem::path& reportDirectory, const ReportModel& model,
                     std::string& error);

// One run of a suite on its index page.
struct ReportIndexEntry {
    std::string name;    // e.g. the scenario file
    std::string outcome; // "passed", "failed", "timed out", "unusable", "interrupted", "not run"
    double seconds = 0;
    std::filesystem::path page; // its page, relative to the index; empty when it has none
    std::string message;        // why it failed, in one line; may be empty
};

// The index of a suite's runs: a verdict (passed only when every run
// passed), the counts, and a row per run with its outcome, time, reason and
// a link to its page. Written as DIR/index.html, as writeHtmlReport writes.
//
// With a live view URL the suite is still running: the verdict says so, the
// page links to the live view (saying that the link works only while the run
// goes on) and reloads itself every few seconds.
std::string renderHtmlIndex(const std::string& title, const std::vector<ReportIndexEntry>& entries,
                            std::string_view liveViewUrl = {});
bool writeHtmlIndex(const std::filesystem::path& reportDirectory, const std::string& title,
                    const std::vector<ReportIndexEntry>& entries, std::string& error,
                    std::string_view liveViewUrl = {});

// The page that stands for a report while its run is going: the link to
// the live view, that it works only during the run, and a reload every few
// seconds, which shows the report once it has replaced this page.
std::string renderHtmlRunningPage(const std::string& title, std::string_view liveViewUrl);
bool writeHtmlRunningPage(const std::filesystem::path& reportDirectory, const std::string& title,
                          std::string_view liveViewUrl, std::string& error);
