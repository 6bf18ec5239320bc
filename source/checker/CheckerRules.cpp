#include "checker/CheckerRules.h"

namespace {
using enum Rule;
using enum Severity;

// clang-format off
constexpr std::array<RuleInfo, ruleCount> rules = {{
    {TokenHostSentWithoutToken, "token-host-sent-without-token", Error,
     "an LED, display or flash package sent while the panel holds the send token"},
    {TokenUnexpectedAcknowledge, "token-unexpected-acknowledge", Warning,
     "an acknowledge sent while the panel already holds the send token"},
    {TokenTurnNotClosed, "token-turn-not-closed", Error,
     "LED or display packages not followed by an acknowledge within the time bound"},
    {TimingAcknowledgeLate, "timing-acknowledge-late", Warning,
     "the panel's watchdog or power-up package left unanswered longer than the time bound"},
    {TimingKeysUnacknowledged, "timing-keys-unacknowledged", Warning,
     "keyboard packages left unanswered longer than the time bound"},
    {FrameBytesDropped, "frame-bytes-dropped", Error,
     "bytes that cannot start a package (a length byte below 4), dropped by the panel"},
    {FrameLengthMismatch, "frame-length-mismatch", Error,
     "a length byte that differs from the length the package's fields give"},
    {PackageUnknownType, "package-unknown-type", Error,
     "a package type the panel does not accept: it ends its program"},
    {DisplayUnknownSubtype, "display-unknown-subtype", Error,
     "a display sub-type the panel does not accept: it ends its program"},
    {DisplayBankOutOfRange, "display-bank-out-of-range", Error,
     "a pixel package for a bank above 19"},
    {DisplayColumnOutOfRange, "display-column-out-of-range", Error,
     "a pixel package whose columns run past column 127"},
    {DisplayOddPixelCount, "display-odd-pixel-count", Error,
     "a pixel package with an odd pixel count: the last half byte is dropped"},
    {DisplayContrastOutOfRange, "display-contrast-out-of-range", Error,
     "a contrast above 7"},
    {DisplayNoChange, "display-no-change", Info,
     "a display package that changes nothing on the LCD"},
    {LedInvalidId, "led-invalid-id", Error,
     "an LED package for an id without an LED (7, or above 9)"},
    {FlashProgramNotErased, "flash-program-not-erased", Error,
     "a page program over bytes that were not erased: bits that should be 1 stay 0"},
    {FlashProgramWrapsPage, "flash-program-wraps-page", Error,
     "a page program that runs past the end of its 256-byte page and wraps to its start"},
    {FlashCommandWhileBusy, "flash-command-while-busy", Error,
     "a flash command before the status reported the last erase complete"},
    {FlashRangePastEnd, "flash-range-past-end", Error,
     "a flash address or range beyond the 128 KiB, wrapping to address 0"},
    {FlashReadTooLong, "flash-read-too-long", Error,
     "a read of more than 249 bytes, whose reply cannot fit one package"},
    {FlashUnknownCommand, "flash-unknown-command", Error,
     "a flash sub-command above 7: ignored, no reply"},
}};
// clang-format on

constexpr bool tableInRuleOrder()
{
    for (int i = 0; i < ruleCount; ++i)
        if (static_cast<int>(rules[i].rule) != i) return false;
    return true;
}
static_assert(tableInRuleOrder(), "the rule table must list the rules in enumeration order");
} // namespace

const RuleInfo& ruleInfo(Rule rule)
{
    return rules[static_cast<int>(rule)];
}

const std::array<RuleInfo, ruleCount>& allRules()
{
    return rules;
}

std::string_view severityName(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Info:
        return "info";
    }
    return "error";
}
