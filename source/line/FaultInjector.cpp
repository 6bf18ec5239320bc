#include "line/FaultInjector.h"

#include <algorithm>
#include <cstdio>

#include "ZOPHeaders.h"

namespace zop::line {

namespace {

constexpr std::size_t index(Direction direction)
{
    return direction == Direction::Host ? 0 : 1;
}

bool isTimed(const FaultSpec& spec)
{
    return (spec.kind == FaultKind::Disconnect || spec.kind == FaultKind::PowerCycle) &&
           spec.ms.has_value();
}

std::string hex(u_int8 byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool flashCommandHasReply(std::span<const u_int8> package)
{
    if (package.size() < 5 || package[3] != FlashPackageType) return false;
    switch (package[4]) {
    case FlashReadStatusPackageType:
    case FlashReadSignaturePackageType:
    case FlashReadDataPackageType:
    case FlashCalculateCRCPackageType:
    case FlashCalculateCRCExtPackageType:
        return true;
    default:
        return false;
    }
}

} // namespace

FaultInjector::FaultInjector(std::uint64_t seed, Output out, FaultListener* faultListener)
    : output(std::move(out)), listener(faultListener), randoms{LineRandom(seed ^ 0x686f7374ULL),
                                                               LineRandom(seed ^ 0x70616e656cULL)},
      sides{Side([this](std::span<const u_int8> b, bool p) { piece(Direction::Host, b, p); }),
            Side([this](std::span<const u_int8> b, bool p) { piece(Direction::Panel, b, p); })}
{
}

void FaultInjector::add(const FaultSpec& spec, LineTime at)
{
    if (spec.direction == DirectionSet::Both) {
        // Each direction on its own: a fault aimed at package N hits the Nth
        // package of both.
        FaultSpec one = spec;
        one.direction = DirectionSet::Host;
        add(one, at);
        one.direction = DirectionSet::Panel;
        add(one, at);
        return;
    }
    // The last flash-busy set counts: it is a setting, not a fault to keep.
    if (spec.kind == FaultKind::FlashBusy) {
        flashBusyStretch = std::chrono::milliseconds(*spec.ms);
        return;
    }
    Active active{spec};
    if (isTimed(spec)) active.due = at + std::chrono::milliseconds(*spec.ms);
    if (!isOver(active)) faults.push_back(active);
}

void FaultInjector::feed(Direction direction, std::span<const u_int8> bytes, LineTime at)
{
    now = at;
    ++depth;
    sides[index(direction)].framer.feed(bytes);
    --depth;
    dropFaultsThatAreOver();
    runActions();
}

// Spent, or aimed at a package of its direction that has gone by: it can
// no longer happen. (flash-fail waits for the next flash command at or
// after its package, however late.)
bool FaultInjector::isOver(const Active& fault) const
{
    if (fault.spent) return true;
    const FaultSpec& spec = fault.spec;
    if (!spec.package || spec.kind == FaultKind::FlashFail) return false;
    const Direction direction = spec.applies(Direction::Host) ? Direction::Host : Direction::Panel;
    return *spec.package <= sides[index(direction)].packages;
}

// Only between packages: the fault loops hold references into the list.
void FaultInjector::dropFaultsThatAreOver()
{
    if (depth > 0) return;
    std::erase_if(faults, [this](const Active& fault) { return isOver(fault); });
}

void FaultInjector::poll(LineTime at)
{
    now = at;
    for (Active& fault : faults) {
        if (fault.spent || !isTimed(fault.spec) || fault.due > at) continue;
        fault.spent = true;
        record(fault.spec.kind, Direction::Host, 0,
               std::string(fault.spec.kind == FaultKind::Disconnect ? "link taken down"
                                                                    : "panel power-cycled") +
                   " " + std::to_string(*fault.spec.ms) + " ms after the fault was set");
        pendingActions.push_back(fault.spec.kind);
    }
    dropFaultsThatAreOver();
    runActions();
}

std::optional<LineTime> FaultInjector::nextDue() const
{
    std::optional<LineTime> due;
    for (const Active& fault : faults)
        if (!fault.spent && isTimed(fault.spec) && (!due || fault.due < *due)) due = fault.due;
    return due;
}

void FaultInjector::linkClosed()
{
    for (Side& side : sides)
        side.framer.clear();
    failNextFlashReply = false;
    flashBusyUntil.reset();
}

void FaultInjector::piece(Direction direction, std::span<const u_int8> bytes, bool isPackage)
{
    // A local copy: the output may lead straight back into feed() for the
    // other direction (a flash reply is sent while its command is handled).
    std::vector<u_int8> out(bytes.begin(), bytes.end());
    if (!isPackage) {
        byteFaults(direction, 0, out);
        if (!out.empty()) output(direction, out, LineDuration(0));
        return;
    }

    const std::uint64_t number = ++sides[index(direction)].packages;
    const PackageFate fate = packageFaults(direction, number, bytes);
    if (fate.drop) return;
    flashFaults(direction, number, bytes, out);
    byteFaults(direction, number, out);
    if (out.empty()) return;
    output(direction, out, fate.delay);
    if (fate.twice) output(direction, out, fate.delay);
}

FaultInjector::PackageFate FaultInjector::packageFaults(Direction direction, std::uint64_t number,
                                                        std::span<const u_int8> bytes)
{
    const u_int8 type = bytes[3];
    const bool isReply = direction == Direction::Panel &&
                         (type == WatchdogPackageType || type == FlashResponsePackageType);
    PackageFate fate;
    for (Active& fault : faults) {
        const FaultSpec& spec = fault.spec;
        if (fault.spent || !spec.applies(direction)) continue;
        const bool aimed = spec.package.has_value() && *spec.package == number;
        switch (spec.kind) {
        case FaultKind::DropPackage:
        case FaultKind::Duplicate: {
            const bool hit = spec.package ? aimed : random(direction).chance(*spec.rate);
            if (!hit || fate.drop) break;
            if (aimed) fault.spent = true;
            const bool isDrop = spec.kind == FaultKind::DropPackage;
            (isDrop ? fate.drop : fate.twice) = true;
            record(spec.kind, direction, number,
                   std::string(isDrop ? "package dropped" : "package sent twice") + ", type " +
                       std::to_string(type) + ", " + std::to_string(bytes.size()) + " bytes");
            break;
        }
        case FaultKind::HoldReply:
            if (fate.drop || !(spec.package ? aimed : isReply)) break;
            fault.spent = true;
            fate.drop = true;
            record(spec.kind, direction, number,
                   "package held back for good, type " + std::to_string(type));
            break;
        case FaultKind::DelayReply:
            if (!(spec.package ? aimed : isReply)) break;
            if (aimed) fault.spent = true;
            fate.delay += std::chrono::milliseconds(*spec.ms);
            record(spec.kind, direction, number,
                   "package delayed by " + std::to_string(*spec.ms) + " ms, type " +
                       std::to_string(type));
            break;
        case FaultKind::Disconnect:
        case FaultKind::PowerCycle:
            if (!aimed) break;
            fault.spent = true;
            pendingActions.push_back(spec.kind);
            record(spec.kind, direction, number,
                   spec.kind == FaultKind::Disconnect ? "link taken down after this package"
                                                      : "panel power-cycled after this package");
            break;
        case FaultKind::FlashFail:
            // Armed by the host's flash command, carried out on its reply.
            if (direction != Direction::Host || !flashCommandHasReply(bytes)) break;
            if (spec.package && number < *spec.package) break;
            fault.spent = true;
            failNextFlashReply = true;
            break;
        default:
            break;
        }
    }
    return fate;
}

void FaultInjector::flashFaults(Direction direction, std::uint64_t number,
                                std::span<const u_int8> bytes, std::vector<u_int8>& out)
{
    const u_int8 type = bytes[3];
    if (direction == Direction::Host && flashBusyStretch.count() > 0 && bytes.size() >= 5 &&
        type == FlashPackageType &&
        (bytes[4] == FlashBulkErasePackageType || bytes[4] == FlashSectorErasePackageType ||
         bytes[4] == FlashPageProgramPackageType))
        flashBusyUntil = now + flashBusyStretch;
    if (direction == Direction::Panel && type == FlashResponsePackageType) {
        if (failNextFlashReply) {
            failNextFlashReply = false;
            failFlashReply(number, out);
        } else if (flashBusyUntil && now < *flashBusyUntil && out.size() == 5 && out[4] == 0) {
            // A ready status (a signature is 0x10) while the stretched busy
            // time runs: the flash still works on the last erase or program.
            out[4] = 1;
            record(FaultKind::FlashBusy, direction, number, "status reply answered busy");
        }
    }
}

void FaultInjector::byteFaults(Direction direction, std::uint64_t number,
                               std::vector<u_int8>& bytes)
{
    for (Active& fault : faults) {
        const FaultSpec& spec = fault.spec;
        if (fault.spent || !spec.applies(direction)) continue;
        if (spec.kind != FaultKind::Flip && spec.kind != FaultKind::DropByte) continue;
        const bool flip = spec.kind == FaultKind::Flip;
        LineRandom& rng = random(direction);
        if (spec.package) {
            if (number != *spec.package || bytes.empty()) continue;
            fault.spent = true;
            const auto at = static_cast<std::size_t>(rng.below(bytes.size()));
            if (flip) {
                const int bit = static_cast<int>(rng.below(8));
                const u_int8 before = bytes[at];
                bytes[at] = static_cast<u_int8>(before ^ (1u << bit));
                record(spec.kind, direction, number,
                       "bit " + std::to_string(bit) + " of byte " + std::to_string(at) +
                           " flipped, " + hex(before) + " -> " + hex(bytes[at]));
            } else {
                record(spec.kind, direction, number,
                       "byte " + std::to_string(at) + " (" + hex(bytes[at]) + ") dropped");
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            }
            continue;
        }
        std::size_t kept = 0;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            u_int8 byte = bytes[at];
            if (rng.chance(*spec.rate)) {
                if (flip) {
                    const int bit = static_cast<int>(rng.below(8));
                    byte = static_cast<u_int8>(byte ^ (1u << bit));
                    record(spec.kind, direction, number,
                           "bit " + std::to_string(bit) + " of byte " + std::to_string(at) +
                               " flipped, " + hex(bytes[at]) + " -> " + hex(byte));
                } else {
                    record(spec.kind, direction, number,
                           "byte " + std::to_string(at) + " (" + hex(byte) + ") dropped");
                    continue;
                }
            }
            bytes[kept++] = byte;
        }
        bytes.resize(kept);
    }
}

void FaultInjector::failFlashReply(std::uint64_t number, std::vector<u_int8>& bytes)
{
    // The replies carry no failure code of their own; a host can only see a
    // failure as a flash that stays busy, a wrong signature or a CRC that does
    // not match.
    std::string what;
    if (bytes.size() == 5 && bytes[4] == 0x10) {
        bytes[4] = 0x00;
        what = "signature reply answered 0x00";
    } else if (bytes.size() == 5) {
        bytes[4] = 1;
        what = "status reply answered busy";
    } else if (bytes.size() >= 6) {
        bytes[bytes.size() - 2] ^= 0xFF;
        bytes[bytes.size() - 1] ^= 0xFF;
        what = "reply CRC inverted";
    } else {
        return;
    }
    record(FaultKind::FlashFail, Direction::Panel, number, what);
}

void FaultInjector::record(FaultKind kind, Direction direction, std::uint64_t package,
                           std::string what)
{
    ++counts[static_cast<std::size_t>(kind)];
    FaultRecord entry{now, kind, direction, package, std::move(what)};
    if (recordObserver) recordObserver(entry);
    if (log.size() >= MaximumRecords) {
        ++recordsNotKept;
        return;
    }
    log.push_back(std::move(entry));
}

void FaultInjector::runActions()
{
    // Only the outermost call acts: a listener that closes the link must not
    // find a framer in the middle of a chunk.
    if (depth > 0) return;
    ++depth;
    while (!pendingActions.empty()) {
        const FaultKind kind = pendingActions.front();
        pendingActions.erase(pendingActions.begin());
        if (listener == nullptr) continue;
        if (kind == FaultKind::Disconnect) listener->faultDisconnect();
        if (kind == FaultKind::PowerCycle) listener->faultPowerCycle();
    }
    --depth;
}

std::uint64_t FaultInjector::total() const
{
    std::uint64_t sum = 0;
    for (const std::uint64_t c : counts)
        sum += c;
    return sum;
}

std::string FaultInjector::summary() const
{
    std::string text = "faults injected: " + std::to_string(total()) + "\n";
    for (int k = 0; k < FaultKindCount; ++k) {
        if (counts[static_cast<std::size_t>(k)] == 0) continue;
        text += "  " + std::string(faultKindName(static_cast<FaultKind>(k))) + ": " +
                std::to_string(counts[static_cast<std::size_t>(k)]) + "\n";
    }
    if (recordsNotKept > 0)
        text += "  (" + std::to_string(recordsNotKept) + " not kept in the record)\n";
    return text;
}

std::string FaultInjector::format(const FaultRecord& record, LineTime origin)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(record.time - origin);
    char time[40];
    std::snprintf(time, sizeof time, "%lld.%06lld",
                  static_cast<long long>(micros.count() / 1000000),
                  static_cast<long long>(micros.count() % 1000000));
    std::string text = std::string(time) + " " + faultKindName(record.kind) + " " +
                       directionName(record.direction);
    if (record.package != 0) text += " #" + std::to_string(record.package);
    return text + ": " + record.what;
}

} // namespace zop::line
