#include "automation/Conditions.h"

#include "WireFormat.h"
#include "automation/Names.h"
#include "devices/Keyboard.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "protocol/TransportLayer.h"

namespace {

constexpr int typeByte = wire::typeOffset;
constexpr int keyWordBytes = 4; // least significant byte first, after the header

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

LcdMatches::LcdMatches(const LCD& lcd, LcdReference reference)
    : lcd(lcd), reference(std::move(reference)), rowDiffers(LCD::surfaceHeight, false)
{
    compareRows({0, LCD::surfaceHeight});
    held = differingRows == 0;
}

bool LcdMatches::check()
{
    if (!held) {
        compareRows({0, LCD::surfaceHeight});
        held = differingRows == 0;
    }
    return held;
}

void LcdMatches::packageReceived(const u_int8* package, int length)
{
    if (rowsDrawnByLastPackage && !held) {
        compareRows(*rowsDrawnByLastPackage);
        held = differingRows == 0;
    }
    rowsDrawnByLastPackage.reset();
    if (isOfType(package, length, DisplayPackageType))
        rowsDrawnByLastPackage = rowsDrawnBy(package, length);
}

// The surface rows a display package may draw: a pixel package draws in
// one bank (four LCD rows, eight surface rows); the others may change all.
LcdMatches::Rows LcdMatches::rowsDrawnBy(const u_int8* package, int length)
{
    constexpr int subTypeByte = wire::subTypeOffset;
    constexpr int bankByte = 6;
    constexpr int surfaceRowsPerBank = 2 * 4;
    const bool pixelPackage =
        length > bankByte && (package[subTypeByte] == BWPixelQuartetPackageType ||
                              package[subTypeByte] == ColorPixelOctetPackageType);
    if (pixelPackage && package[bankByte] < LCD::banks) {
        const int top = package[bankByte] * surfaceRowsPerBank;
        return {top, top + surfaceRowsPerBank};
    }
    return {0, LCD::surfaceHeight};
}

void LcdMatches::compareRows(Rows rows)
{
    for (int y = rows.top; y < rows.bottom; ++y) {
        const bool differs = !rowMatchesReference(lcd.surface(), reference, y);
        if (differs != rowDiffers[y]) differingRows += differs ? 1 : -1;
        rowDiffers[y] = differs;
    }
}

std::string LcdMatches::seen() const
{
    return describeDifference(differenceFromReference(lcd.surface(), reference));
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
    const bool lit = leds.led(led).isOn();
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
        return (led == AlarmLEDID && leds.alarmRequested()) || switchesSeen >= 2;
    }
    return false;
}

std::string LedIs::expected() const
{
    return std::string("LED ") + ledName(led) + " " + expectationText(expectation);
}

std::string LedIs::seen() const
{
    std::string text = std::string("LED ") + ledName(led) + " " + lightText(leds.led(led).isOn());
    if (led == AlarmLEDID)
        text += std::string(", blink request ") + lightText(leds.alarmRequested());
    return text;
}

bool KeyQueueSent::check()
{
    if (!held) held = keyboard.queuedCount() == 0;
    return held;
}

std::string KeyQueueSent::seen() const
{
    return std::to_string(keyboard.queuedCount()) + " key changes still queued";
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
    return "a package of type " + std::to_string(packageType) + " from the host";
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

Waits::Waits(TransportLayer& transport, Clock clock) : transport(transport), clock(std::move(clock))
{
    transport.addObserver(this);
}

Waits::~Waits()
{
    transport.removeObserver(this);
}

void Waits::add(std::unique_ptr<Condition> condition, Milliseconds timeoutMs, Done done)
{
    waits.push_back(
        std::make_unique<Wait>(Wait{std::move(condition), clock() + timeoutMs, std::move(done)}));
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
        ended->done(held, *ended->condition);
    }
}

void Waits::packageReceived(const u_int8* package, int length)
{
    for (const auto& wait : waits)
        wait->condition->packageReceived(package, length);
}
