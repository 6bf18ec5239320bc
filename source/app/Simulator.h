// The whole simulated panel, wired together in one place: the protocol,
// transport, device models, key handling, rendering and test automation.
// The desktop shell owns one and feeds it the window's events; tests build a
// fresh one for every case.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/LineSession.h"
#include "app/LintSession.h"
#include "app/Pointer.h"
#include "app/SessionRecords.h"
#include "app/SimulatorPanelView.h"
#include "automation/MonkeyTest.h"
#include "automation/PanelAutomation.h"
#include "automation/SessionRecorder.h"
#include "devices/AnimationEvents.h"
#include "devices/FlashDriver.h"
#include "devices/Keyboard.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "devices/PanelTick.h"
#include "files/SafeFile.h"
#include "links/HostProgram.h"
#include "links/Link.h"
#include "links/LinkEvents.h"
#include "platform/PanelClock.h"
#include "platform/Platform.h"
#include "protocol/ProtocolTrace.h"
#include "protocol/TransportLayer.h"
#include "protocol/ZOPProtocol.h"
#include "render/PanelArtwork.h"
#include "render/PanelRenderer.h"
#include "render/PanelWindow.h"
#include "render/ScreenShot.h"

// What the links need of the settings.
LinkSettings linkSettings(const Settings& settings);

// The device the settings name: -device PATH, or else the serial port
// numbered by -rs232 N, counting from 1 (port 1 is /dev/ttyS0).
std::string serialDevicePath(const Settings& settings);

class Simulator : public ProgramEnd,
                  public LinkEvents,
                  public PanelAutomation,
                  private AnimationEvents,
                  private SerialTurnWatch {
public:
    // `shell` is the window system's platform; with -clock fast or stepped
    // the simulator puts panel time between it and everything else.
    Simulator(Platform& shell, const Settings& settings, const PanelArtwork& artwork,
              std::optional<std::filesystem::path> flashFile = std::nullopt);

    // Starts the session's records (-pcap, -record-lcd, -record-panel,
    // -report) in the files opened for them.
    void startRecords(const SessionFiles& files);

    // Start: loads the flash image and prints the banner.
    void startUp();

    // Events of the main window.
    void handlePaint() { renderer_.paint(); }
    // The shell's frame, once per refresh of the screen (Platform::requestFrame).
    void handleFrame() { renderer_.drawFrame(); }
    void handleKey(unsigned int keyCode, bool down);
    void handleButtonDown(int x, int y) { pointer.handleButtonDown(x, y); }
    void handleButtonUp(int x, int y, unsigned int modifiers)
    {
        pointer.handleButtonUp(x, y, modifiers);
    }
    void handleTimer(int timerId);

    // What runs on timer 26, while test automation drives the simulator.
    void setControlPoll(std::function<void()> poll) { controlPoll = std::move(poll); }
    // Told why the -host program ended ("Host program NAME ended with status
    // N"), when it ends by itself: test automation fails the run on it.
    using HostEndListener = std::function<void(const std::string& reason)>;
    void setHostEndListener(HostEndListener listener) { hostEnded = std::move(listener); }

    // Destruction of the main window: saves the flash image. Returns the
    // process's exit status (a failure when the image could not be saved).
    int handleDestroy();

    // A fatal error: saves the flash image and ends the process with a failure status.
    void fatalError() override;

    // The system or a client asked the program to end (`request`: "SIGTERM",
    // "quit command"): says so on standard error, as for every other reason
    // the program ends, and closes the panel the normal way.
    void endOnRequest(const char* request) override;

    // What the links report: the host's connection or port opened (the
    // transport takes it, and the panel greets the host with the power-up
    // package and arms the timers the link needs), bytes wait on it, it
    // went down, or it goes away with its link.
    void hostLinkOpened(StreamConnection& connection) override;
    void hostLinkOpened(SerialPort& port) override;
    bool hostBytesWaiting() override;
    void hostConnectionLost() override { transport.linkClosed(); }
    void hostLinkClosed() override;
    void hostLinkReleased() override;
    void linkFailed() override { fatalError(); }

    // The panel restarts as at power-up: keys up and none queued, LCD clear,
    // LEDs dark, the send token with the panel, the power-up package on the
    // link that is open and the tick restarted. The flash keeps its content.
    void resetPanel() override;
    // Prints "starting simulator" and starts the host program.
    void linkReady(const std::string& hostAddress) override;

    // The window title: the program, the link and its state.
    void setLinkDescription(std::string description, bool waitsForHost);
    std::string windowTitle() const override;
    // What the test automation may do.
    const PanelView& view() const override { return panelView; }
    void setKeys(int keyBits, bool down) override;
    void replaceKeys(int keyBits) override;
    TransportLayer& wire() override { return transport; }
    void pcKey(unsigned int key, bool down) override { handleKey(key, down); }
    void pointerDown(int x, int y) override { handleButtonDown(x, y); }
    void pointerUp(int x, int y, unsigned int modifiers) override
    {
        handleButtonUp(x, y, modifiers);
    }
    const Canvas& paintedPanel() override;
    // The window was closed: the person who closed it knows why.
    void requestEnd() { platform_.destroyWindow(); }
    int closePanel() override { return handleDestroy(); }
    void endProcess(int status) override { platform_.endProcess(status); }
    std::optional<std::string> injectFault(const std::string& spec) override;
    bool advanceClock(std::int64_t spanMs) override;
    std::optional<std::string> lineStatistics() override;

    // The link, for the faults that take it down (not owned).
    void attachLink(Link* hostLink) { link = hostLink; }
    bool lintAttached() const override { return lint.has_value(); }
    std::vector<std::string> lintFindings() const override;
    std::size_t lintCount(std::string_view ruleId) const override;
    std::size_t lintSeriousCount() const override;

    // What a link works with: this simulator to report to, the settings.
    LinkContext linkContext() { return {*this, linkSettings(settings_)}; }
    // Where the host program's output and end are watched; set by makeLink.
    void useSocketWatcher(SocketWatcher& watcher) { socketWatcher = &watcher; }
    // Ends the host program given with -host, if it runs.
    void endHostProgram() { hostProgram.reset(); }

    // What the shell and the run's helpers need besides the events above.
    const Settings& settings() const { return settings_; }
    // The platform the simulator was built on (timers for the automation).
    Platform& platform() { return platform_; }
    // The renderer and the window it draws into, for panel snapshots.
    PanelRenderer& renderer() { return renderer_; }
    const PanelWindow& window() const { return window_; }
    // The session's records (capture, recordings, report).
    SessionRecords& sessionRecords() { return records; }

private:
    // The tests' look at the device models (tests/support/SimulatorProbe.h).
    friend class SimulatorProbe;

    enum class HostLinkKind {
        Stream,     // a TCP connection: received bytes arrive as read events
        SerialPort, // a serial line or pseudo-terminal: the transport polls it
    };
    // The power-up package and the timers for a host on a link of `kind`.
    void greetHost(HostLinkKind kind);

    // While the start-up animation plays or the host's serial turn is open
    // the panel reads no other package, and its board timers wait: each one
    // that expired meanwhile runs once afterwards, as a late timer does.
    bool panelBusy() const { return lcd.animationPlaying() || transport.serialTurnOpen(); }
    // Nothing but the panel's own timers decides what happens next: the
    // animation plays, or the host has handed the turn back and nothing is
    // on its way. A fast clock jumps then.
    bool panelIdle() const;
    void handlePanelTimer(int timerId);
    bool takeHostBytes();
    bool continueHostsSerialTurn();
    void watchForHostBytes() override;
    bool deferredWhileBusy(int timerId);
    void runDeferredTimers();
    void runTimer(int timerId);
    void animationStarted() override;
    void animationFrameShown(std::chrono::steady_clock::time_point shownAt) override;
    void animationEnded() override;
    void releaseHostInput();
    std::vector<int> deferredTimers;

    const Settings settings_;
    // With -clock fast or stepped, panel time and the panel's timers are
    // this layer's over the shell's platform; everything below uses platform_.
    std::unique_ptr<PanelClock> clock;
    Platform& platform_;
    PanelWindow window_;
    // Before the devices that report to it; it only keeps references to them.
    PanelRenderer renderer_;
    TransportLayer transport;
    FlashDriver flash;
    LEDs leds;
    LCD lcd;
    ZOPProtocol protocol;
    ScreenShot screenShot;
    MonkeyTest monkeyTest;
    Keyboard keyboard;
    PanelTick panelTick;
    Pointer pointer;
    std::optional<SessionRecorder> recorder; // with -record FILE
    SimulatorPanelView panelView;
    std::optional<LintSession> lint; // unless -lint off
    SessionRecords records;

    // F3 to F6: quit, monkey test, log replay, screen shot.
    void handleFunctionKey(unsigned int key, bool down);
    void startRecording(const std::string& path);
    void startTrace(const std::string& path);
    void reportTraceCut();
    // A record or the trace was cut off by a failed write (a full disk).
    bool recordCutOff() const { return records.cutOff() || traceCutReported; }
    void startChecker(CheckerMode mode);
    // The checker's end of the run; the exit status `status` becomes, 3 after a
    // strict stop.
    int finishChecker(int status);

    std::unique_ptr<files::DescriptorStream> traceFile;
    std::string tracePath;
    bool traceCutReported = false;
    std::optional<ProtocolTrace> trace; // with -trace FILE
    std::function<void()> controlPoll;
    HostEndListener hostEnded;
    std::optional<HostLinkKind> openLink; // the kind of the last link opened
    SocketWatcher* socketWatcher = nullptr;
    std::unique_ptr<HostProcess> hostProgram; // with -host PROGRAM
    void startLine();
    std::unique_ptr<LineSession> line; // with -line, -latency or a fault
    Link* link = nullptr;
    void showTitle();
    std::string linkDescription;
    bool linkWaitsForHost = false;
    bool hostConnected = false;
    bool hostInputHeld = false; // the line is full: the link leaves the host's input unread
};

// The link as the window title names it: "tcp 127.0.0.1:9034",
// "serial /dev/ttyS0", "pty /dev/pts/3".
std::string describeLink(const Link& link, const Settings& settings);

// The link that the simulator's settings choose.
std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher);
