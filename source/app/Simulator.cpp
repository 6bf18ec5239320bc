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
      panelTick(protocol, leds, keyboard), pointer(keyboard), panelView(lcd, flash, protocol)
{
    if (settings.recordFile) startRecording(*settings.recordFile);
    if (settings.traceFile) startTrace(*settings.traceFile);
    // A malformed mode was refused before; only "off" leaves the checker out.
    const CheckerMode mode = parseCheckerMode(settings.lintMode).value_or(defaultCheckerMode);
    if (mode != CheckerMode::Off) startChecker(mode);
}

// After the trace, so that a finding's line follows the package it is about.
void Simulator::startChecker(CheckerMode mode)
{
    // A strict stop waits for the next timer: the panel is still handling
    // the package when the checker reports it.
    lint.emplace(
        panelView, [this] { return platform.now(); }, mode, [] {});
    if (trace) lint->setTrace(&*trace);
    transport.addObserver(&*lint);
}

int Simulator::finishChecker(int status)
{
    if (!lint) return status;
    const bool reportWritten = lint->finish(settings.lintReport);
    if (lint->strictStopRequested()) return CheckerStrictExitStatus;
    return reportWritten ? status : (status == 0 ? FailureExitStatus : status);
}

void Simulator::reset()
{
    keyboard.setKeyBits(AllKeyboardBits, false);
    keyboard.clearQueue();
    lcd.clear();
    for (const LEDIDTypes led : {AutoOnButtonLEDID, OffButtonLEDID, HandOnButtonLEDID,
                                 AlarmLogButtonLEDID, ExtendedMenuButtonLEDID, QuickMenuButtonLEDID,
                                 StatusButtonLEDID, AlarmLEDID, WarningLEDID})
        leds.setLEDStatus(led, false);
    // The host starts again as at power-up; its turn so far is not its fault.
    if (lint) lint->linkChanged();
    protocol.startSession();
    protocol.sendPowerUpPackage(0, 2, NoKeyPressed);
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
        out = traceFile.get();
    }
    trace.emplace(*out, [this] { return platform.now(); });
    transport.addObserver(&*trace);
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
    if (lint && lint->strictStopRequested() && !platform.endRequested()) {
        platform.destroyWindow();
        return;
    }
    switch (timerId) {
    case TickTimerId:
        panelTick.tick();
        if (lint) lint->poll();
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
    return finishChecker(flash.closeFlash() ? 0 : FailureExitStatus);
}

void Simulator::fatalError()
{
    flash.closeFlash();
    finishChecker(FailureExitStatus);
    platform.endProcess(FailureExitStatus);
}

void Simulator::hostLinkOpened(HostLinkKind kind)
{
    if (lint) lint->linkChanged();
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

const Canvas& Simulator::paintedPanel()
{
    handlePaint();
    return window.dc();
}
