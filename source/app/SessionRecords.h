// Records of a session for people, written while the session runs: a pcapng
// capture of the link's traffic (-pcap FILE), animated recordings of the LCD
// and of the whole panel (-record-lcd FILE, -record-panel FILE), and the HTML
// report of a scenario run (-report DIR).
//
// All files are opened at start, so that an unusable path ends the program
// before anything happens; each is completed by finish(), which the normal
// end, the fatal-error path and the signal path all reach.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "automation/RunOutcome.h"
#include "graphics/Canvas.h"
#include "platform/Platform.h"
#include "protocol/WireObserver.h"
#include "render/PanelWindow.h"
#include "reports/HtmlReport.h"
#include "wire/PackageDecoder.h"

class AnimationRecorder;
class LinkCapture;
class LCD;
class LEDs;
class Keyboard;
class PanelRenderer;

// The files of the records, opened before anything else happens.
struct SessionFiles {
    int pcap = -1, lcd = -1, panel = -1; // descriptors, -1 when not asked for
    std::optional<std::filesystem::path> report;
    std::string lcdPath; // the LCD recording (-record-lcd, or one in the report)
    std::string pcapPath, panelPath;
};

// Opens every file the settings ask for. On failure nothing stays behind, and
// `error` holds one line naming the path.
bool openSessionFiles(const Settings& settings, SessionFiles& files, std::string& error);

class SessionRecords : public WireObserver, public PresentListener {
public:
    // Pictures are sampled at most this often: a display flood redraws far
    // more often than anyone can watch, and encoding every redraw would slow
    // the panel down. A change after a quiet spell is taken at once; changes
    // closer than this to the last sample are merged into one picture, taken
    // by a timer when the period is over.
    static constexpr std::chrono::milliseconds samplePeriod{20};

    // `renderer` draws into `panel` what waited for a merged sample.
    SessionRecords(Platform& platform, const LCD& lcd, const LEDs& leds, const Keyboard& keyboard,
                   PanelRenderer& renderer, const Canvas& panel);
    ~SessionRecords() override;

    // Takes over the opened files (and closes them in finish()).
    void start(const SessionFiles& files);
    bool active() const { return capture || lcdRecorder || panelRecorder || reportDirectory; }
    bool wantsPictures() const { return lcdRecorder || panelRecorder || reportDirectory; }

    // The window presented a change.
    void presented() override;
    // While a merged sample is due, the changes before it need not be drawn
    // as they come: the sample draws the latest picture.
    bool wantsNextChange() const override { return !dirty; }
    // The sample timer expired: the merged picture is taken.
    void sampleDue();
    // While the start-up animation plays, its frames are the samples, each
    // taken by sampleAt() at its own time: presented() only notes them.
    void animationPlaying(bool playing);
    // A picture that must not be merged with the next (a frame of the
    // start-up animation), stamped `shownAt`: taken now, after presented()
    // saw it.
    void sampleAt(std::chrono::steady_clock::time_point shownAt);
    // The panel's tick: the capture writes out what it gathered.
    void tick();

    // A new host session on the link.
    void sessionStarted();

    // The scenarios of a suite, before the first starts: with more than one,
    // each gets a page of its own in a folder of the report, and DIR/index.html
    // lists them all, those not run too.
    void expectScenarios(const std::vector<std::filesystem::path>& files);

    // The run can be watched live at `url` (-live-view). Until the run ends
    // the report links to it: a page stands in for the report of a single
    // run, and a suite's index carries the link. The program's end removes
    // every link, as the live view ends with it.
    void liveViewOpened(const std::string& url);

    // The scenario ended: the report is written with its outcome.
    void scenarioFinished(const ScenarioOutcome& outcome);

    // Asked by finish() for the run still going (a scenario cut short, the
    // steps of a control session), which the report then shows; nothing
    // when no run is going. Cleared with nullptr.
    using RunningOutcome = std::function<std::optional<ScenarioOutcome>()>;
    void setRunningOutcome(RunningOutcome source) { runningOutcome = std::move(source); }

    // A step failed now and the run goes on (a control session): the trace
    // lines before it and the few after it stay for the report, however
    // long the run, and so do the packages that drew the LCD pixels it
    // found wrong (into `step`).
    void stepFailedNow(StepOutcome& step);

    // Completes every file, and writes the report of a run still going;
    // nothing is written after this. Safe to call twice.
    void finish();

    // Whether a record was cut off by a failed write (a full disk); each
    // is reported once on standard error when that is noticed.
    bool cutOff() const { return cutReported; }

    // What the link sent and received, for the capture and the report.
    void bytesFromLink(const u_int8* bytes, int length) override;
    void bytesToLink(const u_int8* bytes, int length) override;
    void packageReceived(const u_int8* package, int length) override;
    void packageSent(const u_int8* package, int length) override;

private:
    std::uint64_t wallUs() const;
    double runMs() const;
    // Stamped `at`, or when the picture is drawn; never before the last one.
    void sample(std::optional<std::chrono::steady_clock::time_point> at = std::nullopt);
    std::filesystem::path copyIntoReport(const std::filesystem::path& picture,
                                         const std::string& name);
    void noteKeysAndLeds();
    void traceLine(WireDirection direction, const u_int8* package, int length);
    void reportCuts();
    void keepTraceAroundNow();
    void noteDrawing(const u_int8* package, int length);
    std::vector<std::pair<double, std::string>>
    packagesThatDrew(const std::vector<LcdPixel>& pixels) const;
    ReportModel reportModel(const ScenarioOutcome& outcome, const std::string& picturePrefix);
    ReportStep reportStep(const StepOutcome& step, double runStartMs, const std::string& prefix);
    ReportTestResult reportTest(const TestVerdict& verdict, const std::string& prefix);
    void writeSuiteIndex();
    void writeRunningPage();
    void endRunningPage();

    Platform& platform;
    const LCD& lcd;
    const LEDs& leds;
    const Keyboard& keyboard;
    PanelRenderer& renderer;
    const Canvas& panel;
    std::chrono::steady_clock::time_point started;
    std::chrono::system_clock::time_point startedWall;

    int captureFd = -1, lcdFd = -1, panelFd = -1;
    std::unique_ptr<LinkCapture> capture;
    std::unique_ptr<AnimationRecorder> lcdRecorder;
    std::unique_ptr<AnimationRecorder> panelRecorder;
    std::optional<std::filesystem::path> reportDirectory;
    RunningOutcome runningOutcome;
    std::string liveViewUrl;       // empty: no live view, or the run has ended
    bool runningPageShown = false; // the report folder's page links to the live view
    std::filesystem::path lcdRecordingPath;
    std::string capturePath, panelRecordingPath;
    bool captureCut = false, lcdCut = false, panelCut = false;
    bool cutReported = false;
    bool finished = false;
    bool dirty = false;
    bool animationFrames = false;
    std::chrono::steady_clock::time_point lastSample{};

    // The report's timeline.
    int lastKeyBits = 0;
    std::vector<int> lastLedStates;
    std::vector<ReportKeyEvent> keyEvents;
    std::vector<ReportLedTrack> ledTracks;
    std::vector<std::uint32_t> displayBytes;
    std::vector<ReportTraceLine> trace;
    // The lines kept around failures, which the window above has dropped or
    // will drop; numbered in the order of all lines.
    std::vector<std::pair<std::uint64_t, ReportTraceLine>> keptTrace;
    std::uint64_t traceFirst = 0;  // the number of trace.front()
    std::uint64_t keptThrough = 0; // lines before this one are kept or passed over
    std::uint64_t keepUntil = 0;   // lines before this one are kept as they come
    std::size_t failuresKept = 0;

    // The display package that last drew each bank (four rows) of each LCD
    // column, as its trace line; shared by all the cells it drew.
    std::vector<std::shared_ptr<const ReportTraceLine>> lastDrawing;

    // A suite of several scenarios: its files in order, and the page of each
    // that has ended.
    std::vector<std::filesystem::path> suiteFiles;
    std::vector<std::optional<ReportIndexEntry>> suiteEntries;
};
