#include "app/Simulator.h"

#include <cstdio>
#include <iostream>

#include "links/PtyLink.h"
#include "links/SerialLink.h"
#include "links/TcpServer.h"

Simulator::Simulator(Platform& platform, const Settings& settings, const PanelArtwork& artwork,
                     std::optional<std::filesystem::path> flashFile)
    : settings(settings), platform(platform), window(platform),
      renderer(window, artwork, leds, lcd, keyboard), transport(protocol, platform),
      flash(transport, panelTick, flashFile.value_or(settings.flashFile)), leds(renderer),
      lcd(transport, flash, renderer, platform, *this),
      protocol(transport, leds, lcd, flash, *this), screenShot(platform, lcd),
      monkeyTest(keyboard, platform, *this, settings.scriptName), keyboard(renderer),
      panelTick(protocol, leds, keyboard), pointer(keyboard),
      records(platform, lcd, leds, keyboard, window.dc())
{
    if (settings.recordFile) startRecording(*settings.recordFile);
    if (settings.traceFile) startTrace(*settings.traceFile);
}

void Simulator::startRecording(const std::string& path)
{
    recorder.emplace(path);
    keyboard.setUserPressObserver([this](int keyBits) { recorder->recordPress(keyBits); });
}

// "-" traces to standard error. A trace file that cannot be opened is no
// reason to stop: the panel runs on without a trace.
void Simulator::startTrace(const std::string& path)
{
    std::ostream* out = &std::cerr;
    if (path != "-") {
        std::string problem;
        const int fd = files::openForWriting(path, false, problem);
        if (fd < 0) {
            std::fprintf(stderr, "Unable to open trace file: %s\n", problem.c_str());
            return;
        }
        traceFile = std::make_unique<files::DescriptorStream>(fd);
        out = traceFile.get();
    }
    trace.emplace(*out, [this] { return platform.now(); });
    transport.addObserver(&*trace);
}

void Simulator::startRecords(const SessionFiles& files)
{
    records.start(files);
    if (!records.active()) return;
    transport.addObserver(&records);
    if (records.wantsPictures()) window.setPresentListener([this] { records.presented(); });
}

void Simulator::setLinkDescription(std::string description, bool waitsForHost)
{
    linkDescription = std::move(description);
    linkWaitsForHost = waitsForHost;
    showTitle();
}

std::string Simulator::windowTitle() const
{
    std::string title = "ZOPSimulator";
    if (!linkDescription.empty()) title += " - " + linkDescription;
    if (linkWaitsForHost) title += hostConnected ? " - host connected" : " - waiting for host";
    return title;
}

void Simulator::showTitle()
{
    platform.setWindowTitle(windowTitle());
}

void Simulator::hostLinkClosed()
{
    records.sessionStarted();
    hostConnected = false;
    showTitle();
}

void Simulator::startUp()
{
    flash.initializeFlash();
    std::printf("ZOPSimulator\n");
    std::printf("\nPress F3 to quit simulator\n\n\n");
    std::printf("Press F6 to dump screen shot\n\n\n");
}

void Simulator::handleKey(unsigned int virtualKey, bool down)
{
    handleFunctionKey(virtualKey, down);
    keyboard.handleKeyboardPress(virtualKey, down);
}

void Simulator::handleFunctionKey(unsigned int key, bool down)
{
    switch (key) {
    case PcKey::F3:
        // Press and release may both arrive before the window is gone: one
        // end, one message.
        if (platform.endRequested()) break;
        std::printf("Shutting down - user pressed F3!\n");
        platform.destroyWindow();
        break;
    case PcKey::F4:
        if (!down) break;
        std::printf("Starting Monkey Test\n");
        monkeyTest.startTest();
        break;
    case PcKey::F5:
        if (!down) break;
        std::printf("Starting Log Sequence Test\n");
        monkeyTest.startLogSequence();
        break;
    case PcKey::F6:
        if (down) break;
        screenShot.saveScreen();
        break;
    default:
        break;
    }
}

void Simulator::handleTimer(int timerId)
{
    switch (timerId) {
    case TickTimerId:
        panelTick.tick();
        records.tick();
        break;
    case TestTimerId:
        monkeyTest.triggerTest();
        break;
    case SerialPollTimerId:
        transport.receiveFromSerialPort();
        break;
    case ControlPollTimerId:
        if (controlPoll) controlPoll();
        break;
    default:
        break;
    }
}

int Simulator::handleDestroy()
{
    records.finish();
    return flash.closeFlash() ? 0 : FailureExitStatus;
}

void Simulator::fatalError()
{
    records.finish();
    flash.closeFlash();
    platform.endProcess(FailureExitStatus);
}

void Simulator::hostLinkOpened(HostLinkKind kind)
{
    // A new host: a new connection in the capture.
    records.sessionStarted();
    hostConnected = true;
    showTitle();
    switch (kind) {
    case HostLinkKind::Stream:
        // Whatever the last host left behind, the new one starts as a host
        // does at power-up: it waits for the power-up package before it
        // says anything.
        protocol.startSession();
        protocol.sendPowerUpPackage(0, 2, NoKeyPressed);
        platform.setTimer(TickTimerId, TickPeriodMs);
        break;
    case HostLinkKind::SerialPort:
        protocol.sendPowerUpPackage(0, 2, NoKeyPressed);
        platform.setTimer(TickTimerId, TickPeriodMs);
        platform.setTimer(SerialPollTimerId, SerialPollPeriodMs);
        break;
    }
}

std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher)
{
    const LinkContext context = simulator.linkContext();
    if (simulator.settings.usePty) return std::make_unique<PtyLink>(context);
    if (simulator.settings.useRS232) return std::make_unique<SerialLink>(context);
    return std::make_unique<TcpServer>(context, watcher);
}

std::string describeLink(const Link& link, const Settings& settings)
{
    if (const auto* tcp = dynamic_cast<const TcpServer*>(&link))
        return "tcp " + settings.listenAddress + ":" + std::to_string(tcp->boundPort());
    if (const auto* pty = dynamic_cast<const PtyLink*>(&link)) return "pty " + pty->deviceName();
    return "serial " +
           settings.devicePath.value_or("/dev/ttyS" + std::to_string(settings.comNumber - 1));
}

const Canvas& Simulator::paintedPanel()
{
    handlePaint();
    return window.dc();
}
