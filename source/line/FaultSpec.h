// The faults of the simulated line, as written: the text a user gives with
// `-fault SPEC` (repeatable), the control channel's `fault SPEC` and a
// scenario step, and its parsed form.
//
// Grammar:
//   SPEC  := KIND [ ':' PARAM { ',' PARAM } ]
//   PARAM := NAME '=' VALUE
//
// Directions: `host` = the bytes the host sends to the panel, `panel` = the
// bytes the panel sends to the host, `both` = each direction on its own.
// Package numbers count the complete packages of one direction from 1, over
// the whole run (a reconnect does not restart the count), so a fault aimed at
// a package number happens at most once. `rate` is a probability from 0
// (exclusive) to 1, per byte for byte faults and per package for package
// faults, written as a decimal or with an exponent (1e-4).
//
//   flip:rate=R|package=N[,dir=D]       flip one random bit of a byte; with
//                                       package=N of one random byte of it
//                                       (dir: both)
//   drop-byte:rate=R|package=N[,dir=D]  lose a byte; with package=N one random
//                                       byte of it (dir: both)
//   drop-package:rate=R|package=N[,dir=D]   lose a whole package (dir: both)
//   duplicate:rate=R|package=N[,dir=D]  send a package twice (dir: both)
//   delay-reply:ms=M[,package=N]        the panel's replies (watchdog, which
//                                       hands the turn to the host, and flash
//                                       responses) leave M ms late; with
//                                       package=N only the panel's Nth package
//   hold-reply[:package=N]              the panel's next reply, or its Nth
//                                       package, is never sent: the host has to
//                                       notice the missing turn by itself
//   disconnect:after-ms=M|package=N[,dir=D]  the link goes down M ms after the
//                                       fault was set, or once the Nth package
//                                       of the direction (dir: host) has passed
//   power-cycle:after-ms=M|package=N[,dir=D] the panel restarts the same way
//   flash-busy:ms=M                     for M ms after each erase or page
//                                       program reaches the panel, its flash
//                                       status replies say busy (the last
//                                       flash-busy set counts)
//   flash-fail[:package=N]              the reply to the next flash command
//                                       that has one (at or after the host's
//                                       Nth package) reports a failure: status
//                                       busy, signature 0, a wrong CRC
//
// Every fault acts on the bytes on the line, except disconnect and
// power-cycle, which the program carries out through FaultListener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zop::line {

enum class FaultKind {
    Flip,
    DropByte,
    DropPackage,
    Duplicate,
    DelayReply,
    HoldReply,
    Disconnect,
    PowerCycle,
    FlashBusy,
    FlashFail,
};
constexpr int FaultKindCount = 10;

enum class Direction { Host, Panel };
enum class DirectionSet { Host, Panel, Both };

struct FaultSpec {
    FaultKind kind = FaultKind::Flip;
    DirectionSet direction = DirectionSet::Both;
    std::optional<double> rate;
    std::optional<std::uint64_t> package;
    // `ms` for delay-reply and flash-busy, `after-ms` for disconnect and
    // power-cycle.
    std::optional<std::uint32_t> ms;

    bool applies(Direction d) const
    {
        return direction == DirectionSet::Both ||
               (direction == DirectionSet::Host) == (d == Direction::Host);
    }
    // The fault in its canonical written form, e.g. "flip:rate=0.0001,dir=host".
    std::string text() const;
};

struct FaultSpecResult {
    std::optional<FaultSpec> spec;
    std::string error; // names the fault and lists the accepted forms
    explicit operator bool() const { return spec.has_value(); }
};

FaultSpecResult parseFaultSpec(std::string_view text);

const char* faultKindName(FaultKind kind);
const char* directionName(Direction direction);
// The accepted forms, one per line, for error messages and help texts.
const char* faultSpecForms();

} // namespace zop::line
