// Injects the faults of FaultSpec into the bytes of a link, deterministically
// for a given seed, and keeps a record of every fault it injected.
//
// Where it sits. The injector takes the bytes of each direction in chunks of
// any size and cuts them into packages itself (PackageFramer, the receive
// buffer's rules), so that packages can be numbered and recognised:
//   host -> panel:  link read -> [host LinePacer] -> injector.feed(Host, ...)
//                   -> output -> the panel's receive buffer
//   panel -> host:  the panel's send -> injector.feed(Panel, ...) -> output
//                   -> [panel LinePacer, with the delay] -> link write
// A package leaves through `output` only once it is complete; bytes that
// belong to no package (a bad length) leave as they are found. Byte faults
// (flip and drop-byte at a rate) act on every byte, package faults on whole
// packages. `output` receives the bytes with an extra delay, non-zero only for
// delay-reply, which the caller gives to LinePacer::push (a pacer with rate 0
// if the line is not paced).
//
// Actions. disconnect and power-cycle are carried out by the program through
// FaultListener; everything else happens on the wire (flash-busy and
// flash-fail rewrite the flash's status replies). A listener is called only after
// feed() or poll() has finished with its bytes, so it may close the link and
// call linkClosed() from inside. Time-triggered actions (after-ms) need the
// caller to call poll() at nextDue().
//
// Random choices come from one generator per direction, seeded from `seed`,
// so the faults of one direction do not depend on how the traffic of the two
// directions interleaves. The same seed, specs and traffic give the same
// faults.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SystemTypes.h"
#include "line/FaultSpec.h"
#include "line/LineRandom.h"
#include "line/LineTime.h"
#include "line/PackageFramer.h"

namespace zop::line {

class FaultListener {
public:
    virtual ~FaultListener() = default;
    // Take the link down the way a broken cable or a closed socket would.
    virtual void faultDisconnect() = 0;
    // Restart the panel through its own start-up path.
    virtual void faultPowerCycle() = 0;
};

struct FaultRecord {
    LineTime time;
    FaultKind kind;
    Direction direction;
    std::uint64_t package; // the package's number in its direction; 0 if none
    std::string what;      // what was done, e.g. "bit 3 of byte 5 flipped, 0x41 -> 0x49"
};

class FaultInjector {
public:
    using Output = std::function<void(Direction, std::span<const u_int8>, LineDuration extraDelay)>;

    // Records beyond this many are counted but not kept.
    static constexpr std::size_t MaximumRecords = 10000;

    FaultInjector(std::uint64_t seed, Output output, FaultListener* listener = nullptr);

    // Sets a fault from `at` on (after-ms counts from here).
    void add(const FaultSpec& spec, LineTime at);

    void feed(Direction direction, std::span<const u_int8> bytes, LineTime at);
    // Carries out the time-triggered actions that are due.
    void poll(LineTime at);
    std::optional<LineTime> nextDue() const;

    // The link went down: half-assembled packages are lost, numbering goes on.
    void linkClosed();

    // Called with every fault as it is injected, for a live trace.
    void onRecord(std::function<void(const FaultRecord&)> observer)
    {
        recordObserver = std::move(observer);
    }
    const std::vector<FaultRecord>& records() const { return log; }
    // The faults that may still happen: one that has happened, or whose
    // package has gone by, is dropped.
    std::size_t activeFaults() const { return faults.size(); }
    std::uint64_t count(FaultKind kind) const { return counts[static_cast<std::size_t>(kind)]; }
    std::uint64_t total() const;
    // One line per kind that happened, for the end of the run.
    std::string summary() const;
    // A record as one line of text for a trace, its time in seconds since
    // `origin`: "12.345678 flip panel #7: bit 3 of byte 5 flipped, 0x41 -> 0x49".
    static std::string format(const FaultRecord& record, LineTime origin);

private:
    struct Active {
        FaultSpec spec;
        LineTime due{0}; // after-ms faults
        bool spent = false;
    };
    struct Side {
        explicit Side(PackageFramer::Output out) : framer(std::move(out)) {}
        PackageFramer framer;
        std::uint64_t packages = 0;
    };

    // What the package faults decided for one package.
    struct PackageFate {
        bool drop = false;
        bool twice = false;
        LineDuration delay{0};
    };

    bool isOver(const Active& fault) const;
    void dropFaultsThatAreOver();
    void piece(Direction direction, std::span<const u_int8> bytes, bool isPackage);
    PackageFate packageFaults(Direction direction, std::uint64_t number,
                              std::span<const u_int8> bytes);
    // flash-fail carried out on the armed reply, flash-busy's stretched
    // busy time begun by an erase or program and answered on status replies.
    void flashFaults(Direction direction, std::uint64_t number, std::span<const u_int8> bytes,
                     std::vector<u_int8>& out);
    void byteFaults(Direction direction, std::uint64_t number, std::vector<u_int8>& bytes);
    void failFlashReply(std::uint64_t number, std::vector<u_int8>& bytes);
    void record(FaultKind kind, Direction direction, std::uint64_t package, std::string what);
    void runActions();
    LineRandom& random(Direction direction)
    {
        return randoms[direction == Direction::Host ? 0 : 1];
    }

    Output output;
    FaultListener* listener;
    std::array<LineRandom, 2> randoms;
    std::array<Side, 2> sides;
    std::vector<Active> faults;
    std::vector<FaultKind> pendingActions;
    LineTime now{0};
    // A flash command with a reply passed while flash-fail was set: its
    // reply is the one to fail.
    bool failNextFlashReply = false;
    // flash-busy: status replies say busy until then.
    std::optional<LineTime> flashBusyUntil;
    LineDuration flashBusyStretch{0};
    std::vector<FaultRecord> log;
    std::array<std::uint64_t, FaultKindCount> counts{};
    std::uint64_t recordsNotKept = 0;
    std::function<void(const FaultRecord&)> recordObserver;
    int depth = 0; // feed() and poll() calls in progress, nested ones included
};

} // namespace zop::line
