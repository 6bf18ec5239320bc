// Test automation of host software: the control channel (-control PORT or unix:PATH) and
// the scenario runner (-scenario FILE), both driven by timer 26. The timer
// runs only while something waits for it (a wait, a running scenario, replies
// a client has not taken); otherwise the control channel's sockets wake the
// program, so that an idle simulator wakes only for its board tick.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "automation/Clock.h"
#include "automation/RunOutcome.h"
#include "platform/SocketWatcher.h"

class Simulator;
class SocketWatcher;
class ControlCommands;
class ControlServer;
class ScenarioSuite;

class AutomationSession {
public:
    AutomationSession(Simulator& simulator, SocketWatcher& watcher, Clock clock);
    ~AutomationSession();
    AutomationSession(const AutomationSession&) = delete;
    AutomationSession& operator=(const AutomationSession&) = delete;

    // Opens the control channel; false (with a message) when it cannot.
    bool openControlChannel(int port);
    // The same on a Unix socket at `path`.
    bool openControlSocket(const std::filesystem::path& path);

    // Runs the scenarios from the next poll on, one after another.
    void runScenarios(std::vector<std::filesystem::path> files);

    // The -host program ended: the scenario or control session fails on it.
    void hostProgramEnded(const std::string& reason);

    // The control channel's port; 0 when it is not open.
    int controlPort() const;

private:
    // Hands the control server's descriptors to the real watcher and looks,
    // after each of their callbacks, whether the poll timer is needed now.
    class PollingWatcher : public SocketWatcher {
    public:
        PollingWatcher(SocketWatcher& watcher, AutomationSession& session)
            : watcher(watcher), session(session)
        {
        }
        void watchReadable(int fd, std::function<void()> onReadable) override;
        void watchWritable(int fd, std::function<void()> onWritable) override;
        void unwatchWritable(int fd) override { watcher.unwatchWritable(fd); }
        void unwatch(int fd) override { watcher.unwatch(fd); }

    private:
        std::function<void()> thenUpdate(std::function<void()> callback);

        SocketWatcher& watcher;
        AutomationSession& session;
    };

    void poll();
    void makeCommands();
    // The run going now, for a report written when the program ends.
    std::optional<ScenarioOutcome> runningOutcome() const;
    // Arms or stops the poll timer as the work in hand needs.
    void updatePollTimer();

    Simulator& simulator;
    PollingWatcher watcher;
    bool pollArmed = false;
    Clock clock;
    std::unique_ptr<ControlCommands> commands;
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<ScenarioSuite> suite;
};

// What the settings ask for (-control PORT or unix:PATH, -scenario FILE), started after
// the link has been set up; nothing when they ask for neither. A control
// channel that cannot be opened is a fatal error.
std::unique_ptr<AutomationSession> startAutomation(Simulator& simulator, SocketWatcher& watcher,
                                                   Clock clock);
// The same on the simulator's platform clock.
std::unique_ptr<AutomationSession> startAutomation(Simulator& simulator, SocketWatcher& watcher);
