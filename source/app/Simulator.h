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
#include "app/Pointer.h"
#include "app/SessionRecords.h"
#include "automation/MonkeyTest.h"
#include "automation/PanelAutomation.h"
#include "automation/SessionRecorder.h"
#include "devices/FlashDriver.h"
#include "devices/Keyboard.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "devices/PanelTick.h"
#include "files/SafeFile.h"
#include "links/Link.h"
#include "links/LinkEvents.h"
#include "platform/Platform.h"
#include "protocol/ProtocolTrace.h"
#include "protocol/TransportLayer.h"
#include "protocol/ZOPProtocol.h"
#include "render/PanelArtwork.h"
#include "render/PanelRenderer.h"
#include "render/PanelWindow.h"
#include "render/ScreenShot.h"

class Simulator : public ProgramEnd, public LinkEvents, public PanelAutomation {
public:
    Simulator(Platform& platform, const Settings& settings, const PanelArtwork& artwork,
              std::optional<std::filesystem::path> flashFile = std::nullopt);

    // Starts the session's records (-pcap, -record-lcd, -record-panel,
    // -report) in the files opened for them.
    void startRecords(const SessionFiles& files);

    // Start: loads the flash image and prints the banner.
    void startUp();

    // Events of the main window.
    void handlePaint() { renderer.paint(); }
    void handleKey(unsigned int virtualKey, bool down);
    void handleButtonDown(int x, int y) { pointer.handleButtonDown(x, y); }
    void handleButtonUp(int x, int y, unsigned int modifiers)
    {
        pointer.handleButtonUp(x, y, modifiers);
    }
    void handleTimer(int timerId);

    // What runs on timer 26, while test automation drives the simulator.
    void setControlPoll(std::function<void()> poll) { controlPoll = std::move(poll); }

    // Destruction of the main window: saves the flash image. Returns the
    // process's exit status (a failure when the image could not be saved).
    int handleDestroy();

    // A fatal error: saves the flash image and ends the process with a failure status.
    void fatalError() override;

    // The panel's side of a new host session: the power-up package and the
    // timers the link needs.
    void hostLinkOpened(HostLinkKind kind) override;
    void linkFailed() override { fatalError(); }
    void hostLinkClosed() override;

    // The window title: the program, the link and its state.
    void setLinkDescription(std::string description, bool waitsForHost);
    std::string windowTitle() const override;
    // What the test automation may do.
    Keyboard& keyState() override { return keyboard; }
    const LCD& lcdState() const override { return lcd; }
    const LEDs& ledState() const override { return leds; }
    TransportLayer& wire() override { return transport; }
    void pcKey(unsigned int key, bool down) override { handleKey(key, down); }
    void pointerDown(int x, int y) override { handleButtonDown(x, y); }
    void pointerUp(int x, int y, unsigned int modifiers) override
    {
        handleButtonUp(x, y, modifiers);
    }
    const Canvas& paintedPanel() override;
    void requestEnd() override { platform.destroyWindow(); }
    int closePanel() override { return handleDestroy(); }
    void endProcess(int status) override { platform.endProcess(status); }

    // What a link works with: the transport, this simulator, the settings.
    LinkContext linkContext() { return {transport, *this, settings}; }

    const Settings settings;
    Platform& platform;
    PanelWindow window;
    // Before the devices that report to it; it only keeps references to them.
    PanelRenderer renderer;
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
    SessionRecords records;

private:
    // F3 to F6: quit, monkey test, log replay, screen shot.
    void handleFunctionKey(unsigned int key, bool down);
    void startRecording(const std::string& path);
    void startTrace(const std::string& path);

    std::unique_ptr<files::DescriptorStream> traceFile;
    std::optional<ProtocolTrace> trace; // with -trace FILE
    std::function<void()> controlPoll;
    void showTitle();
    std::string linkDescription;
    bool linkWaitsForHost = false;
    bool hostConnected = false;
};

// The link as the window title names it: "tcp 127.0.0.1:9034",
// "serial /dev/ttyS0", "pty /dev/pts/3".
std::string describeLink(const Link& link, const Settings& settings);

// The link that the simulator's settings choose.
std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher);
