// The rules of the protocol checker: every way a host can misuse the panel's
// protocol that the checker recognises, each with a stable id (used in
// reports, scripts and documentation) and a severity.
#pragma once

#include <array>
#include <string_view>

enum class Severity {
    Error,   // the panel does something other than the host meant
    Warning, // works on the simulator, fragile on a real line
    Info,    // wasted line capacity
};

enum class Rule {
    TokenHostSentWithoutToken,
    TokenUnexpectedAcknowledge,
    TokenTurnNotClosed,
    TimingAcknowledgeLate,
    TimingKeysUnacknowledged,
    FrameBytesDropped,
    FrameLengthMismatch,
    PackageUnknownType,
    DisplayUnknownSubtype,
    DisplayBankOutOfRange,
    DisplayColumnOutOfRange,
    DisplayOddPixelCount,
    DisplayContrastOutOfRange,
    DisplayNoChange,
    LedInvalidId,
    FlashProgramNotErased,
    FlashProgramWrapsPage,
    FlashCommandWhileBusy,
    FlashRangePastEnd,
    FlashReadTooLong,
    FlashUnknownCommand,
};

constexpr int ruleCount = static_cast<int>(Rule::FlashUnknownCommand) + 1;

struct RuleInfo {
    Rule rule;
    std::string_view id; // kebab-case, stable from release to release
    Severity severity;
    std::string_view summary; // what the rule looks for, one line
};

const RuleInfo& ruleInfo(Rule rule);
const std::array<RuleInfo, ruleCount>& allRules();

// "error", "warning" or "info".
std::string_view severityName(Severity severity);
