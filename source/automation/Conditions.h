// States of the simulator that a test of host software waits for, and the
// waits themselves. A condition is sampled on every package from the host
// (which sees the state every earlier package left) and on the poll timer,
// so a state that lasts only from one package to the next is not missed.
// Waits end only on the poll timer, never inside the handling of a package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZOPHeaders.h"
#include "automation/Clock.h"
#include "automation/LcdComparison.h"
#include "panel/PanelView.h"
#include "protocol/WireObserver.h"

class Condition {
public:
    virtual ~Condition() = default;

    // Samples the state now; true once the condition has held.
    virtual bool check() = 0;

    // A package from the host arrived; the packages before it have been handled.
    virtual void packageReceived(const u_int8* package, int length);

    // For reports: what was waited for, and what was there instead.
    virtual std::string expected() const = 0;
    virtual std::string seen() const = 0;
};

// The LCD surface equals a reference picture (in its region). It is sampled
// after every display package, so waiting must cost a flood of them little.
// The surface is followed in bands of eight rows, one LCD bank each: a band
// is known to match, known to differ, or unknown (drawn since it was last
// compared). A display package only makes the bands it may have drawn
// unknown; while a band it did not touch is known to differ, the picture
// cannot match and nothing is compared. Otherwise the unknown bands are
// compared, the one that differed last first, until one differs. A match is
// always the exact comparison of every row of the region with the
// reference: the same answers as comparing the whole picture after every
// package, only cheaper. The poll, which may follow changes that came
// without a display package (a reset, the start-up animation), takes every
// band as unknown.
class LcdMatches : public Condition {
public:
    LcdMatches(const PanelView& panel, LcdReference reference);
    bool check() override;
    void packageReceived(const u_int8* package, int length) override;
    std::string expected() const override { return describeReference(reference); }
    std::string seen() const override;

private:
    // A set of bands, bit N for the band of LCD bank N.
    using Bands = std::uint32_t;

    // The bands a display package may draw.
    static Bands bandsDrawnBy(const u_int8* package, int length);
    void forget(Bands drawn);
    // Whether every row of the region matches, comparing as little as it can.
    bool allBandsMatch();
    bool bandMatches(int band) const;

    const PanelView& panel;
    LcdReference reference;
    Bands regionBands;
    Bands differingBands = 0;
    Bands unknownBands = 0;
    int lastDifferingBand = 0; // where the search for a differing band starts
    Bands drawnByLastPackage = 0;
    bool held = false;
};

// No display package for a while: the host has finished drawing.
class LcdSettled : public Condition {
public:
    LcdSettled(Clock clock, Milliseconds quietMs);
    bool check() override;
    void packageReceived(const u_int8* package, int length) override;
    std::string expected() const override;
    std::string seen() const override;

private:
    Clock clock;
    Milliseconds quietMs;
    Milliseconds lastDisplayPackage;
};

enum class LedExpectation { on, off, blinking };

// An LED lit, dark or blinking. Lit and dark are what the panel shows (the
// alarm LED is dark in every other blink phase). Blinking is the alarm's
// blink request, or any LED seen switching twice (on and off again, or off
// and on again) while waiting.
class LedIs : public Condition {
public:
    LedIs(const PanelView& panel, LEDIDTypes led, LedExpectation expectation)
        : panel(panel), led(led), expectation(expectation)
    {
    }
    bool check() override;
    std::string expected() const override;
    std::string seen() const override;

private:
    bool holdsNow(bool lit) const;

    const PanelView& panel;
    LEDIDTypes led;
    LedExpectation expectation;
    bool lastSeenLit = false;
    int switchesSeen = -1; // none sampled yet
    bool held = false;
};

// Every queued key change has gone to the host.
class KeyQueueSent : public Condition {
public:
    explicit KeyQueueSent(const PanelView& panel) : panel(panel) {}
    bool check() override;
    std::string expected() const override { return "the key queue sent to the host"; }
    std::string seen() const override;

private:
    const PanelView& panel;
    bool held = false;
};

// A package of the given type arrived from the host.
class PackageFromHost : public Condition {
public:
    explicit PackageFromHost(int packageType) : packageType(packageType) {}
    bool check() override { return held; }
    void packageReceived(const u_int8* package, int length) override;
    std::string expected() const override;
    std::string seen() const override;

private:
    int packageType;
    int otherPackages = 0;
    bool held = false;
};

// The key state words of the keyboard packages sent to the host, in order.
class SentKeyWords : public WireObserver {
public:
    void packageSent(const u_int8* package, int length) override;
    const std::vector<int>& words() const { return sent; }

private:
    std::vector<int> sent;
};

// A keyboard package with the given word was sent, at or after `next`
// (an index into the sent words). Once found, `next` moves past it, so that
// the next expectation looks at the packages sent after it.
class KeyPackageSent : public Condition {
public:
    KeyPackageSent(const SentKeyWords& log, std::size_t& next, int word)
        : log(log), next(next), word(word)
    {
    }
    bool check() override;
    std::string expected() const override;
    std::string seen() const override;

private:
    const SentKeyWords& log;
    std::size_t& next;
    int word;
    bool held = false;
};

// The clock has reached a time.
class TimeReached : public Condition {
public:
    TimeReached(Clock clock, Milliseconds until) : clock(std::move(clock)), until(until) {}
    bool check() override { return clock() >= until; }
    std::string expected() const override { return "the delay to pass"; }
    std::string seen() const override { return "time left"; }

private:
    Clock clock;
    Milliseconds until;
};

// How a wait ended: its condition held; it did not (its time was up, or
// what it waited for can no longer come); or whoever waited went away first.
enum class WaitEnd { Held, NotHeld, Abandoned };

// The waits in progress. Each ends on the poll that finds its condition held
// or its time up, or when its owner goes, and tells how it ended.
class Waits : public WireObserver {
public:
    using Done = std::function<void(WaitEnd end, const Condition& condition)>;
    // Who waits, so that its waits can end with it; 0 for nobody in particular.
    using Owner = std::uint64_t;

    Waits(WireWatch& wire, Clock clock);
    ~Waits() override;
    Waits(const Waits&) = delete;
    Waits& operator=(const Waits&) = delete;

    void add(std::unique_ptr<Condition> condition, Milliseconds timeoutMs, Done done,
             Owner owner = 0);

    // Ends the waits whose condition holds or whose time is up. A wait's
    // `done` may add new waits or abandon others.
    void poll();

    // Ends the waits of `owner` at once, as Abandoned: what they hold (a
    // reference picture, say) goes now rather than at their timeout.
    void abandon(Owner owner);

    // Ends every wait now, as not held: what they waited for can no longer
    // come (the host program has ended).
    void endAll();

    bool empty() const { return waits.empty(); }
    std::size_t size() const { return waits.size(); }

    void packageReceived(const u_int8* package, int length) override;

private:
    struct Wait {
        std::unique_ptr<Condition> condition;
        Milliseconds deadline;
        Done done;
        Owner owner;
    };

    WireWatch& wire;
    Clock clock;
    std::vector<std::unique_ptr<Wait>> waits;
};
