// The protocol checker: watches the packages crossing the link and tells
// where the host misuses the panel's protocol, by named rules (CheckerRules.h),
// and which parts of the protocol the host used (Coverage).
//
// It only observes: it never changes, delays or refuses a package, and it
// reads the panel's state through a PanelView at the moment each package
// arrives, before the panel handles it.
//
// Using it:
//
//     ProtocolChecker checker(panelView, [&] { return platform.now(); });
//     checker.setListener([&](const Finding& finding) {
//         std::fprintf(stderr, "%s\n", formatFinding(finding).c_str());
//         if (mode == CheckerMode::Strict && finding.severity == Severity::Error)
//             platform.endProcess(CheckerStrictExitStatus);
//     });
//     transport.addObserver(&checker);
//     ...                          // on every 50 ms tick: checker.poll();
//     ...                          // when the host's link opens or closes: checker.linkChanged();
//     checker.finish();            // at the end of the run, then
//     std::fputs(checker.findings().summary().c_str(), stderr);
//     writeJsonReport(file, checker.findings(), checker.coverage());
//
// The listener runs inside the observer call, before the panel handles the
// package, so a finding about a package that ends the panel's program is
// reported before the program ends.
//
// Time bound: a host that needs more than `answerBound` (200 ms by default)
// to answer the panel's watchdog, or that stops inside its turn for longer
// than that without acknowledging, is reported. When idle the panel hands
// over the turn every 400 ms; a host slower than half of that makes key
// presses visibly lag, and on a serial line the panel handles nothing else
// while it waits for the acknowledge of a turn the host has started. Pauses
// inside a turn are judged by poll(), to within the time between two polls.
// The answer to the power-up package is not timed: the host program may
// still be starting, or not yet have opened the serial line. On a simulated
// line (`lineLatency`, `lineBaud`) the time the handover and the answer
// spend travelling is the line's, not the host's, and is not counted.
//
// Strict mode is the caller's: the listener hears of the first error and
// ends the run in the program's own way, with CheckerStrictExitStatus.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ZOPHeaders.h"
#include "checker/Findings.h"
#include "panel/PanelView.h"
#include "platform/ExitStatus.h"
#include "protocol/WireObserver.h"

// How the caller runs the checker: not at all, reporting, or ending the run
// with CheckerStrictExitStatus at the first error.
enum class CheckerMode { Off, On, Strict };
constexpr CheckerMode defaultCheckerMode = CheckerMode::On;

// "off", "on" or "strict"; nothing for any other word.
std::optional<CheckerMode> parseCheckerMode(std::string_view word);

class ProtocolChecker : public WireObserver {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Listener = std::function<void(const Finding& finding)>;

    struct Options {
        std::chrono::milliseconds answerBound{200};
        std::size_t storeLimit = 10000; // findings kept in detail
        // The simulated line between host and panel, if any.
        std::chrono::milliseconds lineLatency{0}; // one way
        std::uint32_t lineBaud = 0;               // 0: bytes take no time on the line
    };

    // Finding times count from this construction, on `clock`.
    ProtocolChecker(const PanelView& panel, Clock clock, Options options);
    ProtocolChecker(const PanelView& panel, Clock clock) : ProtocolChecker(panel, clock, {}) {}

    // Called for the first finding of each rule, as it is made (so also for
    // the first error of the run); the rest are in findings().
    void setListener(Listener newListener) { listener = std::move(newListener); }
    // Called for every finding as it is made, also for those the store only
    // counts once it is full (a trace of the run wants them all).
    void setEveryFindingListener(Listener newListener)
    {
        everyFindingListener = std::move(newListener);
    }

    void packageReceived(const u_int8* received, int receivedLength) override;
    void packageSent(const u_int8* sent, int sentLength) override;
    void bytesDropped(const u_int8* bytes, int count) override;
    void sendTokenChanged(bool heldByPanel) override;

    // Applies the time bound while no package moves; call it regularly.
    void poll();
    // The host's link opened or closed: the turn open now is not timed.
    void linkChanged();
    // The end of the run: a turn the host still holds is judged by the time
    // it has had so far.
    void finish();

    const Findings& findings() const { return found; }
    const Coverage& coverage() const { return used; }
    bool errorFound() const { return found.errorFound(); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The host's turn: from the panel's watchdog or power-up package to the
    // host's acknowledge or flash command.
    struct Turn {
        bool open = false;
        bool judged = false; // reported already, or not timed
        bool carriedKeys = false;
        bool openedByPowerUp = false; // the host may not be there yet
        // The panel's watchdog or power-up package that handed the turn
        // over, quoted by the findings on the turn; empty when the turn
        // came without one.
        std::array<u_int8, PowerUpPackageLength> opener = {};
        int openerLength = 0;
        TimePoint start;
        int hostPackages = 0;
        // When the host was last seen sending in this turn: the time of its
        // first package, then of the poll that saw more. Reading the clock
        // for every package would cost more than all the checks together.
        TimePoint lastActivity;
        int packagesSeen = 0;
        // The handover's travel to the host and the answer's way back, on a
        // simulated line; the answer's own bytes come on top.
        double lineMs = 0;
    };

    void report(Rule rule, std::string message, std::string package);
    [[gnu::format(printf, 3, 4)]] void reportOnPackage(Rule rule, const char* pattern, ...);
    // The panel reads a package's fields by its layout and frames packages
    // by the length byte; where the two disagree, fields are read from the
    // next package or bytes are left unread. True when all the expected
    // bytes are there to be checked.
    bool expectLength(int expected) { return length == expected || lengthMismatch(expected); }
    bool lengthMismatch(int expected);
    void checkTurnTime(TimePoint at, bool packageArrived);
    void resumeAfterStall(TimePoint at);
    // The time of the event being handled, read from the clock once.
    TimePoint timeNow();
    double msSince(TimePoint then, TimePoint later) const;
    // Whether a finding of this rule is worth making in full: someone hears
    // of every finding, or the store keeps it.
    bool wantsDetail(Rule rule) const { return everyFindingListener || found.keeps(rule); }

    void checkLED();
    void checkDisplay();
    void checkPixels(u_int8 subType);
    bool pixelsChangeNothing(u_int8 subType, u_int8 column, u_int8 bank, int dataBytes) const;
    bool lcdIsClear() const;
    void checkFlash();
    void checkPageProgram();
    // Data programmed over flash bytes that were not erased.
    void checkProgramOverErased(u_int32 address, int dataBytes);
    void checkRange(u_int32 address, u_int32 count);

    const PanelView& panel;
    Clock clock;
    Options options;
    TimePoint start;
    Listener listener;
    Listener everyFindingListener;
    Findings found;
    Coverage used;

    // The package being checked.
    const u_int8* package = nullptr;
    int length = 0;
    TimePoint now;
    bool timeKnown = false;
    // Findings before this package: "changes nothing" is told only of a
    // package that has nothing worse to tell.
    std::size_t findingsBefore = 0;

    Turn turn;
    bool keysSinceLastTurn = false;
    // Bytes the panel sent since it took the token back: on a paced line the
    // handover waits behind them.
    long panelBytesSinceToken = 0;
    double msPerByte = 0; // on the simulated line
    // The panel's watchdog or power-up package when it is the last package
    // the panel sent: the turn that opens next is its.
    std::array<u_int8, PowerUpPackageLength> handover = {};
    int handoverLength = 0;
    // The start-up animation holds the panel for seconds; that time is not
    // the host's.
    bool panelStalled = false;
    // The animation painted the LCD surface without touching the pixel
    // store; until a clear or contrast package repaints the whole surface,
    // writing what the store holds still changes the picture.
    bool surfaceDiffersFromStore = false;

    // An erase is in progress for the flash until a status read says ready.
    const char* eraseInProgress = nullptr; // which erase, or null
    bool eraseReported = false;
    bool statusReadPending = false;
};
