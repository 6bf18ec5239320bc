#include "app/Simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "WireFormat.h"
#include "links/PtyLink.h"
#include "links/SerialLink.h"
#include "links/TcpServer.h"

namespace {

// The control channel's poll stays on the wall with a stepped clock: it
// answers while panel time stands still.
std::unique_ptr<PanelClock> makePanelClock(Platform& shell, ClockMode mode)
{
    if (mode == ClockMode::Real) return nullptr;
    std::set<int> serviceTimers;
    if (mode == ClockMode::Stepped) serviceTimers.insert(ControlPollTimerId);
    return std::make_unique<PanelClock>(shell, mode, std::move(serviceTimers));
}

} // namespace

Simulator::Simulator(Platform& shell, const Settings& settings, const PanelArtwork& artwork,
                     std::optional<std::filesystem::path> flashFile)
    : settings_(settings), clock(makePanelClock(shell, settings.clock)),
      platform_(clock ? *clock : shell), window_(platform_),
      renderer_(window_, artwork, leds, lcd, keyboard), transport(protocol, platform_),
      flash(transport, panelTick, flashFile.value_or(settings.flashFile)), leds(renderer_),
      lcd(flash, renderer_, platform_, *this), protocol(transport, leds, lcd, flash, *this),
      screenShot(platform_, lcd), monkeyTest(*this, platform_, *this, settings.scriptName),
      keyboard(renderer_), panelTick(protocol, leds, keyboard), pointer(keyboard),
      panelView(
          {.lcd = lcd, .leds = leds, .keyboard = keyboard, .flash = flash, .protocol = protocol}),
      records(platform_, lcd, leds, keyboard, renderer_, window_.canvas())
{
    lcd.setAnimationEvents(this);
    transport.useTurnWatch(this);
    if (clock)
        clock->setHooks({.onTimer = [this](int timerId) { handlePanelTimer(timerId); },
                         .panelIdle = [this] { return panelIdle(); }});
    if (settings.recordFile) startRecording(*settings.recordFile);
    // -verbose: the trace on standard error, unless it goes to a file.
    if (settings.traceFile)
        startTrace(*settings.traceFile);
    else if (settings.verbose)
        startTrace("-");
    if (settings.lineSimulated()) {
        startLine();
        // The command line accepted only faults that parse.
        for (const std::string& fault : settings.faults)
            (void)line->addFault(fault);
    }
    // A malformed mode was refused before; only "off" leaves the checker out.
    const CheckerMode mode = parseCheckerMode(settings.lintMode).value_or(defaultCheckerMode);
    if (mode != CheckerMode::Off) startChecker(mode);
}

void Simulator::startLine()
{
    zop::line::LineSettings lineSettings;
    lineSettings.baud = settings_.lineBaud;
    lineSettings.latency = std::chrono::milliseconds(settings_.lineLatencyMs);
    LineSession::Actions actions;
    actions.disconnect = [this] {
        if (link != nullptr) link->disconnectHost();
        // A link that stays up (serial) still loses what is on the line.
        transport.linkClosed();
    };
    actions.powerCycle = [this] {
        std::printf("Panel restarting (power cycle)\n");
        resetPanel();
    };
    actions.trace = [this](const std::string& text) {
        if (trace) trace->note(text);
    };
    line = std::make_unique<LineSession>(lineSettings, settings_.seed, transport, platform_,
                                         std::move(actions));
}

std::optional<std::string> Simulator::injectFault(const std::string& spec)
{
    // The first fault set from outside brings the line in, unpaced.
    if (!line) {
        const auto parsed = zop::line::parseFaultSpec(spec);
        if (!parsed) return parsed.error;
        startLine();
    }
    return line->addFault(spec);
}

std::optional<std::string> Simulator::lineStatistics()
{
    if (!line) return std::nullopt;
    return line->statsLine();
}

// After the trace, so that a finding's line follows the package it is about.
void Simulator::startChecker(CheckerMode mode)
{
    // A strict stop waits for the next timer: the panel is still handling
    // the package when the checker reports it.
    // The simulated line's time is not the host's.
    ProtocolChecker::Options options;
    options.lineLatency = std::chrono::milliseconds(settings_.lineLatencyMs);
    options.lineBaud = settings_.lineBaud;
    lint.emplace(
        panelView, [this] { return platform_.now(); }, mode, [] {}, options);
    if (trace) lint->setTrace(&*trace);
    transport.addObserver(&lint->wireObserver());
}

int Simulator::finishChecker(int status)
{
    if (!lint) return status;
    const bool reportWritten = lint->finish(settings_.lintReport);
    if (lint->strictStopRequested()) return CheckerStrictExitStatus;
    return reportWritten ? status : (status == 0 ? FailureExitStatus : status);
}

std::vector<std::string> Simulator::lintFindings() const
{
    std::vector<std::string> lines;
    if (!lint) return lines;
    for (const Finding& finding : lint->checker().findings().all())
        lines.push_back(describeFinding(finding));
    return lines;
}

std::size_t Simulator::lintCount(std::string_view ruleId) const
{
    if (!lint) return 0;
    for (const RuleInfo& info : allRules())
        if (info.id == ruleId) return lint->checker().findings().count(info.rule);
    return 0;
}

std::size_t Simulator::lintSeriousCount() const
{
    if (!lint) return 0;
    const Findings& found = lint->checker().findings();
    return found.count(Severity::Error) + found.count(Severity::Warning);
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
        tracePath = path;
        out = traceFile.get();
    }
    trace.emplace(*out, [this] { return platform_.now(); });
    transport.addObserver(&*trace);
}

// Said once, like a cut-off record.
void Simulator::reportTraceCut()
{
    if (!traceFile || traceFile->writeError() == 0 || traceCutReported) return;
    traceCutReported = true;
    std::fprintf(stderr,
                 "%s is cut off (trace write failed: %s): it holds what was written before\n",
                 tracePath.c_str(), std::strerror(traceFile->writeError()));
}

void Simulator::startRecords(const SessionFiles& files)
{
    records.start(files);
    if (!records.active()) return;
    transport.addObserver(&records);
    if (records.wantsPictures()) window_.setPresentListener(&records);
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
    platform_.setWindowTitle(windowTitle());
}

void Simulator::hostLinkClosed()
{
    if (lint) lint->linkChanged();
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

void Simulator::setKeys(int keyBits, bool down)
{
    keyboard.setKeyBits(keyBits, down);
    keyboard.queueKeyChange();
}

void Simulator::replaceKeys(int keyBits)
{
    keyboard.setKeyBits(AllKeyboardBits, false);
    keyboard.setKeyBits(keyBits, true);
    keyboard.queueKeyChange();
}

void Simulator::handleKey(unsigned int keyCode, bool down)
{
    handleFunctionKey(keyCode, down);
    keyboard.handleKeyboardPress(keyCode, down);
}

void Simulator::endOnRequest(const char* request)
{
    std::fprintf(stderr, "Shutting down - %s received!\n", request);
    platform_.destroyWindow();
}

void Simulator::handleFunctionKey(unsigned int key, bool down)
{
    switch (key) {
    case panel::PcKey::F3:
        // Press and release may both arrive before the window is gone: one
        // end, one message.
        if (platform_.endRequested()) break;
        std::fprintf(stderr, "Shutting down - user pressed F3!\n");
        platform_.destroyWindow();
        break;
    case panel::PcKey::F4:
        if (!down) break;
        std::printf("Starting Monkey Test\n");
        monkeyTest.startTest();
        break;
    case panel::PcKey::F5:
        if (!down) break;
        std::printf("Starting Log Sequence Test\n");
        monkeyTest.startLogSequence();
        break;
    case panel::PcKey::F6:
        if (down) break;
        screenShot.saveScreen();
        break;
    default:
        break;
    }
}

void Simulator::handleTimer(int timerId)
{
    if (clock && timerId == PanelClockTimerId)
        clock->wake();
    else
        handlePanelTimer(timerId);
}

void Simulator::handlePanelTimer(int timerId)
{
    if (lint && lint->strictStopRequested() && !platform_.endRequested()) {
        platform_.destroyWindow();
        return;
    }
    // A hang-up ends the watch on an open turn (the port would read as
    // readable for good); the poll renews it, so a host that comes back is
    // read.
    if (timerId == SerialPollTimerId && transport.serialTurnOpen()) watchForHostBytes();
    if (deferredWhileBusy(timerId)) return;
    runTimer(timerId);
    if (timerId == SerialPollTimerId) runDeferredTimers();
}

void Simulator::runTimer(int timerId)
{
    switch (timerId) {
    case TickTimerId:
        panelTick.tick();
        if (lint) lint->poll();
        records.tick();
        reportTraceCut();
        break;
    case TestTimerId:
        monkeyTest.triggerTest();
        break;
    case SerialPollTimerId:
        if (!line || !line->hostInputFull()) transport.receiveFromSerialPort();
        break;
    case AnimationTimerId:
        lcd.animationFrameDue();
        break;
    case LineTimerId:
        if (line) line->onTimer();
        if (hostInputHeld && line->hostInputDrained()) releaseHostInput();
        break;
    case ControlPollTimerId:
        if (controlPoll) controlPoll();
        break;
    case SampleTimerId:
        records.sampleDue();
        break;
    default:
        break;
    }
}

bool Simulator::deferredWhileBusy(int timerId)
{
    const bool boardTimer =
        timerId == TickTimerId || timerId == TestTimerId || timerId == SerialPollTimerId;
    if (!boardTimer || !panelBusy()) return false;
    if (std::find(deferredTimers.begin(), deferredTimers.end(), timerId) == deferredTimers.end())
        deferredTimers.push_back(timerId);
    return true;
}

// In the order they first expired; one that makes the panel busy again
// (a serial poll that opens a turn) holds back the rest.
void Simulator::runDeferredTimers()
{
    while (!deferredTimers.empty() && !panelBusy() && !platform_.endRequested()) {
        const int timerId = deferredTimers.front();
        deferredTimers.erase(deferredTimers.begin());
        runTimer(timerId);
    }
}

void Simulator::animationStarted()
{
    transport.holdPackages();
    records.animationPlaying(true);
}

// Every frame is in the recordings at its own time, however soon the next
// one follows.
void Simulator::animationFrameShown(std::chrono::steady_clock::time_point shownAt)
{
    records.sampleAt(shownAt);
}

// The packages that came meanwhile are handled first, then the timers that
// expired, as on a loop that a handler held.
void Simulator::animationEnded()
{
    records.animationPlaying(false);
    transport.releasePackages();
    if (hostInputHeld && !line) releaseHostInput();
    runDeferredTimers();
}

bool Simulator::panelIdle() const
{
    if (lcd.animationPlaying()) return true;
    return hostConnected && !transport.serialTurnOpen() && protocol.isAllowedToSend() &&
           transport.bytesInBuffer() == 0 && (!line || !line->carrying());
}

bool Simulator::advanceClock(std::int64_t spanMs)
{
    return clock && clock->advance(std::chrono::milliseconds(spanMs));
}

void Simulator::releaseHostInput()
{
    hostInputHeld = false;
    if (link) link->holdHostInput(false);
}

int Simulator::handleDestroy()
{
    records.finish();
    reportTraceCut();
    if (line) std::fprintf(stderr, "Line statistics:\n%s", line->summary().c_str());
    const bool saved = flash.closeFlash();
    return finishChecker(saved && !recordCutOff() ? 0 : FailureExitStatus);
}

void Simulator::fatalError()
{
    records.finish();
    reportTraceCut();
    flash.closeFlash();
    // In strict mode a package that ends the panel's program is the
    // checker's first error as well: the run ends with the checker's status.
    platform_.endProcess(finishChecker(FailureExitStatus));
}

void Simulator::resetPanel()
{
    // What the panel was receiving is gone with its memory.
    transport.discardPartialPackage();
    lcd.stopAnimation();
    keyboard.releaseAll();
    lcd.clear();
    leds.switchAllOff();
    panelTick.setTimerCount(0);
    // The host starts again as at power-up; its turn so far is not its fault.
    if (lint) lint->linkChanged();
    // Without a link yet there is no one to greet: the link's opening does.
    protocol.startSession();
    if (openLink) greetHost(*openLink);
}

void Simulator::hostLinkOpened(StreamConnection& connection)
{
    hostInputHeld = false;
    // What the panel said while no host was there is still on a slow line;
    // it must not reach the new host ahead of its power-up package.
    transport.linkClosed();
    transport.useStreamConnection(&connection);
    greetHost(HostLinkKind::Stream);
}

void Simulator::hostLinkOpened(SerialPort& port)
{
    transport.useSerialPort(&port);
    greetHost(HostLinkKind::SerialPort);
}

// A serial port's bytes are taken as they arrive onto a line, which times
// each byte from the moment it is read, so that it leaves the line when it
// would on the wire and not up to a poll period later. Without a line the
// poll opens the host's turn, as it always has, and the bytes of a turn that
// is open are read as they arrive.
bool Simulator::hostBytesWaiting()
{
    const bool taken = takeHostBytes();
    // The host may have handed the turn back: a fast clock need not wait.
    if (clock) clock->reconsider();
    return taken;
}

bool Simulator::takeHostBytes()
{
    // A line that holds as much of the host's input as it may is carried
    // first: the connection is left unread (the poll leaves a serial port
    // alone) until the line has room again.
    const bool lineFull = line && line->hostInputFull();
    // Held behind the animation, the host's packages fill the receive
    // buffer; what does not fit stays with the connection meanwhile.
    const bool bufferFull = !line && transport.receiveRoom() == 0;
    if (openLink != HostLinkKind::SerialPort) {
        if (bufferFull) {
            hostInputHeld = true;
            if (link) link->holdHostInput(true);
            return true;
        }
        if (!lineFull) return transport.receiveFromStream();
        hostInputHeld = true;
        if (link) link->holdHostInput(true);
        return true;
    }
    if (!line) return continueHostsSerialTurn();
    if (lineFull) return false;
    transport.receiveFromSerialPort();
    return true;
}

// False leaves the bytes to the poll: no turn is open, or its packages wait
// behind the start-up animation (its end goes on with the turn).
bool Simulator::continueHostsSerialTurn()
{
    if (!transport.serialTurnOpen() || transport.packagesHeld()) return false;
    transport.continueSerialTurn();
    runDeferredTimers();
    return true;
}

void Simulator::watchForHostBytes()
{
    if (link) link->announceHostBytes();
}

// The link's connection or port goes with it: the transport must not write
// to it afterwards.
void Simulator::hostLinkReleased()
{
    transport.useStreamConnection(nullptr);
    transport.useSerialPort(nullptr);
}

void Simulator::greetHost(HostLinkKind kind)
{
    openLink = kind;
    if (lint) lint->linkChanged();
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
        protocol.sendPowerUpPackage(wire::panelPackageId, wire::protocolVersion, NoKeyPressed);
        platform_.setTimer(TickTimerId, TickPeriodMs);
        break;
    case HostLinkKind::SerialPort:
        protocol.sendPowerUpPackage(wire::panelPackageId, wire::protocolVersion, NoKeyPressed);
        platform_.setTimer(TickTimerId, TickPeriodMs);
        platform_.setTimer(SerialPollTimerId, SerialPollPeriodMs);
        break;
    }
}

namespace {

constexpr const char* defaultHostProgram = "mox.exe";

std::string programName(const std::string& program)
{
    const auto slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

// "Host program NAME ended with status N" or "... ended by signal S".
std::string hostEndReason(const std::string& name, int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return "Host program " + name + " ended by signal " + std::to_string(WTERMSIG(waitStatus));
    return "Host program " + name + " ended with status " + std::to_string(WEXITSTATUS(waitStatus));
}

} // namespace

// The host program given with -host gets `hostAddress` as its only argument
// so that it knows where to connect, and belongs to this simulator; without
// -host, "mox.exe" is started without arguments and left to itself, and
// nothing happens when it is not there.
void Simulator::linkReady(const std::string& hostAddress)
{
    std::printf("starting simulator\n");
    // The arguments after "--" follow the link argument (the default host
    // gets them after its name).
    if (!settings_.hostProgram) {
        std::vector<std::string> arguments = {defaultHostProgram};
        arguments.insert(arguments.end(), settings_.hostArguments.begin(),
                         settings_.hostArguments.end());
        if (const auto path = findProgram(defaultHostProgram))
            startDetachedProgram(*path, std::move(arguments));
        return;
    }
    const std::string& name = *settings_.hostProgram;
    const auto path = findProgram(name);
    if (path && socketWatcher) {
        auto host = std::make_unique<HostProcess>(
            *socketWatcher, programName(name), [this, name](int waitStatus) {
                const std::string reason = hostEndReason(name, waitStatus);
                std::fprintf(stderr, "%s\n", reason.c_str());
                if (hostEnded) hostEnded(reason);
            });
        std::vector<std::string> arguments = {name, hostAddress};
        arguments.insert(arguments.end(), settings_.hostArguments.begin(),
                         settings_.hostArguments.end());
        if (host->start(*path, std::move(arguments))) {
            hostProgram = std::move(host);
            return;
        }
    }
    // A script saved without its run bit is there, and saying "not found"
    // would send the user looking in the wrong place.
    const bool notExecutable =
        std::filesystem::is_regular_file(name) && ::access(name.c_str(), X_OK) != 0;
    std::fprintf(stderr, "Host program %s: %s\n", notExecutable ? "not executable" : "not found",
                 name.c_str());
    // A scenario cannot run without its host: the run fails at once.
    if (settings_.scenarioFile) fatalError();
}

LinkSettings linkSettings(const Settings& settings)
{
    return {.listenAddress = settings.listenAddress,
            .tcpPort = settings.tcpPort,
            .hostAnyUser = settings.hostAnyUser,
            .serialDevice = serialDevicePath(settings),
            .ptyLinkPath = settings.ptyLinkPath};
}

std::string serialDevicePath(const Settings& settings)
{
    return settings.devicePath.value_or("/dev/ttyS" + std::to_string(settings.comNumber - 1));
}

std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher)
{
    simulator.useSocketWatcher(watcher);
    const LinkContext context = simulator.linkContext();
    std::unique_ptr<Link> link;
    if (simulator.settings().usePty)
        link = std::make_unique<PtyLink>(context, watcher);
    else if (simulator.settings().useRS232)
        link = std::make_unique<SerialLink>(context, watcher);
    else
        link = std::make_unique<TcpServer>(context, watcher);
    simulator.attachLink(link.get());
    return link;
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
    return window_.canvas();
}
