// The protocol checker on a real simulator: every rule is shown firing on a
// short package sequence and staying quiet on a close one that is right, and
// the JSON report is checked against its schema.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "checker/ProtocolChecker.h"
#include "support/HostPackages.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

using Bytes = std::vector<u_int8>;

Bytes withLength(Bytes bytes)
{
    bytes[1] = static_cast<u_int8>(bytes.size());
    return bytes;
}

Bytes display(u_int8 subType, Bytes fields = {})
{
    Bytes bytes = {ZOPStartByte, 0, 0, DisplayPackageType, subType};
    bytes.insert(bytes.end(), fields.begin(), fields.end());
    return withLength(bytes);
}

Bytes pixels(u_int8 subType, u_int8 column, u_int8 bank, u_int8 numPixels, Bytes data)
{
    Bytes fields = {column, bank, numPixels};
    fields.insert(fields.end(), data.begin(), data.end());
    return display(subType, fields);
}

Bytes flash(u_int8 subType, Bytes fields = {})
{
    Bytes bytes = {ZOPStartByte, 0, 0, FlashPackageType, subType};
    bytes.insert(bytes.end(), fields.begin(), fields.end());
    return withLength(bytes);
}

Bytes address(u_int32 at)
{
    return {static_cast<u_int8>(at >> 16), static_cast<u_int8>(at >> 8), static_cast<u_int8>(at)};
}

Bytes program(u_int32 at, Bytes data)
{
    Bytes fields = {static_cast<u_int8>(3 + data.size())};
    const Bytes where = address(at);
    fields.insert(fields.end(), where.begin(), where.end());
    fields.insert(fields.end(), data.begin(), data.end());
    return flash(FlashPageProgramPackageType, fields);
}

Bytes readData(u_int32 at, u_int8 count)
{
    Bytes fields = {count};
    const Bytes where = address(at);
    fields.insert(fields.end(), where.begin(), where.end());
    return flash(FlashReadDataPackageType, fields);
}

Bytes sectorErase(u_int32 at)
{
    return flash(FlashSectorErasePackageType, address(at));
}

// One step of a sequence: a package from the host, or something the panel
// or the clock does.
struct Step {
    enum Kind { Host, Turn, KeysAndTurn, PowerUp, Wait, Poll } kind;
    Bytes bytes = {};
    int ms = 0;
};

Step host(Bytes bytes)
{
    return {Step::Host, std::move(bytes)};
}
const Step turn{Step::Turn};               // the panel's watchdog hands the turn over
const Step keysAndTurn{Step::KeysAndTurn}; // a key press, then the watchdog
const Step powerUp{Step::PowerUp};         // the panel's power-up package hands the turn over
Step wait(int ms)
{
    return {Step::Wait, {}, ms};
}
const Step poll{Step::Poll};

struct RuleCase {
    const char* name;
    const char* rule;
    std::vector<Step> fires;
    std::vector<Step> quiet;
    const char* tells = ""; // found in the finding's sentence
};

std::ostream& operator<<(std::ostream& out, const RuleCase& ruleCase)
{
    return out << ruleCase.name;
}

const RuleCase ruleCases[] = {
    {"LedOutOfTurn",
     "token-host-sent-without-token",
     {host(ledPackage(StatusButtonLEDID, true))},
     {turn, host(ledPackage(StatusButtonLEDID, true))},
     "The host sent an LED package (type 3) while"},
    {"FlashOutOfTurn",
     "token-host-sent-without-token",
     {turn, host(flash(FlashReadStatusPackageType)), host(flash(FlashReadStatusPackageType))},
     {turn, host(flash(FlashReadStatusPackageType)), turn, host(flash(FlashReadStatusPackageType))},
     "a Flash package (type 6)"},
    {"AcknowledgeOutOfTurn",
     "token-unexpected-acknowledge",
     {host(acknowledge())},
     {turn, host(acknowledge())}},
    {"TurnLeftOpen",
     "token-turn-not-closed",
     {turn, host(ledPackage(StatusButtonLEDID, true)), wait(250), poll},
     {turn, host(ledPackage(StatusButtonLEDID, true)), wait(200), poll, host(acknowledge()),
      wait(300), poll},
     "no acknowledge for 250 ms"},
    {"AnimationIsNotTheHostsTime",
     "token-turn-not-closed",
     {turn, host(display(PowerUpResponsePackageType, {1})), poll, wait(250), poll},
     {turn, host(display(PowerUpResponsePackageType, {1})), wait(5000), poll, wait(100), poll}},
    {"AnswerLate",
     "timing-acknowledge-late",
     {turn, wait(250), host(acknowledge())},
     {turn, wait(200), host(acknowledge())},
     "only after 250 ms"},
    {"NeverAnswered",
     "timing-acknowledge-late",
     {turn, wait(300), poll},
     {turn, wait(200), poll},
     "for 300 ms"},
    {"HostStillStarting",
     "timing-acknowledge-late",
     {turn, wait(1000), poll},
     {powerUp, wait(1000), poll, host(acknowledge())}},
    {"KeysAnsweredLate",
     "timing-keys-unacknowledged",
     {keysAndTurn, wait(250), host(acknowledge())},
     {keysAndTurn, wait(200), host(acknowledge())},
     "key presses only after 250 ms"},
    {"LengthBelowHeader",
     "frame-bytes-dropped",
     {turn, host(joined({{ZOPStartByte, 2, 0}, acknowledge()}))},
     {turn, host(acknowledge())}},
    {"LengthByteTooLong",
     "frame-length-mismatch",
     {turn, host({ZOPStartByte, 7, 0, LEDPackageType, StatusButtonLEDID, 1, 0})},
     {turn, host(ledPackage(StatusButtonLEDID, true))}},
    {"PixelDataShort",
     "frame-length-mismatch",
     {turn, host(pixels(ColorPixelOctetPackageType, 0, 0, 6, {1, 2}))},
     {turn, host(pixels(ColorPixelOctetPackageType, 0, 0, 4, {1, 2}))}},
    {"DeclaredTypeThePanelRefuses",
     "package-unknown-type",
     {turn, host({ZOPStartByte, 4, 0, JumpToBoot})},
     {turn, host(acknowledge())},
     "The host sent a JumpToBoot package (type 8), which the panel does not accept"},
    {"UnknownType",
     "package-unknown-type",
     {turn, host({ZOPStartByte, 4, 0, 192})},
     {turn, host(acknowledge())},
     "The host sent a package of type 192, which"},
    {"UnknownDisplaySubtype",
     "display-unknown-subtype",
     {turn, host(display(5))},
     {turn, host(display(ClearPackageType))}},
    {"BankBelowLcd",
     "display-bank-out-of-range",
     {turn, host(quartetPackage(0, 20, 0xFF))},
     {turn, host(quartetPackage(0, 19, 0xFF))}},
    {"ColumnsPastEdge",
     "display-column-out-of-range",
     {turn, host(pixels(ColorPixelOctetPackageType, 127, 0, 4, {0xFF, 0xFF}))},
     {turn, host(pixels(ColorPixelOctetPackageType, 126, 0, 4, {0xFF, 0xFF}))}},
    {"OnebitColumnsPastEdge",
     "display-column-out-of-range",
     {turn, host(pixels(BWPixelQuartetPackageType, 126, 0, 4, {0xFF, 0xFF}))},
     {turn, host(pixels(BWPixelQuartetPackageType, 124, 0, 4, {0xFF, 0xFF}))}},
    {"OddPixelCount",
     "display-odd-pixel-count",
     {turn, host(pixels(ColorPixelOctetPackageType, 0, 0, 3, {0xFF}))},
     {turn, host(pixels(ColorPixelOctetPackageType, 0, 0, 2, {0xFF}))}},
    {"ContrastTooHigh",
     "display-contrast-out-of-range",
     {turn, host(display(ContrastPackageType, {8}))},
     {turn, host(display(ContrastPackageType, {7}))}},
    {"SamePixelsAgain",
     "display-no-change",
     {turn, host(quartetPackage(5, 5, 0xE4)), host(quartetPackage(5, 5, 0xE4))},
     {turn, host(quartetPackage(5, 5, 0xE4)), host(quartetPackage(5, 5, 0xE5))},
     "9 bytes spent for nothing"},
    {"SameContrast",
     "display-no-change",
     {turn, host(display(ContrastPackageType, {4}))},
     {turn, host(display(ContrastPackageType, {5}))},
     "6 bytes spent for nothing"},
    {"ClearAfterAnimationRepaints",
     "display-no-change",
     {turn, host(clearPackage())},
     {turn, host(display(PowerUpResponsePackageType, {1})), host(clearPackage())},
     "5 bytes spent for nothing"},
    {"NoLedSeven",
     "led-invalid-id",
     {turn, host({ZOPStartByte, LEDPackageLength, 0, LEDPackageType, 7, 1})},
     {turn, host(ledPackage(AlarmLEDID, true))}},
    {"ProgramOverProgrammed",
     "flash-program-not-erased",
     {turn, host(program(0x100, {0x0F})), turn, host(program(0x100, {0xF0}))},
     {turn, host(program(0x100, {0x0F})), turn, host(program(0x100, {0x03}))},
     "0xF0 becomes 0x00"},
    {"ProgramPastPage",
     "flash-program-wraps-page",
     {turn, host(program(0x1FE, {1, 2, 3, 4}))},
     {turn, host(program(0x1FC, {1, 2, 3, 4}))}},
    {"ReadWhileErasing",
     "flash-command-while-busy",
     {turn, host(sectorErase(0)), turn, host(flash(FlashReadStatusPackageType)), turn,
      host(readData(0, 4))},
     {turn, host(sectorErase(0)), turn, host(flash(FlashReadStatusPackageType)), turn,
      host(flash(FlashReadStatusPackageType)), turn, host(readData(0, 4))}},
    {"ReadPastEnd",
     "flash-range-past-end",
     {turn, host(readData(0x1FFFF, 2))},
     {turn, host(readData(0x1FFFE, 2))}},
    {"CrcPastEnd",
     "flash-range-past-end",
     {turn, host(flash(FlashCalculateCRCExtPackageType, {0, 0, 2, 0x01, 0xFF, 0xFF}))},
     {turn, host(flash(FlashCalculateCRCExtPackageType, {0, 0, 1, 0x01, 0xFF, 0xFF}))}},
    {"ShortCrcPastEnd",
     "flash-range-past-end",
     {turn, host(flash(FlashCalculateCRCPackageType, {0x10, 0x01, 0xFF, 0xF8}))},
     {turn, host(flash(FlashCalculateCRCPackageType, {0x08, 0x01, 0xFF, 0xF8}))}},
    {"ProgramBeyondFlash",
     "flash-range-past-end",
     {turn, host(program(0x020000, {0}))},
     {turn, host(program(0x01FF00, {0}))}},
    {"ReadTooLong",
     "flash-read-too-long",
     {turn, host(readData(0, 250))},
     {turn, host(readData(0, 249))}},
    {"UnknownFlashCommand",
     "flash-unknown-command",
     {turn, host(flash(8))},
     {turn, host(flash(FlashReadSignaturePackageType))}},
};

class ProtocolCheckerTest : public SimulatorFixture {
protected:
    // A fresh simulator with an erased flash and a checker watching it.
    void startAfresh(ProtocolChecker::Options options = {})
    {
        checker.reset();
        Settings settings;
        settings.lintMode = "off"; // the checker under test is the only one watching
        rebuild(settings);
        probe(*sim).flash().initializeFlash();
        checker.emplace(
            sim->view(), [this] { return platform.clock; }, options);
        sim->wire().addObserver(&*checker);
    }

    // A fresh simulator with an erased flash and the program's own checker in
    // `mode`, the host's turn open.
    void startWithOwnChecker(const char* mode)
    {
        Settings settings;
        settings.lintMode = mode;
        std::filesystem::remove(scratch / "flash.bin");
        rebuild(settings);
        probe(*sim).flash().initializeFlash();
        probe(*sim).protocol().sendWatchDogPackage(0);
    }

    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::Host:
                try {
                    receive(step.bytes);
                } catch (const ProcessEnded&) {
                    // A package the panel does not accept ends its program.
                }
                break;
            case Step::PowerUp:
                probe(*sim).protocol().sendPowerUpPackage(0, 2, NoKeyPressed);
                break;
            case Step::KeysAndTurn:
                probe(*sim).protocol().sendKeyboardPackage(0, OKKeyboardBit);
                [[fallthrough]];
            case Step::Turn:
                probe(*sim).protocol().sendWatchDogPackage(0);
                break;
            case Step::Wait:
                platform.clock += std::chrono::milliseconds(step.ms);
                break;
            case Step::Poll:
                checker->poll();
                break;
            }
        }
    }

    std::size_t countOf(std::string_view id) const
    {
        for (const RuleInfo& info : allRules())
            if (info.id == id) return checker->findings().count(info.rule);
        ADD_FAILURE() << "no rule " << id;
        return 0;
    }

    std::optional<ProtocolChecker> checker;
};

class CheckerRuleTest : public ProtocolCheckerTest,
                        public ::testing::WithParamInterface<RuleCase> {};

// One plain sentence: a capital or a number first, a full stop last and
// none between.
bool oneSentence(const std::string& text)
{
    if (text.empty() || !std::isalnum(static_cast<unsigned char>(text.front())) ||
        text.back() != '.')
        return false;
    for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1))
        if (std::isupper(static_cast<unsigned char>(text[at + 2]))) return false;
    return true;
}

TEST_P(CheckerRuleTest, FiresOnTheFaultAndNotOnTheCloseRightSequence)
{
    const RuleCase& ruleCase = GetParam();
    startAfresh();
    run(ruleCase.fires);
    EXPECT_EQ(countOf(ruleCase.rule), 1u) << checker->findings().summary();
    // And no other rule: a fault is told once, by the rule it breaks.
    EXPECT_EQ(checker->findings().total(), 1u) << checker->findings().summary();
    for (const Finding& finding : checker->findings().all()) {
        EXPECT_EQ(finding.severity, ruleInfo(finding.rule).severity);
        EXPECT_TRUE(oneSentence(finding.message)) << finding.message;
        EXPECT_FALSE(finding.package.empty()) << finding.message;
        if (ruleInfo(finding.rule).id == ruleCase.rule) {
            EXPECT_NE(finding.message.find(ruleCase.tells), std::string::npos) << finding.message;
        }
    }

    startAfresh();
    run(ruleCase.quiet);
    EXPECT_EQ(countOf(ruleCase.rule), 0u) << checker->findings().summary();
}

INSTANTIATE_TEST_SUITE_P(EveryRule, CheckerRuleTest, ::testing::ValuesIn(ruleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckerRules, EveryRuleHasACaseThatFiresIt)
{
    for (const RuleInfo& info : allRules()) {
        bool covered = false;
        for (const RuleCase& ruleCase : ruleCases)
            covered = covered || ruleCase.rule == info.id;
        EXPECT_TRUE(covered) << info.id;
    }
}

TEST_F(ProtocolCheckerTest, FindingCarriesTimePackageAndSentence)
{
    startAfresh();
    std::vector<std::string> told;
    checker->setListener(
        [&](const Finding& finding) { told.emplace_back(ruleInfo(finding.rule).id); });
    platform.clock += std::chrono::milliseconds(1250);
    run({host(ledPackage(WarningLEDID, true)), host(ledPackage(WarningLEDID, false))});

    const auto& all = checker->findings().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_DOUBLE_EQ(all[0].timeMs, 1250.0);
    EXPECT_EQ(all[0].severity, Severity::Error);
    EXPECT_EQ(all[0].package, "E7 06 00 03 09 01");
    EXPECT_EQ(formatFinding(all[0]).substr(0, 47),
              "  1250.000 error token-host-sent-without-token:");
    // The caller prints a rule once: it hears of the first finding of a rule only.
    EXPECT_EQ(told, std::vector<std::string>{"token-host-sent-without-token"});
    EXPECT_TRUE(checker->errorFound());
}

// "Changes nothing" compares the pixels a package draws with the LCD's
// levels, whatever kind of package drew them, down to the last column.
TEST_F(ProtocolCheckerTest, PixelsChangeNothingOnlyWhenEveryLevelIsThereAlready)
{
    const auto twoBit = [](u_int8 column, Bytes data) {
        return pixels(ColorPixelOctetPackageType, column, 3, static_cast<u_int8>(2 * data.size()),
                      data);
    };
    const auto oneBit = [](u_int8 column, Bytes data) {
        return pixels(BWPixelQuartetPackageType, column, 3, static_cast<u_int8>(2 * data.size()),
                      data);
    };
    Bytes wide(64);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<u_int8>(i * 37 + 1);
    Bytes wideButLast = wide;
    wideButLast.back() ^= 0x40;
    const struct {
        const char* name;
        Bytes first, again;
        bool changesNothing;
    } cases[] = {
        {"two-bit again", twoBit(10, {0x1B, 0x2C}), twoBit(10, {0x1B, 0x2C}), true},
        {"two-bit, last column differs", twoBit(10, {0x1B, 0x2C}), twoBit(10, {0x1B, 0x2D}), false},
        {"two-bit, wider over clear columns", twoBit(10, {0x1B, 0x2C}),
         twoBit(10, {0x1B, 0x2C, 0, 0}), true},
        {"two-bit, shifted by a column", twoBit(10, {0x1B, 0x1B}), twoBit(11, {0x1B, 0x1B}), false},
        {"64 columns again", twoBit(40, wide), twoBit(40, wide), true},
        {"64 columns, the last differs", twoBit(40, wide), twoBit(40, wideButLast), false},
        {"one-bit again", oneBit(20, {0xA5, 0x3C}), oneBit(20, {0xA5, 0x3C}), true},
        {"one-bit, high nibble differs", oneBit(20, {0xA5, 0x3C}), oneBit(20, {0xA5, 0x4C}), false},
        {"one-bit over the same levels in two-bit", twoBit(3, {0xFF, 0x00}), oneBit(3, {0x0F}),
         true},
        {"one-bit, set pixel over grey", twoBit(3, {0xAA, 0x00}), oneBit(3, {0x0F}), false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        startAfresh();
        run({turn, host(each.first), host(each.again)});
        EXPECT_EQ(countOf("display-no-change"), each.changesNothing ? 1u : 0u)
            << checker->findings().summary();
        EXPECT_EQ(checker->findings().total(), countOf("display-no-change"));
    }
}

TEST_F(ProtocolCheckerTest, FatalPackageIsReportedBeforeTheProgramEnds)
{
    startAfresh();
    bool reportedBeforeEnd = false;
    checker->setListener([&](const Finding&) { reportedBeforeEnd = true; });
    run({turn});
    try {
        receive({ZOPStartByte, 4, 0, 12});
        FAIL() << "the panel should have ended its program";
    } catch (const ProcessEnded&) {
        EXPECT_TRUE(reportedBeforeEnd);
    }
}

TEST_F(ProtocolCheckerTest, StoreKeepsCountingPastItsLimit)
{
    ProtocolChecker limited(sim->view(), [this] { return platform.clock; }, {.storeLimit = 2});
    sim->wire().addObserver(&limited);
    int heard = 0;
    limited.setEveryFindingListener([&](const Finding&) { ++heard; });
    for (int i = 0; i < 5; ++i)
        receive(acknowledge()); // the panel holds the token throughout
    EXPECT_EQ(heard, 5) << "the trace hears of every finding, also those only counted";
    EXPECT_EQ(limited.findings().all().size(), 2u);
    EXPECT_EQ(limited.findings().total(), 5u);
    EXPECT_EQ(limited.findings().notKept(), 3u);
    EXPECT_EQ(limited.findings().summary(),
              "Protocol checker: 5 findings (0 error, 5 warning, 0 info)\n"
              "  warning token-unexpected-acknowledge     5\n");
    sim->wire().removeObserver(&limited);
}

// A turn left open is told with the panel's package that handed it over;
// a turn that came without one quotes nothing, never an older handover.
TEST_F(ProtocolCheckerTest, TurnLeftOpenQuotesThePackageThatOpenedIt)
{
    const Bytes powerUpResponse = display(PowerUpResponsePackageType, {0});
    const struct {
        const char* name;
        std::function<void(ProtocolChecker&)> openTurn;
        std::string quoted;
    } cases[] = {
        {"power-up", [this](ProtocolChecker&) { run({powerUp}); },
         "E7 0B 00 00 02 00 00 00 00 01 07"},
        {"watchdog after the power-up's turn",
         [&](ProtocolChecker&) {
             run({powerUp, host(powerUpResponse), host(acknowledge()), turn});
         },
         "E7 04 00 02"},
        {"no package after the power-up's turn",
         [&](ProtocolChecker& watching) {
             run({powerUp, host(powerUpResponse), host(acknowledge())});
             watching.sendTokenChanged(false);
         },
         ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startAfresh();
        testCase.openTurn(*checker);
        run({host(ledPackage(StatusButtonLEDID, true)), wait(250), poll});
        std::vector<std::string> quoted;
        for (const Finding& finding : checker->findings().all())
            if (finding.rule == Rule::TokenTurnNotClosed) quoted.push_back(finding.package);
        EXPECT_EQ(quoted, std::vector<std::string>{testCase.quoted});
    }
}

TEST_F(ProtocolCheckerTest, LinkChangeLeavesTheOpenTurnUntimed)
{
    startAfresh();
    run({turn, wait(100)});
    checker->linkChanged(); // the host went away; a new one will take the turn later
    run({wait(2000), host(acknowledge())});
    checker->finish();
    EXPECT_EQ(checker->findings().total(), 0u) << checker->findings().summary();
}

// What a run left behind, everything the host or the user can see of the
// panel: what it printed, sent and ended with, the painted panel, the flash
// and the send token.
struct PanelOutcome {
    std::string out;
    std::string panelErr; // standard error without the checker's lines
    std::optional<int> exitStatus;
    std::vector<std::vector<u_int8>> sent;
    Canvas panel;
    std::vector<u_int8> flashImage;
    bool panelHoldsToken;
};

// Malformed packages of every kind the checker looks into, in the host's
// turn and out of it, then one that ends the panel's program.
const Bytes malformedStream = joined({
    {ZOPStartByte, 7, 0, LEDPackageType, StatusButtonLEDID, 1, 0}, // length byte too long
    {ZOPStartByte, LEDPackageLength, 0, LEDPackageType, 7, 1},     // no LED 7
    pixels(ColorPixelOctetPackageType, 0, 20, 2, {0xFF}),          // below the LCD
    pixels(BWPixelQuartetPackageType, 250, 2, 8, {1, 2, 3, 4}),    // past column 255
    pixels(ColorPixelOctetPackageType, 5, 5, 3, {0x33}),           // odd count
    pixels(ColorPixelOctetPackageType, 9, 9, 6, {}),               // data read from what follows
    display(ContrastPackageType, {9}),
    {ZOPStartByte, 2, 0}, // cannot start a package
    flash(9),             // no reply, token back
    acknowledge(),        // unexpected
    {ZOPStartByte, 14, 0, FlashPackageType, FlashPageProgramPackageType, 7, 0x01, 0xFF, 0xFE, 1, 2,
     3, 4, 5},              // wraps, one byte unread
    readData(0x1FF80, 255), // too long, past the end
    flash(FlashCalculateCRCExtPackageType, {0, 2, 0, 0x01, 0xF0, 0x00}),
    sectorErase(0xFF0000),
    readData(0x10000, 4), // while the erase is busy
    program(0x10000, {0, 0}),
    program(0x10000, {0xFF, 0xFF}), // over programmed bytes
    display(ClearPackageType, {1}),
    {ZOPStartByte, 4, 0, JumpToBoot},
});

// The panel handles every malformed package exactly as it does with the
// checker off; the checker only adds its own lines on standard error.
TEST_F(ProtocolCheckerTest, MalformedPackagesAreHandledAsWithoutTheChecker)
{
    const auto runWith = [this](const char* mode) {
        startWithOwnChecker(mode);
        link.packages.clear();
        const Printed printed = printedBy([&] {
            // In reads of a few bytes, so that packages arrive in pieces.
            for (std::size_t at = 0; at < malformedStream.size(); at += 5)
                receive(Bytes(malformedStream.begin() + static_cast<long>(at),
                              malformedStream.begin() +
                                  static_cast<long>(std::min(at + 5, malformedStream.size()))));
        });
        std::string panelErr;
        std::istringstream lines(printed.err);
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("ZOPSimulator lint:") && !line.starts_with("Protocol checker:") &&
                !line.starts_with("  "))
                panelErr += line + "\n";
        const auto& image = probe(*sim).flash().getBits(0);
        return PanelOutcome{printed.out,
                            panelErr,
                            printed.exitStatus,
                            link.packages,
                            sim->paintedPanel(),
                            {image.begin(), image.end()},
                            probe(*sim).protocol().isAllowedToSend()};
    };
    const PanelOutcome without = runWith("off");
    const PanelOutcome with = runWith("on");
    EXPECT_EQ(with.out, without.out);
    EXPECT_NE(with.panelErr.find("ZOP:Unknown package type: 8"), std::string::npos)
        << with.panelErr;
    EXPECT_EQ(with.panelErr, without.panelErr);
    EXPECT_EQ(with.exitStatus, without.exitStatus);
    EXPECT_EQ(with.sent, without.sent);
    EXPECT_TRUE(with.panel == without.panel);
    EXPECT_EQ(with.flashImage, without.flashImage);
    EXPECT_EQ(with.panelHoldsToken, without.panelHoldsToken);
}

// A package that ends the panel's program ends it as before; in strict mode
// it is the first error too, and the run ends with the checker's status. The
// flash is saved either way.
TEST_F(ProtocolCheckerTest, FatalPackageEndsTheRunWithTheStatusOfTheMode)
{
    const std::pair<const char*, int> modes[] = {
        {"off", FailureExitStatus}, {"on", FailureExitStatus}, {"strict", CheckerStrictExitStatus}};
    for (const auto& [mode, status] : modes) {
        startWithOwnChecker(mode);
        const Printed printed = printedBy([&] { receive({ZOPStartByte, 4, 0, 12}); });
        EXPECT_EQ(printed.exitStatus, status) << mode;
        EXPECT_NE(printed.err.find("ZOP:Unknown package type: 12\n"), std::string::npos) << mode;
        EXPECT_EQ(printed.err.find("error package-unknown-type"),
                  mode == std::string("off") ? std::string::npos : printed.err.find("error"))
            << mode << ": " << printed.err;
        EXPECT_TRUE(std::filesystem::exists(scratch / "flash.bin")) << mode;
    }
}

// On a simulated line (150 ms each way, 38400 baud) the handover's and the
// answer's travel is not the host's time: a host that answers within the
// bound is quiet, a slower one is told its own time.
TEST_F(ProtocolCheckerTest, TheSimulatedLinesTimeIsNotTheHosts)
{
    const ProtocolChecker::Options line{.lineLatency = std::chrono::milliseconds(150),
                                        .lineBaud = 38400};
    startAfresh(line);
    run({turn, wait(450), poll, host(acknowledge()), keysAndTurn, wait(490), host(acknowledge())});
    EXPECT_EQ(checker->findings().total(), 0u) << checker->findings().summary();

    startAfresh(line);
    run({turn, wait(550), host(acknowledge())});
    ASSERT_EQ(checker->findings().all().size(), 1u) << checker->findings().summary();
    EXPECT_EQ(checker->findings().all()[0].message,
              "The host answered the panel's turn only after 248 ms (bound 200 ms), besides 302 "
              "ms on the simulated line.");
}

TEST(CheckerMode, ParsesTheThreeModes)
{
    EXPECT_EQ(parseCheckerMode("off"), CheckerMode::Off);
    EXPECT_EQ(parseCheckerMode("on"), CheckerMode::On);
    EXPECT_EQ(parseCheckerMode("strict"), CheckerMode::Strict);
    EXPECT_EQ(parseCheckerMode("Strict"), std::nullopt);
}

TEST_F(ProtocolCheckerTest, CoverageTellsWhatTheHostUsed)
{
    startAfresh();
    run({keysAndTurn, host(ledPackage(WarningLEDID, true)), host(quartetPackage(0, 3, 0xFF)),
         host(display(ContrastPackageType, {6})), host(acknowledge()), turn, host(readData(0, 4))});
    const Coverage& coverage = checker->coverage();
    EXPECT_EQ(coverage.ledIds(true), std::vector<int>{9});
    EXPECT_EQ(coverage.banks(true), std::vector<int>{3});
    EXPECT_EQ(coverage.contrastLevels(true), std::vector<int>{6});
    EXPECT_EQ(coverage.keys(true), std::vector<std::string>{"OK"});
    std::map<std::string, std::uint64_t> counts;
    for (const auto& count : coverage.packageCounts())
        counts[count.name] = count.count;
    EXPECT_EQ(counts["LEDPackageType"], 1u);
    EXPECT_EQ(counts["DisplayPackageType/ColorPixelOctetPackageType"], 1u);
    EXPECT_EQ(counts["FlashPackageType/FlashReadDataPackageType"], 1u);
    EXPECT_EQ(counts["FlashPackageType/FlashBulkErasePackageType"], 0u);
}

// Packages the panel refuses are counted by their name where the catalogue
// declares one, by their number otherwise.
TEST_F(ProtocolCheckerTest, CoverageNamesRefusedTypesThatAreDeclared)
{
    for (const auto& [type, name] : {std::pair<u_int8, const char*>{JumpToBoot, "JumpToBoot"},
                                     {WatchdogPackageType, "WatchdogPackageType"},
                                     {192, "type 192"}}) {
        startAfresh();
        run({turn, host({ZOPStartByte, 4, 0, type})});
        std::vector<std::string> refused;
        for (const auto& count : checker->coverage().packageCounts())
            if (count.count != 0) refused.push_back(count.name);
        EXPECT_EQ(refused, std::vector<std::string>{name});
    }
}

// The report of a run that fires several rules (and so holds every kind of
// value) must match the schema committed beside the documentation.
TEST_F(ProtocolCheckerTest, JsonReportMatchesItsSchema)
{
    startAfresh();
    run({keysAndTurn, host(ledPackage(WarningLEDID, true)), host(quartetPackage(0, 3, 0xFF)),
         host(quartetPackage(0, 3, 0xFF)), host(display(ContrastPackageType, {9})),
         host({ZOPStartByte, 7, 0, LEDPackageType, 7, 1, 0}), poll, wait(400), poll,
         host(acknowledge()), host(acknowledge()), turn, host(program(0x1FFFE, {0, 0, 0}))});
    try {
        receive({ZOPStartByte, 4, 0, 0x42});
    } catch (const ProcessEnded&) {
    }
    checker->finish();
    ASSERT_GE(checker->findings().total(), 8u);

    const std::filesystem::path report = scratch / "report.json";
    {
        std::ofstream out(report);
        writeJsonReport(out, checker->findings(), checker->coverage());
    }
    const std::filesystem::path sources =
        std::filesystem::path(__FILE__).parent_path().parent_path();
    // The paths are the build's own; quoted, so a space in them does no harm.
    const auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
    const std::string command = "python3 " + quoted(sources / "tests/tools/validate_json.py") +
                                " " + quoted(sources / "docs/lint-report.schema.json") + " " +
                                quoted(report);
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

} // namespace
