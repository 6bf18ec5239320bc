#include "app/SessionRecords.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "WireFormat.h"
#include "automation/Names.h"
#include "devices/Keyboard.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "files/SafeFile.h"
#include "panel/PanelDescription.h"
#include "render/ImageFiles.h"
#include "render/PanelRenderer.h"
#include "reports/AnimationRecorder.h"
#include "reports/LinkCapture.h"
#include "wire/PackageDecoder.h"

namespace {

// The trace keeps the lines before a failure; a scenario ends at its first
// one. A control session goes on after a failure: the lines around each of
// its first failures are kept aside (as many as the report shows).
constexpr std::size_t traceLinesKept = 400;
constexpr std::size_t linesBeforeFailure = 20, linesAfterFailure = 5;
constexpr std::size_t failuresTraced = 50;
// Pictures copied into the report are LCD pictures of a few kilobytes.
constexpr std::size_t largestPicture = 16u << 20;

std::uint64_t micros(std::chrono::steady_clock::duration span)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

ReportStepStatus reportStatus(StepOutcome::Status status)
{
    switch (status) {
    case StepOutcome::Status::Passed:
        return ReportStepStatus::Passed;
    case StepOutcome::Status::Failed:
        return ReportStepStatus::Failed;
    case StepOutcome::Status::Interrupted:
        return ReportStepStatus::Interrupted;
    case StepOutcome::Status::NotRun:
        break;
    }
    return ReportStepStatus::NotRun;
}

// "2026-12-17 06:14:45 UTC"
std::string utcText(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

} // namespace

SessionRecords::SessionRecords(Platform& platform, const LCD& lcd, const LEDs& leds,
                               const Keyboard& keyboard, PanelRenderer& renderer,
                               const Canvas& panel)
    : platform(platform), lcd(lcd), leds(leds), keyboard(keyboard), renderer(renderer),
      panel(panel), started(platform.now()), startedWall(std::chrono::system_clock::now())
{
}

SessionRecords::~SessionRecords()
{
    finish();
}

bool openSessionFiles(const Settings& settings, SessionFiles& files, std::string& error)
{
    std::vector<std::filesystem::path> created;
    auto openOne = [&](const std::string& path, int& fd) {
        const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path));
        std::string problem;
        fd = files::openForWriting(path, false, problem);
        if (fd < 0) {
            error = problem;
            return false;
        }
        if (!existed) created.push_back(path);
        return true;
    };
    auto undo = [&] {
        for (int* fd : {&files.pcap, &files.lcd, &files.panel})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        for (auto path = created.rbegin(); path != created.rend(); ++path) {
            std::error_code ignored;
            std::filesystem::remove(*path, ignored);
        }
        return false;
    };

    std::optional<std::string> lcdPath = settings.recordLcdFile;
    if (settings.reportDirectory) {
        const std::filesystem::path directory(*settings.reportDirectory);
        std::error_code problem;
        // The report's files go into a folder or a new name, never through a
        // link someone put at the name to have them land elsewhere.
        if (std::filesystem::is_symlink(directory, problem)) {
            error = "Unable to write the report to " + directory.string() +
                    ": it is a symbolic link, not a folder";
            return undo();
        }
        const bool existed = std::filesystem::exists(directory);
        std::filesystem::create_directories(directory, problem);
        if (problem || ::access(directory.c_str(), W_OK | X_OK) != 0) {
            error = "Unable to write the report to " + directory.string() + ": " +
                    (problem ? problem.message() : std::string("not writable"));
            return undo();
        }
        if (!existed) created.push_back(directory);
        files.report = directory;
        if (!lcdPath) lcdPath = (directory / "lcd.png").string();
    }
    if (settings.pcapFile && !openOne(*settings.pcapFile, files.pcap)) return undo();
    if (lcdPath && !openOne(*lcdPath, files.lcd)) return undo();
    if (settings.recordPanelFile && !openOne(*settings.recordPanelFile, files.panel)) return undo();
    if (lcdPath) files.lcdPath = *lcdPath;
    if (settings.pcapFile) files.pcapPath = *settings.pcapFile;
    if (settings.recordPanelFile) files.panelPath = *settings.recordPanelFile;
    return true;
}

void SessionRecords::start(const SessionFiles& files)
{
    captureFd = files.pcap;
    lcdFd = files.lcd;
    panelFd = files.panel;
    // Whole, so that a picture path made from it is right from any page.
    if (files.report) reportDirectory = std::filesystem::absolute(*files.report);
    if (captureFd >= 0) {
        capture = std::make_unique<LinkCapture>(captureFd);
        capturePath = files.pcapPath;
    }
    if (lcdFd >= 0) {
        lcdRecorder = std::make_unique<AnimationRecorder>(lcdFd);
        lcdRecordingPath = files.lcdPath;
    }
    if (panelFd >= 0) {
        panelRecorder = std::make_unique<AnimationRecorder>(panelFd);
        panelRecordingPath = files.panelPath;
    }
    started = platform.now();
    startedWall = std::chrono::system_clock::now();
    for (LEDIDTypes id : reportedLeds)
        ledTracks.push_back({ledName(id), {}});
    lastLedStates.assign(ledTracks.size(), 0);
    if (reportDirectory) lastDrawing.assign(LCD::banks * LCD::columns, nullptr);
}

std::uint64_t SessionRecords::wallUs() const
{
    const auto epoch =
        std::chrono::duration_cast<std::chrono::microseconds>(startedWall.time_since_epoch())
            .count();
    return static_cast<std::uint64_t>(epoch) + micros(platform.now() - started);
}

double SessionRecords::runMs() const
{
    return static_cast<double>(micros(platform.now() - started)) / 1000.0;
}

void SessionRecords::presented()
{
    if (finished || !wantsPictures()) return;
    if (reportDirectory) noteKeysAndLeds();
    // A sample is due already: nothing more to do. In a display flood that
    // is nearly every presentation, and not even the clock is read.
    if (dirty) return;
    dirty = true;
    if (animationFrames) return;
    const auto now = platform.now();
    const auto sinceLast = now - lastSample;
    if (sinceLast >= samplePeriod) {
        sample();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(samplePeriod - sinceLast);
    platform.setTimer(SampleTimerId, std::max(1, static_cast<int>(wait.count())));
}

void SessionRecords::sampleDue()
{
    platform.stopTimer(SampleTimerId);
    if (!finished && dirty) sample();
}

// A change noted after the last frame is sampled as any other once the
// animation is over.
void SessionRecords::animationPlaying(bool playing)
{
    animationFrames = playing;
    if (playing || !dirty) return;
    dirty = false;
    presented();
}

void SessionRecords::sampleAt(std::chrono::steady_clock::time_point shownAt)
{
    if (finished || !wantsPictures()) return;
    platform.stopTimer(SampleTimerId);
    sample(shownAt);
}

void SessionRecords::tick()
{
    if (finished) return;
    // The capture gathers its blocks between ticks: a crash loses at most
    // the traffic of the last tick.
    if (capture) capture->flush();
    if (reportDirectory) noteKeysAndLeds();
    // Only where the shell missed the sample timer.
    if (dirty && platform.now() - lastSample >= 2 * samplePeriod) sample();
    reportCuts();
}

// A record cut off by a full disk is said once, when the next tick or the
// end notices it; the run then ends with a failure.
void SessionRecords::reportCuts()
{
    auto report = [this](bool ok, bool& reported, const std::string& path,
                         const std::string& error) {
        if (ok || reported) return;
        reported = cutReported = true;
        std::fprintf(stderr, "%s is cut off (%s): it holds what was written before\n", path.c_str(),
                     error.c_str());
    };
    if (capture) report(capture->ok(), captureCut, capturePath, capture->error());
    if (lcdRecorder)
        report(lcdRecorder->ok(), lcdCut, lcdRecordingPath.string(), lcdRecorder->error());
    if (panelRecorder)
        report(panelRecorder->ok(), panelCut, panelRecordingPath, panelRecorder->error());
}

void SessionRecords::sample(std::optional<std::chrono::steady_clock::time_point> at)
{
    // What waited for this sample is drawn now; its presentation is this
    // sample's, not a new change.
    dirty = true;
    renderer.drawFrame();
    dirty = false;
    lastSample = std::max(lastSample, at.value_or(platform.now()));
    const std::uint64_t time = micros(lastSample - started);
    if (lcdRecorder) lcdRecorder->frame(lcd.surface(), time);
    if (panelRecorder) panelRecorder->frame(panel, time);
}

void SessionRecords::noteKeysAndLeds()
{
    const double now = runMs();
    const int keys = keyboard.statusWord();
    if (keys != lastKeyBits) {
        for (int bit = 0; bit < 16; ++bit) {
            const int mask = 1 << bit;
            if ((keys & mask) != (lastKeyBits & mask))
                keyEvents.push_back(
                    {now, panel::keys[static_cast<std::size_t>(bit)].bitName, (keys & mask) != 0});
        }
        lastKeyBits = keys;
    }
    for (std::size_t i = 0; i < ledTracks.size(); ++i) {
        const LEDIDTypes id = reportedLeds[i];
        int state = leds.led(id).isOn() ? 1 : 0;
        if (id == AlarmLEDID && leds.alarmRequested()) state = 2;
        if (state == lastLedStates[i]) continue;
        lastLedStates[i] = state;
        ledTracks[i].changes.push_back({now, state == 2   ? ReportLedState::Blinking
                                             : state == 1 ? ReportLedState::On
                                                          : ReportLedState::Off});
    }
}

void SessionRecords::sessionStarted()
{
    if (capture && !finished) capture->endSession(wallUs());
}

void SessionRecords::bytesFromLink(const u_int8* bytes, int length)
{
    if (capture && !finished) capture->received(bytes, static_cast<std::size_t>(length), wallUs());
}

void SessionRecords::bytesToLink(const u_int8* bytes, int length)
{
    if (capture && !finished) capture->sent(bytes, static_cast<std::size_t>(length), wallUs());
}

void SessionRecords::packageReceived(const u_int8* package, int length)
{
    if (!reportDirectory || finished) return;
    if (length > wire::typeOffset && package[wire::typeOffset] == DisplayPackageType) {
        const auto bucket = static_cast<std::size_t>(runMs() / 100.0);
        if (displayBytes.size() <= bucket) displayBytes.resize(bucket + 1, 0);
        displayBytes[bucket] += static_cast<std::uint32_t>(length);
    }
    traceLine(WireDirection::HostToPanel, package, length);
    if (length > wire::typeOffset && package[wire::typeOffset] == DisplayPackageType)
        noteDrawing(package, length);
}

void SessionRecords::packageSent(const u_int8* package, int length)
{
    if (reportDirectory && !finished) traceLine(WireDirection::PanelToHost, package, length);
}

void SessionRecords::traceLine(WireDirection direction, const u_int8* package, int length)
{
    if (trace.size() >= 2 * traceLinesKept) {
        trace.erase(trace.begin(), trace.begin() + static_cast<long>(traceLinesKept));
        traceFirst += traceLinesKept;
    }
    trace.push_back(
        {runMs(), describePackage({package, static_cast<std::size_t>(length)}, direction)});
    const std::uint64_t number = traceFirst + trace.size() - 1;
    if (number < keepUntil && number >= keptThrough) {
        keptTrace.emplace_back(number, trace.back());
        keptThrough = number + 1;
    }
}

void SessionRecords::keepTraceAroundNow()
{
    if (!reportDirectory || finished || failuresKept == failuresTraced) return;
    ++failuresKept;
    const std::uint64_t end = traceFirst + trace.size();
    for (std::uint64_t number = std::max(
             {keptThrough, traceFirst, end > linesBeforeFailure ? end - linesBeforeFailure : 0});
         number < end; ++number)
        keptTrace.emplace_back(number, trace[number - traceFirst]);
    keptThrough = std::max(keptThrough, end);
    keepUntil = end + linesAfterFailure;
}

// A copy of a picture in the report's folder, so that the folder holds the
// whole report; empty (no picture) when it cannot be read or written.
// `name` is relative to the report's folder; the path returned is whole, so
// that a page in a folder of its own finds the picture too.
std::filesystem::path SessionRecords::copyIntoReport(const std::filesystem::path& picture,
                                                     const std::string& name)
{
    if (picture.empty()) return {};
    // A picture saved into the folder already stays where it is.
    std::error_code error;
    const auto inside = std::filesystem::relative(picture, *reportDirectory, error);
    if (!error && !inside.empty() && *inside.begin() != ".." &&
        std::filesystem::is_regular_file(picture, error))
        return *reportDirectory / inside;
    // Only a regular file is read, without waiting on a FIFO put at its name.
    std::string problem;
    const std::optional<std::string> contents =
        files::readRegularFile(picture, largestPicture, problem);
    if (!contents) return {};
    const std::vector<std::uint8_t> data(contents->begin(), contents->end());
    std::filesystem::create_directories((*reportDirectory / name).parent_path(), error);
    if (files::writeWholeFile(*reportDirectory / name, data)) return {};
    return *reportDirectory / name;
}

void SessionRecords::noteDrawing(const u_int8* package, int length)
{
    if (length <= wire::subTypeOffset) return;
    auto drawing = std::make_shared<const ReportTraceLine>(trace.back());
    const u_int8 subType = package[wire::subTypeOffset];
    if (subType == ClearPackageType || subType == PowerUpResponsePackageType) {
        // A clear, or the start-up animation a power-up response may start.
        std::fill(lastDrawing.begin(), lastDrawing.end(), drawing);
        return;
    }
    const bool quartets = subType == BWPixelQuartetPackageType;
    if (!quartets && subType != ColorPixelOctetPackageType) return;
    if (length <= wire::subTypeOffset + 3) return;
    // As the LCD reads them: the column counter is one byte and wraps, a
    // one-bit byte fills two columns, and cells outside the LCD are skipped.
    u_int8 column = package[wire::subTypeOffset + 1];
    const int bank = package[wire::subTypeOffset + 2];
    const int columnsDrawn = package[wire::subTypeOffset + 3] / 2 * (quartets ? 2 : 1);
    for (int i = 0; i < columnsDrawn; ++i, ++column)
        if (bank < LCD::banks && column < LCD::columns)
            lastDrawing[static_cast<std::size_t>(bank * LCD::columns + column)] = drawing;
}

// The distinct packages that last drew the cells of these pixels, in time
// order; a few dozen at most, the latest.
std::vector<std::pair<double, std::string>>
SessionRecords::packagesThatDrew(const std::vector<LcdPixel>& pixels) const
{
    constexpr std::size_t mostShown = 40;
    std::vector<const ReportTraceLine*> drawings;
    for (const LcdPixel& pixel : pixels) {
        const std::size_t cell =
            static_cast<std::size_t>(pixel.row / 4 * LCD::columns + pixel.column);
        if (cell >= lastDrawing.size() || !lastDrawing[cell]) continue;
        const ReportTraceLine* drawing = lastDrawing[cell].get();
        if (std::find(drawings.begin(), drawings.end(), drawing) == drawings.end())
            drawings.push_back(drawing);
    }
    std::sort(
        drawings.begin(), drawings.end(),
        [](const ReportTraceLine* a, const ReportTraceLine* b) { return a->timeMs < b->timeMs; });
    if (drawings.size() > mostShown)
        drawings.erase(drawings.begin(), drawings.end() - static_cast<long>(mostShown));
    std::vector<std::pair<double, std::string>> lines;
    for (const ReportTraceLine* drawing : drawings)
        lines.emplace_back(drawing->timeMs, drawing->text);
    return lines;
}

void SessionRecords::stepFailedNow(StepOutcome& step)
{
    if (!reportDirectory || finished) return;
    keepTraceAroundNow();
    if (step.drawnBy.empty()) step.drawnBy = packagesThatDrew(step.differingPixels);
}

ReportStep SessionRecords::reportStep(const StepOutcome& step, double runStartMs,
                                      const std::string& prefix)
{
    ReportStep reportStep;
    reportStep.name = step.description;
    reportStep.status = reportStatus(step.status);
    reportStep.startMs = runStartMs + static_cast<double>(step.startMs);
    reportStep.durationMs = static_cast<double>(step.durationMs);
    reportStep.message = step.message;
    if (step.reference.empty()) return reportStep;
    ReportPictureComparison comparison;
    comparison.label = "LCD";
    comparison.reference = copyIntoReport(step.reference, prefix + "reference.png");
    comparison.actual = copyIntoReport(step.actual, prefix + "actual.png");
    comparison.difference = copyIntoReport(step.difference, prefix + "difference.png");
    comparison.summary = step.differenceSummary;
    // A scenario ends at its failure: what drew the LCD then is what draws it now.
    const auto drawnBy = step.drawnBy.empty() && step.status == StepOutcome::Status::Failed
                             ? packagesThatDrew(step.differingPixels)
                             : step.drawnBy;
    for (const auto& [timeMs, text] : drawnBy)
        comparison.drawnBy.push_back({timeMs, text});
    reportStep.pictures.push_back(std::move(comparison));
    return reportStep;
}

ReportTestResult SessionRecords::reportTest(const TestVerdict& verdict, const std::string& prefix)
{
    ReportTestResult test{verdict.name, verdict.outcome, verdict.message, verdict.details, {}};
    if (!verdict.expected.empty() || !verdict.actual.empty()) {
        ReportPictureComparison lcdPictures;
        lcdPictures.label = "LCD";
        lcdPictures.reference = copyIntoReport(verdict.expected, prefix + "test-expected.png");
        lcdPictures.actual = copyIntoReport(verdict.actual, prefix + "test-actual.png");
        lcdPictures.difference = copyIntoReport(verdict.difference, prefix + "test-difference.png");
        test.pictures.push_back(std::move(lcdPictures));
    }
    if (!verdict.panel.empty()) {
        ReportPictureComparison panelPicture;
        panelPicture.label = "panel";
        panelPicture.actual = copyIntoReport(verdict.panel, prefix + "test-panel.png");
        test.pictures.push_back(std::move(panelPicture));
    }
    return test;
}

// Picture names begin with `picturePrefix`, relative to the report's folder.
ReportModel SessionRecords::reportModel(const ScenarioOutcome& outcome,
                                        const std::string& picturePrefix)
{
    ReportModel model;
    if (outcome.test) {
        model.title = "Test " + outcome.test->name;
        model.subtitle = "the test and the commands it sent, from " + utcText(startedWall);
        model.test = reportTest(*outcome.test, picturePrefix);
    } else if (outcome.file.empty()) {
        model.title = "Control session";
        model.subtitle = "the commands of the control channel, from " + utcText(startedWall);
    } else {
        model.title = "Scenario " + outcome.file.filename().string();
        model.subtitle = outcome.file.string();
    }
    model.totalMs = static_cast<double>(outcome.totalMs);
    // The steps on the time line of the records, which began before the run
    // (before the link was set up, or with an earlier scenario).
    double runStartMs = 0;
    if (outcome.startedAtMs) {
        const auto recordsStartMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch())
                .count();
        const auto offset = static_cast<double>(*outcome.startedAtMs - recordsStartMs);
        if (offset > 0 && offset <= runMs()) runStartMs = offset;
    }
    for (const auto& step : outcome.steps)
        model.steps.push_back(
            reportStep(step, runStartMs,
                       picturePrefix + "step" + std::to_string(model.steps.size() + 1) + "-"));
    if (!lcdRecordingPath.empty()) model.lcdRecording = std::filesystem::absolute(lcdRecordingPath);
    model.keys = keyEvents;
    model.leds = ledTracks;
    model.displayBytesPer100ms = displayBytes;
    // The lines kept around failures that the window has dropped, then the window.
    for (const auto& [number, line] : keptTrace)
        if (number < traceFirst) model.trace.push_back(line);
    model.trace.insert(model.trace.end(), trace.begin(), trace.end());
    model.traceLinesBefore = static_cast<int>(linesBeforeFailure);
    model.traceLinesAfter = static_cast<int>(linesAfterFailure);
    return model;
}

void SessionRecords::expectScenarios(const std::vector<std::filesystem::path>& files)
{
    if (files.size() < 2) return;
    suiteFiles = files;
    suiteEntries.assign(files.size(), std::nullopt);
}

namespace {

// "02-login" for the second scenario, login.yaml: unique, and safe as a
// folder name.
std::string suitePageFolder(std::size_t index, const std::filesystem::path& file)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02zu-", index + 1);
    std::string name = number;
    for (char c : file.stem().string())
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return name;
}

const char* outcomeText(const ScenarioOutcome& outcome)
{
    switch (outcome.status) {
    case 0:
        return outcome.steps.empty() ||
                       outcome.steps.back().status != StepOutcome::Status::Interrupted
                   ? "passed"
                   : "interrupted";
    case 42:
        return "timed out";
    case 2:
        return "unusable";
    default:
        return "failed";
    }
}

} // namespace

void SessionRecords::scenarioFinished(const ScenarioOutcome& outcome)
{
    if (!reportDirectory || finished) return;
    // The recording goes on (another scenario may follow); finish() completes it.
    std::string error;
    const auto suiteIndex = std::find(suiteFiles.begin(), suiteFiles.end(), outcome.file);
    if (suiteIndex == suiteFiles.end()) {
        if (writeHtmlReport(*reportDirectory, reportModel(outcome, ""), error))
            runningPageShown = false;
        else
            std::fprintf(stderr, "Unable to write the report: %s\n", error.c_str());
        return;
    }
    const auto index = static_cast<std::size_t>(suiteIndex - suiteFiles.begin());
    const std::string folder = suitePageFolder(index, outcome.file);
    const bool interrupted = std::any_of(outcome.steps.begin(), outcome.steps.end(), [](auto& s) {
        return s.status == StepOutcome::Status::Interrupted;
    });
    const StepOutcome* failed = outcome.failed();
    suiteEntries[index] = ReportIndexEntry{
        outcome.file.string(), interrupted ? "interrupted" : outcomeText(outcome),
        outcome.seconds(), folder + "/index.html", failed ? failed->message : outcome.message};
    if (!writeHtmlReport(*reportDirectory / folder, reportModel(outcome, folder + "/"), error))
        std::fprintf(stderr, "Unable to write the report: %s\n", error.c_str());
    writeSuiteIndex();
}

void SessionRecords::writeSuiteIndex()
{
    std::vector<ReportIndexEntry> entries;
    for (std::size_t i = 0; i < suiteFiles.size(); ++i)
        entries.push_back(suiteEntries[i].value_or(
            ReportIndexEntry{suiteFiles[i].string(), "not run", 0, {}, ""}));
    std::string error;
    if (writeHtmlIndex(*reportDirectory, "Scenarios", entries, error, liveViewUrl))
        runningPageShown = !liveViewUrl.empty();
    else
        std::fprintf(stderr, "Unable to write the report: %s\n", error.c_str());
}

void SessionRecords::liveViewOpened(const std::string& url)
{
    // Only a run that ends in a report gets a page that stands in for it.
    if (!reportDirectory || !runningOutcome || finished) return;
    liveViewUrl = url;
    if (suiteFiles.empty())
        writeRunningPage();
    else
        writeSuiteIndex();
}

void SessionRecords::writeRunningPage()
{
    std::string error;
    if (writeHtmlRunningPage(*reportDirectory, "A run in progress", liveViewUrl, error))
        runningPageShown = true;
    else
        std::fprintf(stderr, "Unable to write the report: %s\n", error.c_str());
}

// The live view ends with the program: a suite's index is written once more
// without the link, and a page that stood for a report never replaced goes.
void SessionRecords::endRunningPage()
{
    if (!suiteFiles.empty()) {
        writeSuiteIndex();
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(*reportDirectory / "index.html", ignored);
    runningPageShown = false;
}

void SessionRecords::finish()
{
    if (finished) return;
    liveViewUrl.clear();
    if (runningOutcome && reportDirectory)
        if (const std::optional<ScenarioOutcome> running = runningOutcome())
            scenarioFinished(*running);
    if (runningPageShown) endRunningPage();
    const std::uint64_t wall = wallUs();
    const std::uint64_t run = micros(platform.now() - started);
    if (capture) capture->finish(wall);
    if (lcdRecorder) {
        if (dirty) lcdRecorder->frame(lcd.surface(), run);
        lcdRecorder->finish(run);
    }
    if (panelRecorder) {
        if (dirty) {
            renderer.drawFrame();
            panelRecorder->frame(panel, run);
        }
        panelRecorder->finish(run);
    }
    reportCuts();
    finished = true;
    for (int* fd : {&captureFd, &lcdFd, &panelFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}
