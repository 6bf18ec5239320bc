#include "app/Automation.h"

#include "app/Simulator.h"
#include "automation/ControlCommands.h"
#include "automation/ControlServer.h"
#include "automation/ScenarioRunner.h"

AutomationSession::AutomationSession(Simulator& simulator, SocketWatcher& watcher, Clock clock)
    : simulator(simulator), watcher(watcher), clock(std::move(clock))
{
    simulator.setControlPoll([this] { poll(); });
    simulator.platform.setTimer(ControlPollTimerId, ControlPollPeriodMs);
}

AutomationSession::~AutomationSession()
{
    simulator.setControlPoll(nullptr);
}

bool AutomationSession::openControlChannel(int port)
{
    commands = std::make_unique<ControlCommands>(simulator, clock);
    server = std::make_unique<ControlServer>(*commands, watcher);
    return server->listen(port);
}

bool AutomationSession::openControlSocket(const std::filesystem::path& path)
{
    commands = std::make_unique<ControlCommands>(simulator, clock);
    server = std::make_unique<ControlServer>(*commands, watcher);
    return server->listenUnix(path);
}

void AutomationSession::runScenario(const std::filesystem::path& file)
{
    runner = std::make_unique<ScenarioRunner>(simulator, file, clock);
    runner->setOutcomeListener([this](const ScenarioRunner::Outcome& outcome) {
        simulator.records.scenarioFinished(outcome);
    });
}

int AutomationSession::controlPort() const
{
    return server ? server->port() : 0;
}

void AutomationSession::poll()
{
    if (commands) commands->poll();
    if (server) server->poll();
    if (runner) runner->poll();
}

std::unique_ptr<AutomationSession> startAutomation(Simulator& simulator, SocketWatcher& watcher,
                                                   Clock clock)
{
    const Settings& settings = simulator.settings;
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
    if (settings.scenarioFile) session->runScenario(*settings.scenarioFile);
    return session;
}

std::unique_ptr<AutomationSession> startAutomation(Simulator& simulator, SocketWatcher& watcher)
{
    return startAutomation(simulator, watcher, platformClock(simulator.platform));
}
