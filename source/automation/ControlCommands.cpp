#include "automation/ControlCommands.h"

#include "automation/KeyClick.h"
#include "automation/Names.h"
#include "automation/PanelAutomation.h"
#include "files/SafeFile.h"
#include "panel/PanelDescription.h"
#include "render/ImageFiles.h"
#include "render/PanelWindow.h"

struct ControlCommands::Arguments {
    std::vector<std::string_view> words; // after the command's name
    std::string_view line;
    Caller caller;

    // The text from word `index` to the end of the line: a file name may
    // hold spaces.
    std::string_view restFrom(std::size_t index) const
    {
        const char* start = words[index].data();
        std::string_view rest(start, static_cast<std::size_t>(line.data() + line.size() - start));
        return rest.substr(0, rest.find_last_not_of(" \t") + 1);
    }
};

namespace {

constexpr int maximumCoordinate = 100000;
constexpr const char* waitUsage =
    "wait TIMEOUT_MS lcd FILE.png | lcd-region X Y W H FILE.png | led LED on|off|blinking | "
    "keys-sent | package TYPE";
constexpr Milliseconds maximumTimeoutMs = 24LL * 60 * 60 * 1000;
// A test's verdict with a long traceback is a few ten kilobytes.
constexpr std::size_t maximumVerdictBytes = 1u << 20;

std::vector<std::string_view> splitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t start = line.find_first_not_of(" \t");
    while (start != std::string_view::npos) {
        const std::size_t end = line.find_first_of(" \t", start);
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(" \t", end);
    }
    return words;
}

std::string ok(const std::string& text = {})
{
    return text.empty() ? "ok\n" : "ok " + text + "\n";
}

std::string okWithData(const std::vector<std::string>& lines)
{
    std::string text = "ok\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text + "\n";
}

std::string error(const std::string& text)
{
    return "error " + text + "\n";
}

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

std::optional<int> coordinate(std::string_view text)
{
    const auto number = numberFromText(text, -maximumCoordinate, maximumCoordinate);
    if (!number) return std::nullopt;
    return static_cast<int>(*number);
}

// A point of the window's client area: the pointer cannot be anywhere else.
std::optional<std::pair<int, int>> windowPoint(std::string_view xText, std::string_view yText)
{
    const auto x = numberFromText(xText, 0, PanelWindow::clientWidth - 1);
    const auto y = numberFromText(yText, 0, PanelWindow::clientHeight - 1);
    if (!x || !y) return std::nullopt;
    return std::pair{static_cast<int>(*x), static_cast<int>(*y)};
}

std::string badPosition()
{
    return error("bad position: X is 0 to " + std::to_string(PanelWindow::clientWidth - 1) +
                 ", Y is 0 to " + std::to_string(PanelWindow::clientHeight - 1));
}

std::optional<LedExpectation> ledExpectationFromText(std::string_view text)
{
    if (text == "on") return LedExpectation::on;
    if (text == "off") return LedExpectation::off;
    if (text == "blinking") return LedExpectation::blinking;
    return std::nullopt;
}

std::string onOff(bool on)
{
    return on ? "on" : "off";
}

} // namespace

namespace {

// "Main Menu" arrives as two words; a KEY whose two words name a key with
// one blank between them is one word again ("Main  Menu" stays two).
void joinTwoWordKeyName(std::vector<std::string_view>& words)
{
    if (words.size() < 3) return;
    const std::string_view joined(
        words[1].data(),
        static_cast<std::size_t>(words[2].data() + words[2].size() - words[1].data()));
    if (keyBitsFromText(words[1]) || !keyBitsFromText(joined)) return;
    words[1] = joined;
    words.erase(words.begin() + 2);
}

} // namespace

const std::vector<ControlCommands::Command>& ControlCommands::commands()
{
    static const std::vector<Command> table = {
        {"press", "press KEY", 1, 1, &ControlCommands::press, InReport::Step, Host::Needed,
         KeyName::First},
        {"release", "release KEY", 1, 1, &ControlCommands::release, InReport::Step, Host::Needed,
         KeyName::First},
        {"click", "click KEY [TIMEOUT_MS]", 1, 2, &ControlCommands::click, InReport::Step,
         Host::Needed, KeyName::First},
        {"pc-key", "pc-key VIRTUAL_KEY_CODE down|up", 2, 2, &ControlCommands::pcKey,
         InReport::Step},
        {"pointer-down", "pointer-down X Y", 2, 2, &ControlCommands::pointerDown, InReport::Step},
        {"pointer-up", "pointer-up X Y [ctrl]", 2, 3, &ControlCommands::pointerUp, InReport::Step},
        {"key-state", "key-state", 0, 0, &ControlCommands::keyState, InReport::Query},
        {"lcd", "lcd", 0, 0, &ControlCommands::lcdStore, InReport::Query},
        {"leds", "leds", 0, 0, &ControlCommands::ledStates, InReport::Query},
        {"lint", "lint", 0, 0, &ControlCommands::lintFindings, InReport::Query, Host::NotNeeded},
        {"save-lcd", "save-lcd FILE.png|FILE.bmp", 1, SIZE_MAX, &ControlCommands::saveLcd,
         InReport::Step, Host::NotNeeded},
        {"save-panel", "save-panel FILE.png|FILE.bmp", 1, SIZE_MAX, &ControlCommands::savePanel,
         InReport::Step, Host::NotNeeded},
        {"wait", waitUsage, 2, SIZE_MAX, &ControlCommands::wait, InReport::Step},
        {"fault", "fault SPEC", 1, 1, &ControlCommands::fault, InReport::Step},
        {"line-stats", "line-stats", 0, 0, &ControlCommands::lineStats, InReport::Query,
         Host::NotNeeded},
        {"title", "title", 0, 0, &ControlCommands::title, InReport::Query, Host::NotNeeded},
        {"quit", "quit", 0, 0, &ControlCommands::quit, InReport::Step, Host::NotNeeded},
        {"reset", "reset", 0, 0, &ControlCommands::reset, InReport::Step},
        {"help", "help", 0, 0, &ControlCommands::help, InReport::Query, Host::NotNeeded},
        {"advance", "advance MS", 1, 1, &ControlCommands::advance, InReport::Step, Host::NotNeeded},
        {"time", "time", 0, 0, &ControlCommands::panelTime, InReport::Query, Host::NotNeeded},
        {"host-may-end", "host-may-end", 0, 0, &ControlCommands::hostMayEnd, InReport::Query,
         Host::NotNeeded},
        {"test-result", "test-result FILE", 1, SIZE_MAX, &ControlCommands::testResult,
         InReport::Query, Host::NotNeeded},
    };
    return table;
}

ControlCommands::ControlCommands(PanelAutomation& panel, Clock clock)
    : panel(panel), clock(clock), startedMs(clock()), waits(panel.wire(), clock)
{
}

void ControlCommands::execute(std::string_view line, Reply reply, Caller caller)
{
    std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) {
        reply(error("empty command"));
        return;
    }
    for (const Command& command : commands()) {
        if (words.front() != command.name) continue;
        if (command.keyName == KeyName::First) joinTwoWordKeyName(words);
        const Arguments arguments{{words.begin() + 1, words.end()}, line, caller};
        Reply answer = reply;
        if (stepPictures && command.inReport == InReport::Step) {
            StepOutcome step;
            const std::size_t first = line.find_first_not_of(" \t");
            step.description =
                std::string(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
            step.startMs = clock() - stepsStart;
            steps.push_back(std::move(step));
            answer = [this, index = steps.size() - 1, reply](const std::string& text) {
                stepAnswered(index, text);
                reply(text);
            };
        }
        if (arguments.words.size() < command.minWords || arguments.words.size() > command.maxWords)
            answer(error(std::string("usage: ") + command.usage));
        else if (hostEndReason && command.host == Host::Needed)
            answer(error(*hostEndReason));
        else
            (this->*command.run)(arguments, answer);
        return;
    }
    reply(error("unknown command " + quoted(words.front()) + " (help lists the commands)"));
}

void ControlCommands::press(const Arguments& arguments, const Reply& reply)
{
    setKeys(arguments, reply, true);
}

void ControlCommands::release(const Arguments& arguments, const Reply& reply)
{
    setKeys(arguments, reply, false);
}

// Keys change as the test automation changes them: the state word, then
// the queue.
void ControlCommands::setKeys(const Arguments& arguments, const Reply& reply, bool down)
{
    const auto keyBits = keyBitsFromText(arguments.words[0]);
    if (!keyBits) {
        reply(error(unknownKeyText(arguments.words[0])));
        return;
    }
    panel.setKeys(*keyBits, down);
    reply(ok());
}

void ControlCommands::click(const Arguments& arguments, const Reply& reply)
{
    const auto keyBits = keyBitsFromText(arguments.words[0]);
    if (!keyBits) {
        reply(error(unknownKeyText(arguments.words[0])));
        return;
    }
    std::optional<long long> timeoutMs = defaultClickTimeoutMs;
    if (arguments.words.size() == 2)
        timeoutMs = numberFromText(arguments.words[1], 0, maximumTimeoutMs);
    if (!timeoutMs) {
        reply(error("bad timeout " + quoted(arguments.words[1])));
        return;
    }

    const KeyClick click(panel, *keyBits);
    startWait(
        click.press(), *timeoutMs,
        [click, reply](const std::string& outcome) {
            click.release();
            reply(outcome);
        },
        arguments.caller);
}

void ControlCommands::pcKey(const Arguments& arguments, const Reply& reply)
{
    const auto code = numberFromText(arguments.words[0], 0, 255);
    const std::string_view direction = arguments.words[1];
    if (!code || (direction != "down" && direction != "up")) {
        reply(error("usage: pc-key VIRTUAL_KEY_CODE down|up"));
        return;
    }
    // The reply goes first: F3 ends the program.
    reply(ok());
    panel.pcKey(static_cast<unsigned int>(*code), direction == "down");
}

void ControlCommands::pointerDown(const Arguments& arguments, const Reply& reply)
{
    const auto point = windowPoint(arguments.words[0], arguments.words[1]);
    if (!point) {
        reply(badPosition());
        return;
    }
    panel.pointerDown(point->first, point->second);
    reply(ok());
}

void ControlCommands::pointerUp(const Arguments& arguments, const Reply& reply)
{
    const auto point = windowPoint(arguments.words[0], arguments.words[1]);
    if (!point) {
        reply(badPosition());
        return;
    }
    if (arguments.words.size() == 3 && arguments.words[2] != "ctrl") {
        reply(error("usage: pointer-up X Y [ctrl]"));
        return;
    }
    panel.pointerUp(point->first, point->second,
                    arguments.words.size() == 3 ? pointerControlHeld : 0);
    reply(ok());
}

void ControlCommands::keyState(const Arguments&, const Reply& reply)
{
    reply(ok(keyWordText(panel.view().keyStatusWord())));
}

// "ok N", then the N findings kept so far, then an empty line; an error
// when the checker is off (-lint off), so that no one reads that as clean.
void ControlCommands::lintFindings(const Arguments&, const Reply& reply)
{
    if (!panel.lintAttached()) {
        reply(error("the protocol checker is off (-lint off)"));
        return;
    }
    const std::vector<std::string> lines = panel.lintFindings();
    std::string text = ok(std::to_string(lines.size()));
    for (const std::string& line : lines)
        text += line + "\n";
    reply(text + "\n");
}

void ControlCommands::lcdStore(const Arguments&, const Reply& reply)
{
    std::vector<std::string> rows;
    for (int row = 0; row < panel::lcd.rows; ++row) {
        std::string digits(panel::lcd.columns, '0');
        for (int column = 0; column < panel::lcd.columns; ++column)
            digits[column] = static_cast<char>('0' + panel.view().lcdPixel(row, column));
        rows.push_back(std::move(digits));
    }
    reply(okWithData(rows));
}

void ControlCommands::title(const Arguments&, const Reply& reply)
{
    reply(ok(panel.windowTitle()));
}

void ControlCommands::ledStates(const Arguments&, const Reply& reply)
{
    const PanelView& shown = panel.view();
    std::vector<std::string> lines;
    for (const LEDIDTypes led : reportedLeds)
        lines.push_back(std::string(ledName(led)) + " " + onOff(shown.ledLit(led)));
    lines.push_back("AlarmBlinkRequest " + onOff(shown.alarmBlinkRequested()));
    lines.push_back("AlarmBlinkPhase " + onOff(shown.alarmBlinkPhase()));
    reply(okWithData(lines));
}

void ControlCommands::saveLcd(const Arguments& arguments, const Reply& reply)
{
    std::string problem;
    if (!saveImage(std::string(arguments.restFrom(0)), panel.view().lcdSurface(), problem))
        reply(error(problem));
    else
        reply(ok());
}

// The whole panel as the window shows it, drawn afresh.
void ControlCommands::savePanel(const Arguments& arguments, const Reply& reply)
{
    std::string problem;
    if (!saveImage(std::string(arguments.restFrom(0)), panel.paintedPanel(), problem))
        reply(error(problem));
    else
        reply(ok());
}

void ControlCommands::wait(const Arguments& arguments, const Reply& reply)
{
    const auto timeoutMs = numberFromText(arguments.words[0], 0, maximumTimeoutMs);
    if (!timeoutMs) {
        reply(error("bad timeout " + quoted(arguments.words[0])));
        return;
    }
    std::string problem = std::string("usage: ") + waitUsage;
    std::shared_ptr<const LcdReference> reference;
    std::unique_ptr<Condition> condition = waitCondition(arguments, problem, &reference);
    if (!condition) {
        reply(error(problem));
        return;
    }
    Reply answer = reply;
    if (reference && stepPictures && !steps.empty())
        answer = [this, index = steps.size() - 1, reference, reply](const std::string& text) {
            if (!text.starts_with("ok")) saveComparison(index, *reference);
            reply(text);
        };
    startWait(std::move(condition), *timeoutMs, answer, arguments.caller);
}

// The condition after "wait TIMEOUT_MS"; nothing, with the reason in
// `problem`, when the words name none.
std::unique_ptr<Condition>
ControlCommands::waitCondition(const Arguments& arguments, std::string& problem,
                               std::shared_ptr<const LcdReference>* comparedWith) const
{
    const std::string_view kind = arguments.words[1];
    const std::size_t count = arguments.words.size();
    if (kind == "lcd" && count >= 3)
        return lcdCondition(std::string(arguments.restFrom(2)), {}, problem, comparedWith);
    if (kind == "lcd-region" && count >= 7) {
        const auto x = coordinate(arguments.words[2]);
        const auto y = coordinate(arguments.words[3]);
        const auto width = coordinate(arguments.words[4]);
        const auto height = coordinate(arguments.words[5]);
        if (!x || !y || !width || !height) {
            problem = "bad region";
            return nullptr;
        }
        return lcdCondition(std::string(arguments.restFrom(6)),
                            Rect{*x, *y, *x + *width, *y + *height}, problem, comparedWith);
    }
    if (kind == "led" && count == 4) {
        const auto led = ledFromText(arguments.words[2]);
        const auto expectation = ledExpectationFromText(arguments.words[3]);
        if (led && expectation) return std::make_unique<LedIs>(panel.view(), *led, *expectation);
        problem = !led ? "unknown LED " + quoted(arguments.words[2])
                       : "an LED is on, off or blinking, not " + quoted(arguments.words[3]);
        return nullptr;
    }
    if (kind == "keys-sent" && count == 2) return std::make_unique<KeyQueueSent>(panel.view());
    if (kind == "package" && count == 3) {
        if (const auto type = packageTypeFromText(arguments.words[2]))
            return std::make_unique<PackageFromHost>(*type);
        problem = "unknown package type " + quoted(arguments.words[2]);
    }
    return nullptr;
}

std::unique_ptr<Condition>
ControlCommands::lcdCondition(const std::string& file, const std::optional<Rect>& region,
                              std::string& problem,
                              std::shared_ptr<const LcdReference>* comparedWith) const
{
    auto reference = loadLcdReference(file, region, problem);
    if (!reference) return nullptr;
    if (comparedWith) *comparedWith = std::make_shared<const LcdReference>(*reference);
    return std::make_unique<LcdMatches>(panel.view(), std::move(*reference));
}

void ControlCommands::fault(const Arguments& arguments, const Reply& reply)
{
    auto problem = panel.injectFault(std::string(arguments.words[0]));
    if (!problem) {
        reply(ok());
        return;
    }
    // A reply is one line: the accepted forms follow one another.
    for (std::size_t at = problem->find('\n'); at != std::string::npos; at = problem->find('\n'))
        problem->replace(at, 1, "; ");
    reply(error(*problem));
}

void ControlCommands::lineStats(const Arguments&, const Reply& reply)
{
    if (const auto figures = panel.lineStatistics())
        reply(okWithData({*figures}));
    else
        reply(error("no simulated line (start with -line, -latency or -fault)"));
}

void ControlCommands::quit(const Arguments&, const Reply& reply)
{
    reply(ok());
    panel.endOnRequest("quit command");
}

void ControlCommands::reset(const Arguments&, const Reply& reply)
{
    panel.resetPanel();
    reply(ok());
}

void ControlCommands::help(const Arguments&, const Reply& reply)
{
    std::vector<std::string> lines;
    for (const Command& command : commands())
        lines.emplace_back(command.usage);
    lines.push_back("KEY: " + keyNamesText());
    reply(okWithData(lines));
}

// A condition that holds already is answered at once; otherwise the poll
// timer answers.
void ControlCommands::startWait(std::unique_ptr<Condition> condition, Milliseconds timeoutMs,
                                Reply reply, Caller caller)
{
    const auto answer = [this, timeoutMs, reply](WaitEnd end, const Condition& ended) {
        if (end == WaitEnd::Held)
            reply(ok());
        else if (end == WaitEnd::Abandoned)
            reply(error("interrupted: the client left before the reply"));
        else if (hostEndReason)
            reply(error(*hostEndReason));
        else
            reply(error("timeout after " + std::to_string(timeoutMs) + " ms: expected " +
                        ended.expected() + ", seen " + ended.seen()));
    };
    if (condition->check()) {
        answer(WaitEnd::Held, *condition);
        return;
    }
    waits.add(std::move(condition), timeoutMs, answer, caller);
}

// Panel time moves on by MS: a stepped clock is moved, firing the panel's
// timers on the way; the other clocks move on their own. The reply comes
// once the time has passed.
void ControlCommands::advance(const Arguments& arguments, const Reply& reply)
{
    const auto spanMs = numberFromText(arguments.words[0], 0, maximumTimeoutMs);
    if (!spanMs) {
        reply(error("bad time " + quoted(arguments.words[0])));
        return;
    }
    const Milliseconds until = clock() + *spanMs;
    panel.advanceClock(*spanMs);
    auto passed = std::make_unique<TimeReached>(clock, until);
    if (passed->check()) {
        reply(ok());
        return;
    }
    waits.add(
        std::move(passed), *spanMs, [reply](WaitEnd, const Condition&) { reply(ok()); },
        arguments.caller);
}

void ControlCommands::panelTime(const Arguments&, const Reply& reply)
{
    reply(ok(std::to_string(clock() - startedMs)));
}

void ControlCommands::hostMayEnd(const Arguments&, const Reply& reply)
{
    hostMayEndAllowed = true;
    hostEndReason.reset();
    reply(ok());
}

// The test's verdict for the session's report; the last one told counts.
void ControlCommands::testResult(const Arguments& arguments, const Reply& reply)
{
    std::string problem;
    const std::optional<std::string> text =
        files::readRegularFile(std::string(arguments.restFrom(0)), maximumVerdictBytes, problem);
    std::optional<TestVerdict> verdict;
    if (text) verdict = parseTestVerdict(*text, problem);
    if (!verdict || (!verdict->expectedLcd.empty() && stepPictures &&
                     !checkTestsExpectedLcd(verdict->expectedLcd, problem))) {
        reply(error(problem));
        return;
    }
    testVerdict = std::move(verdict);
    reply(ok());
}

// What the test expected the LCD to show, compared with what it shows as a
// step of the report: its pictures, what differs and the packages that drew
// it, as for a wait on a reference picture.
bool ControlCommands::checkTestsExpectedLcd(const std::filesystem::path& digits,
                                            std::string& problem)
{
    const std::optional<std::string> text =
        files::readRegularFile(digits, maximumVerdictBytes, problem);
    std::optional<Canvas> expected;
    if (text) expected = lcdPictureFromDigits(*text, panel.view(), problem);
    if (!expected) {
        problem = digits.string() + ": " + problem;
        return false;
    }
    const std::filesystem::path file = *stepPictures / "test-expected.png";
    if (!writePng(file, *expected, problem)) return false;
    const LcdReference reference{file, *expected, expected->bounds()};
    StepOutcome step;
    step.description = "the LCD the test expected";
    step.startMs = clock() - stepsStart;
    steps.push_back(std::move(step));
    const std::size_t index = steps.size() - 1;
    const LcdDifference difference = differenceFromReference(panel.view(), reference);
    if (difference.pixels == 0) {
        steps[index].status = StepOutcome::Status::Passed;
        return true;
    }
    saveComparison(index, reference);
    steps[index].status = StepOutcome::Status::Failed;
    steps[index].message = steps[index].differenceSummary;
    if (stepFailed) stepFailed(steps[index]);
    return true;
}

void ControlCommands::hostEnded(const std::string& reason)
{
    if (hostMayEndAllowed) return;
    hostEndReason = reason;
    if (stepPictures) {
        StepOutcome step;
        step.description = "the host program runs";
        step.startMs = clock() - stepsStart;
        step.status = StepOutcome::Status::Failed;
        step.message = reason;
        steps.push_back(std::move(step));
        if (stepFailed) stepFailed(steps.back());
    }
    waits.endAll();
}

void ControlCommands::keepSteps(std::filesystem::path pictureFolder,
                                std::function<void(StepOutcome&)> onFailure)
{
    stepPictures = std::move(pictureFolder);
    stepFailed = std::move(onFailure);
    stepsStart = clock();
}

void ControlCommands::stepAnswered(std::size_t index, const std::string& reply)
{
    StepOutcome& step = steps[index];
    step.durationMs = clock() - stepsStart - step.startMs;
    if (reply.starts_with("ok")) {
        step.status = StepOutcome::Status::Passed;
        return;
    }
    step.status = StepOutcome::Status::Failed;
    std::string message = reply.starts_with("error ") ? reply.substr(6) : reply;
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    step.message = std::move(message);
    if (stepFailed) stepFailed(step);
}

// The LCD as it is and its difference from the reference, beside the report.
void ControlCommands::saveComparison(std::size_t index, const LcdReference& reference)
{
    const std::string prefix = "command" + std::to_string(index + 1) + "-";
    const std::filesystem::path actual = *stepPictures / (prefix + "actual.png");
    const std::filesystem::path difference = *stepPictures / (prefix + "difference.png");
    StepOutcome& step = steps[index];
    step.reference = reference.file;
    step.differingPixels =
        differingLcdPixels(panel.view().lcdSurface(), reference.picture, reference.region);
    step.differenceSummary = describeDifference(differenceFromReference(panel.view(), reference));
    std::string problem;
    if (writePng(actual, panel.view().lcdSurface(), problem)) step.actual = actual;
    if (writePng(difference, differenceImage(panel.view().lcdSurface(), reference), problem))
        step.difference = difference;
}

std::optional<ScenarioOutcome> ControlCommands::sessionOutcome() const
{
    if (!stepPictures) return std::nullopt;
    ScenarioOutcome outcome;
    outcome.startedAtMs = stepsStart;
    outcome.totalMs = clock() - stepsStart;
    outcome.steps = steps;
    for (StepOutcome& step : outcome.steps) {
        if (step.status != StepOutcome::Status::NotRun) continue;
        step.status = StepOutcome::Status::Interrupted;
        step.durationMs = outcome.totalMs - step.startMs;
        step.message = "interrupted: the program ended before the reply";
    }
    for (const StepOutcome& step : outcome.steps)
        if (step.status == StepOutcome::Status::Failed) outcome.status = 1;
    // The test's own verdict decides: it may have expected a command to fail.
    outcome.test = testVerdict;
    if (testVerdict) outcome.status = testVerdict->failed() ? 1 : 0;
    return outcome;
}
