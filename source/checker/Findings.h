// What the protocol checker found, and which parts of the protocol the host
// used: the store the caller reads during the run (to print each rule once,
// to stop at the first error) and at its end (summary, JSON report).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "SystemTypes.h"
#include "checker/CheckerRules.h"
#include "panel/PanelDescription.h"

struct Finding {
    double timeMs = 0; // since the checker started
    Rule rule{};
    Severity severity{}; // the rule's
    std::string package; // the package concerned, hex bytes ("E7 04 00 05"); may be empty
    std::string message; // one plain sentence
};

// "  1250.000 error token-host-sent-without-token: <message> [E7 06 00 03 09 01]"
std::string formatFinding(const Finding& finding);

class Findings {
public:
    // Findings beyond `storeLimit` are counted but not kept, so that a host
    // repeating one fault for hours does not fill the memory.
    explicit Findings(std::size_t storeLimit = 10000);

    // Records a finding; true when it is the first of its rule in this run.
    bool add(Finding finding);
    // False when a finding of this rule would only be counted: the store is
    // full and the rule has fired before. Then count() alone is enough.
    bool keeps(Rule rule) const { return kept.size() < storeLimit || count(rule) == 0; }
    void countOnly(Rule rule);

    // The findings kept, in the order they were made.
    const std::vector<Finding>& all() const { return kept; }
    std::size_t count(Rule rule) const { return perRule[static_cast<int>(rule)]; }
    std::size_t count(Severity severity) const;
    std::size_t total() const { return totalCount; }
    std::size_t notKept() const { return totalCount - kept.size(); }
    bool errorFound() const { return count(Severity::Error) > 0; }

    // For the end of the run: the totals, then one line per rule that fired
    // with its count, errors first.
    std::string summary() const;

private:
    std::size_t storeLimit;
    std::vector<Finding> kept;
    std::array<std::size_t, ruleCount> perRule = {};
    std::size_t totalCount = 0;
};

// Which package kinds, LED ids, contrast levels, keys and LCD banks the run
// used: the host's packages and the keys the panel reported.
class Coverage {
public:
    // Counted for every package the host sends, so kept here, inline.
    void hostPackage(u_int8 type, int subType) // subType -1 for types without one
    {
        ++types[type];
        if (type == DisplayPackageType && subType >= 0) ++displaySubTypes[subType];
        if (type == FlashPackageType && subType >= 0) ++flashSubTypes[subType];
    }
    void ledUsed(u_int8 id)
    {
        if (id < leds.size()) leds.set(id);
    }
    void contrastUsed(u_int8 level)
    {
        if (level < contrasts.size()) contrasts.set(level);
    }
    void bankUsed(u_int8 bank)
    {
        if (bank < bankSet.size()) bankSet.set(bank);
    }
    void keysReported(u_int32 keyStateWord) { keyBits |= keyStateWord & AllKeyboardBits; }

    struct Count {
        std::string name; // "LEDPackageType", "DisplayPackageType/ClearPackageType", "type 12"
        std::uint64_t count;
    };
    // Every package kind the panel accepts, used or not (count 0), then any
    // other kind the host sent.
    std::vector<Count> packageCounts() const;
    std::vector<int> ledIds(bool used) const;
    std::vector<int> contrastLevels(bool used) const;
    std::vector<int> banks(bool used) const;
    std::vector<std::string> keys(bool used) const; // "Status", "QuickMenu", ...

private:
    using Counts = std::array<std::uint64_t, 256>;
    // The counts by sub-type of a type that has them, else nullptr.
    const Counts* subTypeCounts(int type) const;

    Counts types = {};
    Counts displaySubTypes = {};
    Counts flashSubTypes = {};
    std::bitset<16> leds;
    std::bitset<panel::Lcd::contrastLevels> contrasts;
    std::bitset<panel::lcd.banks()> bankSet;
    u_int32 keyBits = 0;
};

// The report of a run as JSON, laid out as docs/lint-report.schema.json
// describes: the findings (those kept), counts per rule, and the coverage.
void writeJsonReport(std::ostream& out, const Findings& findings, const Coverage& coverage);
