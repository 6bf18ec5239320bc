#include "app/Automation.h"

#include "app/Simulator.h"
#include "automation/ControlCommands.h"
#include "automation/ControlServer.h"
#include "automation/ScenarioSuite.h"

#include <cstdio>
#include <cstdlib>

AutomationSession::AutomationSession(Simulator& simulator, SocketWatcher& socketWatcher,
                                     Clock clock)
    : simulator(simulator), watcher(socketWatcher, *this), clock(std::move(clock))
{
    simulator.setControlPoll([this] { poll(); });
    simulator.setHostEndListener([this](const std::string& reason) { hostProgramEnded(reason); });
    // However the program ends, the report shows the run going at that moment.
    simulator.sessionRecords().setRunningOutcome([this] { return runningOutcome(); });
}

AutomationSession::~AutomationSession()
{
    simulator.sessionRecords().setRunningOutcome(nullptr);
    simulator.setHostEndListener(nullptr);
    if (pollArmed) simulator.platform().stopTimer(ControlPollTimerId);
    simulator.setControlPoll(nullptr);
}

void AutomationSession::PollingWatcher::watchReadable(int fd, std::function<void()> onReadable)
{
    watcher.watchReadable(fd, thenUpdate(std::move(onReadable)));
}

void AutomationSession::PollingWatcher::watchWritable(int fd, std::function<void()> onWritable)
{
    watcher.watchWritable(fd, thenUpdate(std::move(onWritable)));
}

// A command read from a socket may start a wait or leave a reply unsent.
std::function<void()> AutomationSession::PollingWatcher::thenUpdate(std::function<void()> callback)
{
    return [callback = std::move(callback), session = &session] {
        // The callback may end its own watch, and this closure with it.
        AutomationSession* const owner = session;
        callback();
        owner->updatePollTimer();
    };
}

void AutomationSession::updatePollTimer()
{
    const bool needed =
        suite || (commands && commands->waiting()) || (server && server->needsPoll());
    if (needed == pollArmed) return;
    pollArmed = needed;
    if (needed)
        simulator.platform().setTimer(ControlPollTimerId, ControlPollPeriodMs);
    else
        simulator.platform().stopTimer(ControlPollTimerId);
}

bool AutomationSession::openControlChannel(int port)
{
    makeCommands();
    return server->listen(port);
}

bool AutomationSession::openControlSocket(const std::filesystem::path& path)
{
    makeCommands();
    return server->listenUnix(path);
}

// With -report, the commands become the steps of the report, and the
// pictures of a failed comparison go into the report's folder.
void AutomationSession::makeCommands()
{
    commands = std::make_unique<ControlCommands>(simulator, clock);
    server = std::make_unique<ControlServer>(*commands, watcher, clock);
    if (simulator.settings().reportDirectory)
        commands->keepSteps(
            std::filesystem::path(*simulator.settings().reportDirectory),
            [this](StepOutcome& step) { simulator.sessionRecords().stepFailedNow(step); });
}

// A scenario's report wins over the control channel's: the channel then only
// watches the scenario run.
std::optional<ScenarioOutcome> AutomationSession::runningOutcome() const
{
    if (suite) return suite->runningOutcome();
    if (commands) return commands->sessionOutcome();
    return std::nullopt;
}

// A missing reference picture is recorded, unless the run is in CI (the CI
// variable set, as CI services do) or -no-record: there nobody would look at
// the new picture, and the test would pass on whatever the LCD showed.
void AutomationSession::runScenarios(std::vector<std::filesystem::path> files)
{
    const char* ci = std::getenv("CI");
    ScenarioSuite::Options options;
    options.recordMissingReferences =
        !simulator.settings().noRecord && (ci == nullptr || *ci == '\0');
    if (simulator.settings().junitFile) options.junitFile = *simulator.settings().junitFile;
    options.stepReports = [this](const ScenarioOutcome& outcome) {
        simulator.sessionRecords().scenarioFinished(outcome);
    };
    simulator.sessionRecords().expectScenarios(files);
    suite = std::make_unique<ScenarioSuite>(simulator, std::move(files), clock, options);
    updatePollTimer();
}

void AutomationSession::hostProgramEnded(const std::string& reason)
{
    if (suite) suite->hostEnded(reason);
    if (commands) commands->hostEnded(reason);
    updatePollTimer();
}

int AutomationSession::controlPort() const
{
    return server ? server->port() : 0;
}

void AutomationSession::poll()
{
    if (commands) commands->poll();
    if (server) server->poll();
    if (suite) suite->poll();
    updatePollTimer();
}

std::unique_ptr<AutomationSession> startAutomation(Simulator& simulator, SocketWatcher& watcher,
                                                   Clock clock)
{
    const Settings& settings = simulator.settings();
    if (!settings.controlPort && !settings.controlSocket && !settings.scenarioFile) return nullptr;
    auto session = std::make_unique<AutomationSession>(simulator, watcher, std::move(clock));
    const bool opened =
        settings.controlSocket
            ? session->openControlSocket(*settings.controlSocket)
            : !settings.controlPort || session->openControlChannel(*settings.controlPort);
    if (!opened) {
        simulator.fatalError();
        return nullptr;
    }
    if (settings.scenarioFile) {
        std::vector<std::filesystem::path> arguments{*settings.scenarioFile};
        arguments.insert(arguments.end(), settings.moreScenarios.begin(),
                         settings.moreScenarios.end());
        std::string problem;
        auto files = scenarioFiles(arguments, problem);
        if (!files) {
            std::fprintf(stderr, "Scenario %s\n", problem.c_str());
            simulator.closePanel();
            simulator.endProcess(UsageExitStatus);
            return nullptr;
        }
        session->runScenarios(std::move(*files));
    }
    return session;
}

std::unique_ptr<AutomationSession> startAutomation(Simulator& simulator, SocketWatcher& watcher)
{
    return startAutomation(simulator, watcher, platformClock(simulator.platform()));
}
