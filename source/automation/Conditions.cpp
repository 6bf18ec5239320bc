#include "automation/Conditions.h"

#include <bit>

#include "WireFormat.h"
#include "automation/Names.h"
#include "panel/PanelDescription.h"
#include "wire/PackageDecoder.h"

namespace {

constexpr int typeByte = wire::typeOffset;
constexpr int keyWordBytes = 4; // least significant byte first, after the header

// The bands in which LcdMatches follows the surface: a bank is four LCD
// rows, each two surface rows.
constexpr int surfaceRowsPerBand = 2 * 4;
constexpr int bands = panel::lcd.banks();
static_assert(bands * surfaceRowsPerBand == panel::lcd.height());
static_assert(bands <= 32, "a band is a bit of LcdMatches::Bands");
constexpr std::uint32_t allBands = (std::uint32_t{1} << bands) - 1;

bool isOfType(const u_int8* package, int length, int type)
{
    return length > typeByte && package[typeByte] == type;
}

const char* lightText(bool lit)
{
    return lit ? "on" : "off";
}

const char* expectationText(LedExpectation expectation)
{
    switch (expectation) {
    case LedExpectation::on:
        return "on";
    case LedExpectation::off:
        return "off";
    case LedExpectation::blinking:
        return "blinking";
    }
    return "?";
}

} // namespace

void Condition::packageReceived(const u_int8*, int)
{
    check();
}

LcdMatches::LcdMatches(const PanelView& panel, LcdReference reference)
    : panel(panel), reference(std::move(reference)), regionBands(0)
{
    const Rect& region = this->reference.region;
    for (int band = 0; band < bands; ++band) {
        const int top = band * surfaceRowsPerBand;
        if (top < region.bottom && top + surfaceRowsPerBand > region.top)
            regionBands |= std::uint32_t{1} << band;
    }
    held = check();
}

bool LcdMatches::check()
{
    if (!held) {
        forget(allBands);
        held = allBandsMatch();
    }
    return held;
}

void LcdMatches::packageReceived(const u_int8* package, int length)
{
    if (drawnByLastPackage != 0 && !held) {
        forget(drawnByLastPackage);
        held = allBandsMatch();
    }
    drawnByLastPackage =
        isOfType(package, length, DisplayPackageType) ? bandsDrawnBy(package, length) : 0;
}

// A pixel package draws in one bank; the other display packages may change all.
LcdMatches::Bands LcdMatches::bandsDrawnBy(const u_int8* package, int length)
{
    constexpr int subTypeByte = wire::subTypeOffset;
    constexpr int bankByte = 6;
    const bool pixelPackage =
        length > bankByte && (package[subTypeByte] == BWPixelQuartetPackageType ||
                              package[subTypeByte] == ColorPixelOctetPackageType);
    if (pixelPackage && package[bankByte] < bands) return std::uint32_t{1} << package[bankByte];
    return allBands;
}

void LcdMatches::forget(Bands drawn)
{
    unknownBands |= drawn & regionBands;
    differingBands &= ~drawn;
}

bool LcdMatches::allBandsMatch()
{
    if (differingBands != 0) return false;
    // A band that differed is likely to differ again once redrawn (a counter,
    // a cursor), so the search starts there and goes round.
    const int start = lastDifferingBand;
    const std::uint32_t rotated =
        ((unknownBands >> start) | (unknownBands << (bands - start))) & allBands;
    for (std::uint32_t order = rotated; order != 0; order &= order - 1) {
        const int band = (start + std::countr_zero(order)) % bands;
        const std::uint32_t bit = std::uint32_t{1} << band;
        unknownBands &= ~bit;
        if (!bandMatches(band)) {
            differingBands |= bit;
            lastDifferingBand = band;
            return false;
        }
    }
    return true;
}

bool LcdMatches::bandMatches(int band) const
{
    const int top = band * surfaceRowsPerBand;
    for (int y = top; y < top + surfaceRowsPerBand; ++y)
        if (!rowMatchesReference(panel.lcdSurface(), reference, y)) return false;
    return true;
}

std::string LcdMatches::seen() const
{
    return describeDifference(differenceFromReference(panel, reference));
}

LcdSettled::LcdSettled(Clock clock, Milliseconds quietMs)
    : clock(std::move(clock)), quietMs(quietMs), lastDisplayPackage(this->clock())
{
}

bool LcdSettled::check()
{
    return clock() - lastDisplayPackage >= quietMs;
}

void LcdSettled::packageReceived(const u_int8* package, int length)
{
    if (isOfType(package, length, DisplayPackageType)) lastDisplayPackage = clock();
}

std::string LcdSettled::expected() const
{
    return "no display package for " + std::to_string(quietMs) + " ms";
}

std::string LcdSettled::seen() const
{
    return "the host still drawing";
}

bool LedIs::check()
{
    const bool lit = panel.ledLit(led);
    if (switchesSeen < 0 || lit != lastSeenLit) ++switchesSeen;
    lastSeenLit = lit;
    if (!held) held = holdsNow(lit);
    return held;
}

bool LedIs::holdsNow(bool lit) const
{
    switch (expectation) {
    case LedExpectation::on:
        return lit;
    case LedExpectation::off:
        return !lit;
    case LedExpectation::blinking:
        return (led == AlarmLEDID && panel.alarmBlinkRequested()) || switchesSeen >= 2;
    }
    return false;
}

std::string LedIs::expected() const
{
    return std::string("LED ") + ledName(led) + " " + expectationText(expectation);
}

std::string LedIs::seen() const
{
    std::string text = std::string("LED ") + ledName(led) + " " + lightText(panel.ledLit(led));
    if (led == AlarmLEDID)
        text += std::string(", blink request ") + lightText(panel.alarmBlinkRequested());
    return text;
}

bool KeyQueueSent::check()
{
    if (!held) held = panel.queuedKeyChanges() == 0;
    return held;
}

std::string KeyQueueSent::seen() const
{
    return std::to_string(panel.queuedKeyChanges()) + " key changes still queued";
}

void PackageFromHost::packageReceived(const u_int8* package, int length)
{
    if (isOfType(package, length, packageType))
        held = true;
    else
        ++otherPackages;
}

std::string PackageFromHost::expected() const
{
    return packageKind(packageType) + " from the host";
}

std::string PackageFromHost::seen() const
{
    return std::to_string(otherPackages) + " packages of other types";
}

void SentKeyWords::packageSent(const u_int8* package, int length)
{
    if (!isOfType(package, length, KeyboardPackageType) || length < typeByte + 1 + keyWordBytes)
        return;
    int word = 0;
    for (int i = keyWordBytes - 1; i >= 0; --i)
        word = (word << 8) | package[typeByte + 1 + i];
    sent.push_back(word);
}

bool KeyPackageSent::check()
{
    const std::vector<int>& words = log.words();
    for (std::size_t i = next; !held && i < words.size(); ++i) {
        if (words[i] != word) continue;
        next = i + 1;
        held = true;
    }
    return held;
}

std::string KeyPackageSent::expected() const
{
    return "a keyboard package with keys " + keyWordText(word);
}

std::string KeyPackageSent::seen() const
{
    const std::vector<int>& words = log.words();
    if (next >= words.size()) return "no keyboard package";
    std::string text = "keyboard packages with keys";
    for (std::size_t i = next; i < words.size(); ++i)
        text += (i == next ? " " : ", ") + keyWordText(words[i]);
    return text;
}

Waits::Waits(WireWatch& wire, Clock clock) : wire(wire), clock(std::move(clock))
{
    wire.addObserver(this);
}

Waits::~Waits()
{
    wire.removeObserver(this);
}

void Waits::add(std::unique_ptr<Condition> condition, Milliseconds timeoutMs, Done done,
                Owner owner)
{
    waits.push_back(std::make_unique<Wait>(
        Wait{std::move(condition), clock() + timeoutMs, std::move(done), owner}));
}

void Waits::poll()
{
    const Milliseconds now = clock();
    for (std::size_t i = 0; i < waits.size();) {
        const bool held = waits[i]->condition->check();
        if (!held && now < waits[i]->deadline) {
            ++i;
            continue;
        }
        const std::unique_ptr<Wait> ended = std::move(waits[i]);
        waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(i));
        ended->done(held ? WaitEnd::Held : WaitEnd::NotHeld, *ended->condition);
    }
}

void Waits::endAll()
{
    // A wait's `done` may add new waits: those are left for the next poll.
    std::vector<std::unique_ptr<Wait>> ending = std::move(waits);
    waits.clear();
    for (const auto& wait : ending)
        wait->done(WaitEnd::NotHeld, *wait->condition);
}

void Waits::abandon(Owner owner)
{
    // Out of the list before any `done` runs, which may add or abandon waits.
    std::vector<std::unique_ptr<Wait>> ending;
    for (auto wait = waits.begin(); wait != waits.end();) {
        if ((*wait)->owner != owner) {
            ++wait;
            continue;
        }
        ending.push_back(std::move(*wait));
        wait = waits.erase(wait);
    }
    for (const auto& wait : ending)
        wait->done(WaitEnd::Abandoned, *wait->condition);
}

void Waits::packageReceived(const u_int8* package, int length)
{
    for (const auto& wait : waits)
        wait->condition->packageReceived(package, length);
}
