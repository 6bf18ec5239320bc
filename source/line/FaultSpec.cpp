#include "line/FaultSpec.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zop::line {

namespace {

constexpr std::uint32_t MaximumMs = 3600000;

struct KindInfo {
    FaultKind kind;
    const char* name;
    const char* form;
    DirectionSet defaultDirection;
    bool directionChoice; // may the fault name a direction
};

// Which parameters a kind takes is decided in checkKindTakes; this table
// names the kinds and their written forms.
constexpr std::array<KindInfo, FaultKindCount> kinds{{
    {FaultKind::Flip, "flip", "flip:rate=R|package=N[,dir=host|panel|both]", DirectionSet::Both,
     true},
    {FaultKind::DropByte, "drop-byte", "drop-byte:rate=R|package=N[,dir=host|panel|both]",
     DirectionSet::Both, true},
    {FaultKind::DropPackage, "drop-package", "drop-package:rate=R|package=N[,dir=host|panel|both]",
     DirectionSet::Both, true},
    {FaultKind::Duplicate, "duplicate", "duplicate:rate=R|package=N[,dir=host|panel|both]",
     DirectionSet::Both, true},
    {FaultKind::DelayReply, "delay-reply", "delay-reply:ms=M[,package=N]", DirectionSet::Panel,
     false},
    {FaultKind::HoldReply, "hold-reply", "hold-reply[:package=N]", DirectionSet::Panel, false},
    {FaultKind::Disconnect, "disconnect", "disconnect:after-ms=M|package=N[,dir=host|panel]",
     DirectionSet::Host, true},
    {FaultKind::PowerCycle, "power-cycle", "power-cycle:after-ms=M|package=N[,dir=host|panel]",
     DirectionSet::Host, true},
    {FaultKind::FlashBusy, "flash-busy", "flash-busy:ms=M", DirectionSet::Host, false},
    {FaultKind::FlashFail, "flash-fail", "flash-fail[:package=N]", DirectionSet::Host, false},
}};

const KindInfo& info(FaultKind kind)
{
    return kinds[static_cast<std::size_t>(kind)];
}

template <typename T> bool parseWhole(std::string_view text, T& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool parseRate(std::string_view text, double& value)
{
    // strtod wants a terminated string and follows the locale's decimal
    // point; the text is short and the program keeps the "C" locale.
    const std::string copy(text);
    if (copy.empty() || copy.size() > 32) return false;
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(value) && value > 0 && value <= 1;
}

FaultSpecResult failure(std::string_view text, const std::string& why)
{
    FaultSpecResult result;
    result.error = "invalid fault '" + std::string(text) + "': " + why + "; accepted forms:\n" +
                   faultSpecForms();
    return result;
}

} // namespace

const char* faultKindName(FaultKind kind)
{
    return info(kind).name;
}

const char* directionName(Direction direction)
{
    return direction == Direction::Host ? "host" : "panel";
}

const char* faultSpecForms()
{
    static const std::string forms = [] {
        std::string text;
        for (const KindInfo& k : kinds)
            text += std::string("  ") + k.form + "\n";
        text += "  (R: a probability, 0 < R <= 1, e.g. 1e-4; N: a package number from 1; "
                "M: milliseconds, 0 to 3600000)\n";
        return text;
    }();
    return forms.c_str();
}

std::string FaultSpec::text() const
{
    std::string out = faultKindName(kind);
    std::vector<std::string> params;
    char number[40];
    if (rate) {
        std::snprintf(number, sizeof number, "%g", *rate);
        params.push_back(std::string("rate=") + number);
    }
    if (package) params.push_back("package=" + std::to_string(*package));
    if (ms) {
        const bool after = kind == FaultKind::Disconnect || kind == FaultKind::PowerCycle;
        params.push_back((after ? "after-ms=" : "ms=") + std::to_string(*ms));
    }
    if (info(kind).directionChoice && direction != info(kind).defaultDirection) {
        params.push_back(std::string("dir=") + (direction == DirectionSet::Host    ? "host"
                                                : direction == DirectionSet::Panel ? "panel"
                                                                                   : "both"));
    }
    for (std::size_t i = 0; i < params.size(); ++i)
        out += (i == 0 ? ":" : ",") + params[i];
    return out;
}

namespace {

// What the parameters said that the parsed fault does not keep.
struct GivenParameters {
    bool afterMs = false;   // the time was written after-ms=, not ms=
    bool direction = false; // dir= was written
};

// Reads one NAME=VALUE into `spec`: nothing when it reads, else why not.
std::optional<std::string> readParameter(std::string_view parameter, FaultSpec& spec,
                                         GivenParameters& given)
{
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos)
        return "parameter '" + std::string(parameter) + "' is not NAME=VALUE";
    const std::string_view key = parameter.substr(0, equals);
    const std::string_view value = parameter.substr(equals + 1);
    const auto bad = [&](const char* what) { return std::string(key) + " must be " + what; };
    const auto twice = [&] { return std::string(key) + " given twice"; };
    if (key == "rate") {
        double rate = 0;
        if (spec.rate) return twice();
        if (!parseRate(value, rate)) return bad("a probability, 0 < R <= 1");
        spec.rate = rate;
    } else if (key == "package") {
        std::uint64_t package = 0;
        if (spec.package) return twice();
        if (!parseWhole(value, package) || package == 0) return bad("a package number from 1");
        spec.package = package;
    } else if (key == "ms" || key == "after-ms") {
        std::uint32_t ms = 0;
        if (spec.ms) return twice();
        if (!parseWhole(value, ms) || ms > MaximumMs)
            return bad("whole milliseconds from 0 to 3600000");
        spec.ms = ms;
        given.afterMs = key == "after-ms";
    } else if (key == "dir") {
        if (given.direction) return twice();
        given.direction = true;
        if (value == "host") {
            spec.direction = DirectionSet::Host;
        } else if (value == "panel") {
            spec.direction = DirectionSet::Panel;
        } else if (value == "both") {
            spec.direction = DirectionSet::Both;
        } else {
            return bad("host, panel or both");
        }
    } else {
        return "unknown parameter '" + std::string(key) + "'";
    }
    return std::nullopt;
}

// Whether the kind takes the parameters given: nothing when it does, else
// why not.
std::optional<std::string> checkKindTakes(const KindInfo& kind, const FaultSpec& spec,
                                          const GivenParameters& given)
{
    const auto reject = [&](const char* why) { return std::string(kind.name) + why; };
    if (given.direction && !kind.directionChoice) return reject(" takes no dir");
    switch (spec.kind) {
    case FaultKind::Flip:
    case FaultKind::DropByte:
    case FaultKind::DropPackage:
    case FaultKind::Duplicate:
        if (spec.ms) return reject(" takes no ms");
        if (spec.rate.has_value() == spec.package.has_value())
            return reject(" needs either rate=R or package=N");
        break;
    case FaultKind::DelayReply:
        if (spec.rate) return reject(" takes no rate");
        if (!spec.ms || given.afterMs) return reject(" needs ms=M");
        break;
    case FaultKind::HoldReply:
    case FaultKind::FlashFail:
        if (spec.rate || spec.ms) return reject(" takes only package=N");
        break;
    case FaultKind::Disconnect:
    case FaultKind::PowerCycle:
        if (spec.rate) return reject(" takes no rate");
        if (spec.ms && !given.afterMs) return reject(" takes after-ms=M, not ms=M");
        if (spec.ms.has_value() == spec.package.has_value())
            return reject(" needs either after-ms=M or package=N");
        if (spec.direction == DirectionSet::Both) return reject(" needs dir=host or dir=panel");
        if (given.direction && spec.ms) return reject(" takes dir only with package=N");
        break;
    case FaultKind::FlashBusy:
        if (spec.rate || spec.package) return reject(" takes only ms=M");
        if (!spec.ms || given.afterMs) return reject(" needs ms=M");
        break;
    }
    return std::nullopt;
}

} // namespace

FaultSpecResult parseFaultSpec(std::string_view text)
{
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const KindInfo* kind = nullptr;
    for (const KindInfo& k : kinds)
        if (name == k.name) kind = &k;
    if (kind == nullptr) return failure(text, "unknown fault kind '" + std::string(name) + "'");

    FaultSpec spec;
    spec.kind = kind->kind;
    spec.direction = kind->defaultDirection;
    GivenParameters given;
    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        if (rest.empty()) return failure(text, "no parameter after ':'");
        while (true) {
            const auto comma = rest.find(',');
            if (const auto why = readParameter(rest.substr(0, comma), spec, given))
                return failure(text, *why);
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    if (const auto why = checkKindTakes(*kind, spec, given)) return failure(text, *why);
    FaultSpecResult result;
    result.spec = spec;
    return result;
}

} // namespace zop::line
