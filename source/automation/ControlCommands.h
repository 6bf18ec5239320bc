// The commands of the control channel: one line in, one reply out. A reply
// is one line beginning "ok" or "error", followed for some commands by data
// lines and an empty line. Waits reply when their condition holds or their
// time is up, from the poll timer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/Clock.h"
#include "automation/Conditions.h"
#include "automation/LcdComparison.h"
#include "automation/RunOutcome.h"

class PanelAutomation;

class ControlCommands {
public:
    // Receives the whole reply text, every line ended by a line feed.
    using Reply = std::function<void(const std::string& text)>;

    ControlCommands(PanelAutomation& panel, Clock clock);

    // Who runs a command (a control client); 0 for nobody in particular.
    using Caller = Waits::Owner;

    // Runs one command line; `reply` is called once, now or when a wait ends.
    void execute(std::string_view line, Reply reply, Caller caller = 0);
    // The caller has gone: its wait ends now, replying into the void (a
    // click still lets go of its key).
    void callerLeft(Caller caller) { waits.abandon(caller); }

    // Timer 26: ends the waits that are over.
    void poll() { waits.poll(); }
    // True while a wait is in progress, which only the poll can end.
    bool waiting() const { return !waits.empty(); }
    std::size_t waitsInProgress() const { return waits.size(); }

    static constexpr Milliseconds defaultClickTimeoutMs = 5000;

    // From now on the commands that act or check (keys, pointer, waits,
    // pictures, faults, reset, quit) are kept as the steps of a report,
    // passed or failed by their reply; a failed LCD comparison saves what
    // the LCD showed and the difference in `pictureFolder`.
    // `onFailure` is told of each kept step that fails, when it fails, and
    // may add what it knows then (the packages that drew a wrong picture).
    void keepSteps(std::filesystem::path pictureFolder,
                   std::function<void(StepOutcome&)> onFailure = {});
    // The steps so far, a wait still going as Interrupted; nothing unless
    // keepSteps() was called.
    std::optional<ScenarioOutcome> sessionOutcome() const;

    // The -host program has ended, for `reason`: unless a client said the
    // host may end (host-may-end), the waits in progress end now and every
    // later command that needs the host answers "error REASON", so that a
    // test fails at once with the cause. A failed step of the report.
    void hostEnded(const std::string& reason);

private:
    struct Arguments;

    // Whether a command shows in the session's report: one that acts on the
    // panel or checks it is a step; a query is not.
    enum class InReport { Step, Query };
    // Whether the command means anything once the -host program has ended:
    // what the panel shows or does then is no longer the host's doing.
    enum class Host { Needed, NotNeeded };
    // Whether the command's first argument is a key's name, which may come
    // as two words ("Quick Menu").
    enum class KeyName { No, First };
    struct Command {
        const char* name;
        const char* usage;
        std::size_t minWords; // after the command's name
        std::size_t maxWords;
        void (ControlCommands::*run)(const Arguments&, const Reply&);
        InReport inReport;
        Host host = Host::Needed;
        KeyName keyName = KeyName::No;
    };
    static const std::vector<Command>& commands();

    void press(const Arguments& arguments, const Reply& reply);
    void release(const Arguments& arguments, const Reply& reply);
    void click(const Arguments& arguments, const Reply& reply);
    void pcKey(const Arguments& arguments, const Reply& reply);
    void pointerDown(const Arguments& arguments, const Reply& reply);
    void pointerUp(const Arguments& arguments, const Reply& reply);
    void keyState(const Arguments& arguments, const Reply& reply);
    void fault(const Arguments& arguments, const Reply& reply);
    void lineStats(const Arguments& arguments, const Reply& reply);
    void lcdStore(const Arguments& arguments, const Reply& reply);
    void ledStates(const Arguments& arguments, const Reply& reply);
    void lintFindings(const Arguments& arguments, const Reply& reply);
    void title(const Arguments& arguments, const Reply& reply);
    void saveLcd(const Arguments& arguments, const Reply& reply);
    void savePanel(const Arguments& arguments, const Reply& reply);
    void wait(const Arguments& arguments, const Reply& reply);
    void quit(const Arguments& arguments, const Reply& reply);
    void reset(const Arguments& arguments, const Reply& reply);
    void help(const Arguments& arguments, const Reply& reply);
    void hostMayEnd(const Arguments& arguments, const Reply& reply);
    void advance(const Arguments& arguments, const Reply& reply);
    void panelTime(const Arguments& arguments, const Reply& reply);
    void testResult(const Arguments& arguments, const Reply& reply);

    // `comparedWith`, when given, receives the reference of an LCD comparison.
    std::unique_ptr<Condition>
    waitCondition(const Arguments& arguments, std::string& problem,
                  std::shared_ptr<const LcdReference>* comparedWith = nullptr) const;
    std::unique_ptr<Condition>
    lcdCondition(const std::string& file, const std::optional<Rect>& region, std::string& problem,
                 std::shared_ptr<const LcdReference>* comparedWith) const;
    void setKeys(const Arguments& arguments, const Reply& reply, bool down);
    void startWait(std::unique_ptr<Condition> condition, Milliseconds timeoutMs, Reply reply,
                   Caller caller);

    // The step at `index` has its reply.
    void stepAnswered(std::size_t index, const std::string& reply);
    void saveComparison(std::size_t index, const LcdReference& reference);
    bool checkTestsExpectedLcd(const std::filesystem::path& digits, std::string& problem);

    PanelAutomation& panel;
    Clock clock;
    Milliseconds startedMs; // panel time counts from here, like the trace's
    Waits waits;

    // The report's steps, kept once keepSteps() was called. A step whose
    // reply has not come yet is NotRun here.
    std::optional<std::filesystem::path> stepPictures;
    Milliseconds stepsStart = 0;
    std::vector<StepOutcome> steps;
    std::function<void(StepOutcome&)> stepFailed;
    std::optional<TestVerdict> testVerdict;

    // Why the -host program ended, while that fails the commands.
    std::optional<std::string> hostEndReason;
    bool hostMayEndAllowed = false;
};
