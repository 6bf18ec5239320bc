#include "checker/ProtocolChecker.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "WireFormat.h"
#include "panel/PanelDescription.h"
#include "wire/PackageDecoder.h"

namespace {
constexpr int lcdColumns = panel::lcd.columns;
constexpr int lcdBanks = panel::lcd.banks();
constexpr int highestContrast = panel::Lcd::contrastLevels - 1;
constexpr u_int32 flashSize = 0x20000;
constexpr u_int32 flashAddressMask = flashSize - 1;
constexpr u_int32 pageSize = 256;
constexpr int maxReadLength = wire::maxReadDataLength;
// Where the data of a pixel package and of a page program start.
constexpr int pixelHeaderLength =
    wire::fieldOf(wire::layoutOf(wire::displaySubTypes, BWPixelQuartetPackageType), "data").offset;
constexpr int programHeaderLength =
    wire::fieldOf(wire::layoutOf(wire::flashSubCommands, FlashPageProgramPackageType), "data")
        .offset;

std::string hex(const u_int8* bytes, int count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...)
{
    char text[400];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// The ending of a plural noun for `count` things: "1 byte", "2 bytes".
const char* plural(long count)
{
    return count == 1 ? "" : "s";
}

u_int32 read24(const u_int8* bytes)
{
    return (u_int32{bytes[0]} << 16) | (u_int32{bytes[1]} << 8) | bytes[2];
}

const char* flashCommandName(u_int8 subType)
{
    static constexpr const char* names[] = {
        "status read",  "signature read", "bulk erase", "page program",
        "sector erase", "read",           "CRC",        "CRC"};
    return subType < std::size(names) ? names[subType] : "flash command";
}

// Whether two runs of bytes are equal. In a display flood nearly every
// package differs from what the LCD shows in its first bytes; a library
// call would cost more than the comparison.
bool sameBytes(const u_int8* bytes, const u_int8* others, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t eight, otherEight;
        std::memcpy(&eight, bytes + i, 8);
        std::memcpy(&otherEight, others + i, 8);
        if (eight != otherEight) return false;
    }
    for (; i < count; ++i)
        if (bytes[i] != others[i]) return false;
    return true;
}

// How many of `count` data bytes programming cannot write over the flash
// bytes under them: programming only clears bits, so a data bit 1 over a
// flash bit 0 stays 0.
int bytesNotErasedUnder(const u_int8* flashBytes, const u_int8* data, int count)
{
    // Eight bytes at a time: most programs go over erased flash.
    int spoiledBytes = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t old, wanted;
        std::memcpy(&old, flashBytes + i, 8);
        std::memcpy(&wanted, data + i, 8);
        if ((old & wanted) == wanted) continue;
        for (int k = i; k < i + 8; ++k)
            spoiledBytes += (flashBytes[k] & data[k]) != data[k];
    }
    for (; i < count; ++i)
        spoiledBytes += (flashBytes[i] & data[i]) != data[i];
    return spoiledBytes;
}
} // namespace

std::optional<CheckerMode> parseCheckerMode(std::string_view word)
{
    if (word == "off") return CheckerMode::Off;
    if (word == "on") return CheckerMode::On;
    if (word == "strict") return CheckerMode::Strict;
    return std::nullopt;
}

ProtocolChecker::ProtocolChecker(const PanelView& panel, Clock clock, Options options)
    : panel(panel), clock(std::move(clock)), options(options), start(this->clock()),
      found(options.storeLimit),
      msPerByte(options.lineBaud == 0 ? 0.0 : 10000.0 / static_cast<double>(options.lineBaud))
{
}

double ProtocolChecker::msSince(TimePoint then, TimePoint later) const
{
    return std::chrono::duration<double, std::milli>(later - then).count();
}

void ProtocolChecker::report(Rule rule, std::string message, std::string packageHex)
{
    if (!wantsDetail(rule)) {
        found.countOnly(rule);
        return;
    }
    Finding finding{msSince(start, timeNow()), rule, ruleInfo(rule).severity, std::move(packageHex),
                    std::move(message)};
    if (everyFindingListener) everyFindingListener(finding);
    if (!found.keeps(rule)) {
        found.countOnly(rule);
        return;
    }
    if (found.count(rule) == 0 && listener) {
        // The listener may end the process: record first, then tell.
        found.add(finding);
        listener(finding);
    } else {
        found.add(std::move(finding));
    }
}

void ProtocolChecker::reportOnPackage(Rule rule, const char* pattern, ...)
{
    // A fault the host repeats costs only a count once the store is full.
    if (!wantsDetail(rule)) {
        found.countOnly(rule);
        return;
    }
    char message[400];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(message, sizeof message, pattern, arguments);
    va_end(arguments);
    report(rule, message, hex(package, length));
}

bool ProtocolChecker::lengthMismatch(int expected)
{
    if (length < expected)
        reportOnPackage(Rule::FrameLengthMismatch,
                        "The length byte says %d, but the package's fields need %d bytes: "
                        "the panel reads the rest from the bytes that follow.",
                        length, expected);
    else
        reportOnPackage(Rule::FrameLengthMismatch,
                        "The length byte says %d, but the package's fields make %d bytes: "
                        "the panel leaves %d byte%s unread.",
                        length, expected, length - expected, plural(length - expected));
    return length >= expected;
}

void ProtocolChecker::packageReceived(const u_int8* received, int receivedLength)
{
    timeKnown = false;
    package = received;
    length = receivedLength;
    findingsBefore = found.total();
    if (panelStalled) resumeAfterStall(timeNow());
    // The host's reaction time; the pauses inside its turn are judged by poll().
    const bool firstOfTurn = turn.open && !turn.judged && turn.hostPackages == 0;
    if (firstOfTurn) checkTurnTime(timeNow(), true);

    const u_int8 type = package[wire::typeOffset];
    const bool panelHoldsToken = panel.panelHoldsSendToken();
    // Every package the host may send belongs in its turn; the acknowledge
    // that ends the turn has a rule of its own.
    const bool turnPackage = wire::acceptedFromHost(type) && type != AcknowledgePackageType;
    if (panelHoldsToken && turnPackage) {
        reportOnPackage(Rule::TokenHostSentWithoutToken,
                        "The host sent %s while the panel holds the send token: on a real line "
                        "it may cross the panel's own packages.",
                        packageKind(type).c_str());
    }

    switch (type) {
    case LEDPackageType:
        used.hostPackage(type, -1);
        checkLED();
        break;
    case DisplayPackageType:
        checkDisplay();
        break;
    case AcknowledgePackageType:
        used.hostPackage(type, -1);
        expectLength(AcknowledgePackageLength);
        if (panelHoldsToken)
            reportOnPackage(Rule::TokenUnexpectedAcknowledge,
                            "The host acknowledged while the panel already holds the send token: "
                            "the host has lost track of whose turn it is.");
        break;
    case FlashPackageType:
        checkFlash();
        break;
    default:
        used.hostPackage(type, -1);
        reportOnPackage(Rule::PackageUnknownType,
                        "The host sent %s, which the panel does not accept: it ends its program.",
                        packageKind(type).c_str());
        break;
    }

    if (turn.open && ++turn.hostPackages == 1) {
        turn.lastActivity = timeNow();
        turn.packagesSeen = 1;
    }
}

void ProtocolChecker::packageSent(const u_int8* sent, int sentLength)
{
    panelBytesSinceToken += sentLength;
    handoverLength = 0;
    if (sentLength < wire::headerLength) return;
    switch (sent[wire::typeOffset]) {
    case PowerUpPackageType:
    case WatchdogPackageType:
        handoverLength = std::min<int>(sentLength, static_cast<int>(handover.size()));
        std::copy_n(sent, handoverLength, handover.begin());
        break;
    case KeyboardPackageType:
        if (sentLength >= KeyboardPackageLength) {
            used.keysReported(u_int32{sent[4]} | (u_int32{sent[5]} << 8) |
                              (u_int32{sent[6]} << 16) | (u_int32{sent[7]} << 24));
        }
        keysSinceLastTurn = true;
        break;
    case FlashResponsePackageType:
        // The status reply tells when an erase is complete.
        if (statusReadPending && sentLength >= wire::statusReplyLength && sent[4] == 0) {
            eraseInProgress = nullptr;
            eraseReported = false;
        }
        statusReadPending = false;
        break;
    default:
        break;
    }
}

void ProtocolChecker::bytesDropped(const u_int8* bytes, int count)
{
    timeKnown = false;
    report(Rule::FrameBytesDropped,
           format("%d byte%s could not start a package (a length byte below 4) and %s dropped "
                  "up to the next start byte.",
                  count, plural(count), count == 1 ? "was" : "were"),
           hex(bytes, count));
}

void ProtocolChecker::sendTokenChanged(bool heldByPanel)
{
    if (heldByPanel) {
        turn.open = false;
        panelBytesSinceToken = 0;
        return;
    }
    timeKnown = false;
    turn = Turn{};
    turn.open = true;
    turn.start = timeNow();
    turn.lineMs = 2.0 * static_cast<double>(options.lineLatency.count()) +
                  static_cast<double>(panelBytesSinceToken) * msPerByte;
    turn.carriedKeys = keysSinceLastTurn;
    turn.opener = handover;
    turn.openerLength = handoverLength;
    handoverLength = 0;
    turn.openedByPowerUp =
        turn.openerLength > wire::typeOffset && turn.opener[wire::typeOffset] == PowerUpPackageType;
    keysSinceLastTurn = false;
}

void ProtocolChecker::poll()
{
    timeKnown = false;
    const TimePoint at = timeNow();
    resumeAfterStall(at);
    // Packages that came since the last poll came no later than now.
    if (turn.hostPackages != turn.packagesSeen) {
        turn.packagesSeen = turn.hostPackages;
        turn.lastActivity = at;
    }
    checkTurnTime(at, false);
}

ProtocolChecker::TimePoint ProtocolChecker::timeNow()
{
    if (!timeKnown) {
        now = clock();
        timeKnown = true;
    }
    return now;
}

void ProtocolChecker::linkChanged()
{
    turn.judged = true;
}

void ProtocolChecker::finish()
{
    poll();
}

void ProtocolChecker::resumeAfterStall(TimePoint at)
{
    if (!panelStalled) return;
    panelStalled = false;
    turn.start = at;
    turn.lastActivity = at;
}

void ProtocolChecker::checkTurnTime(TimePoint at, bool packageArrived)
{
    if (!turn.open || turn.judged) return;
    const long bound = static_cast<long>(options.answerBound.count());
    if (turn.hostPackages == 0) {
        if (turn.openedByPowerUp) return;
        // Until an answer arrives, the longest package may be on its way.
        const double lineMs =
            turn.lineMs + (packageArrived ? length : wire::maximumLength) * msPerByte;
        const double waited = msSince(turn.start, at) - lineMs;
        if (waited <= static_cast<double>(bound)) return;
        const Rule rule =
            turn.carriedKeys ? Rule::TimingKeysUnacknowledged : Rule::TimingAcknowledgeLate;
        const char* what = turn.carriedKeys ? "key presses" : "turn";
        const std::string onLine =
            lineMs >= 1 ? format(", besides %.0f ms on the simulated line", lineMs) : "";
        report(rule,
               packageArrived
                   ? format("The host answered the panel's %s only after %.0f ms (bound %ld ms)%s.",
                            what, waited, bound, onLine.c_str())
                   : format("The host has not answered the panel's %s for %.0f ms (bound %ld "
                            "ms)%s.",
                            what, waited, bound, onLine.c_str()),
               hex(turn.opener.data(), turn.openerLength));
    } else {
        const double waited = msSince(turn.lastActivity, at);
        if (waited <= static_cast<double>(bound)) return;
        report(Rule::TokenTurnNotClosed,
               format("The host left its turn open: no acknowledge for %.0f ms after its last "
                      "package (bound %ld ms), and on a serial line the panel waits for it and "
                      "handles nothing else meanwhile.",
                      waited, bound),
               hex(turn.opener.data(), turn.openerLength));
    }
    turn.judged = true;
}

void ProtocolChecker::checkLED()
{
    if (!expectLength(LEDPackageLength)) return;
    const u_int8 id = package[4];
    if (!panel.ledExists(id)) {
        reportOnPackage(Rule::LedInvalidId,
                        "There is no LED with id %d: the panel ignores the package.", id);
        return;
    }
    used.ledUsed(id);
}

void ProtocolChecker::checkDisplay()
{
    if (length < 5) {
        used.hostPackage(DisplayPackageType, -1);
        expectLength(5);
        return;
    }
    const u_int8 subType = package[4];
    used.hostPackage(DisplayPackageType, subType);
    switch (subType) {
    case BWPixelQuartetPackageType:
    case ColorPixelOctetPackageType:
        checkPixels(subType);
        break;
    case ClearPackageType:
        expectLength(ClearPackageLength);
        if (!surfaceDiffersFromStore && found.total() == findingsBefore && lcdIsClear())
            reportOnPackage(Rule::DisplayNoChange,
                            "The LCD is clear already: %d bytes spent for nothing.", length);
        surfaceDiffersFromStore = false;
        break;
    case ContrastPackageType: {
        if (!expectLength(ContrastPackageLength)) break;
        const u_int8 contrast = package[5];
        if (contrast > highestContrast) {
            reportOnPackage(Rule::DisplayContrastOutOfRange,
                            "Contrast %d is beyond the highest, 7: the panel keeps the "
                            "contrast it has.",
                            contrast);
        } else {
            used.contrastUsed(contrast);
            if (!surfaceDiffersFromStore && found.total() == findingsBefore &&
                contrast == panel.lcdContrast())
                reportOnPackage(Rule::DisplayNoChange,
                                "The LCD has contrast %d already: %d bytes spent for "
                                "nothing.",
                                contrast, length);
        }
        surfaceDiffersFromStore = false;
        break;
    }
    case PowerUpResponsePackageType:
        if (!expectLength(PowerUpResponsePackageLength)) break;
        if (package[5] != 0) {
            panelStalled = true;
            surfaceDiffersFromStore = true;
        }
        break;
    default:
        reportOnPackage(Rule::DisplayUnknownSubtype,
                        "The panel accepts no display sub-type %d: it ends its program.", subType);
        break;
    }
}

void ProtocolChecker::checkPixels(u_int8 subType)
{
    if (length < pixelHeaderLength) {
        expectLength(pixelHeaderLength);
        return;
    }
    const u_int8 column = package[5];
    const u_int8 bank = package[6];
    const int numPixels = package[7];
    const int dataBytes = numPixels / 2;
    expectLength(pixelHeaderLength + dataBytes);

    if (numPixels % 2 != 0)
        reportOnPackage(Rule::DisplayOddPixelCount,
                        "An odd pixel count, %d: the panel reads %d data byte%s and drops "
                        "the last half byte.",
                        numPixels, dataBytes, plural(dataBytes));
    if (bank >= lcdBanks) {
        reportOnPackage(Rule::DisplayBankOutOfRange,
                        "Bank %d is below the LCD (banks 0 to 19): the panel draws "
                        "nothing of it.",
                        bank);
    } else {
        used.bankUsed(bank);
    }
    const int columnsDrawn = subType == BWPixelQuartetPackageType ? 2 * dataBytes : dataBytes;
    const int lastColumn = column + columnsDrawn - 1;
    if (columnsDrawn > 0 && lastColumn >= lcdColumns) {
        reportOnPackage(
            Rule::DisplayColumnOutOfRange,
            "Columns %d to %d run past column 127: the panel skips those beyond the LCD%s.", column,
            lastColumn, lastColumn > 255 ? " and draws those beyond 255 from column 0 on" : "");
    }

    const int dataPresent = std::min(dataBytes, length - pixelHeaderLength);
    if (!surfaceDiffersFromStore && found.total() == findingsBefore &&
        pixelsChangeNothing(subType, column, bank, dataPresent))
        reportOnPackage(Rule::DisplayNoChange,
                        "Every pixel the package draws has that grey level already: %d "
                        "bytes spent for nothing.",
                        length);
}

bool ProtocolChecker::pixelsChangeNothing(u_int8 subType, u_int8 column, u_int8 bank,
                                          int dataBytes) const
{
    if (bank >= lcdBanks) return true;
    // The quartets the package draws, as the LCD stores them.
    const u_int8* quartets = package + pixelHeaderLength;
    int count = dataBytes;
    std::array<u_int8, 254> widened; // two for each of at most 127 data bytes
    if (subType == BWPixelQuartetPackageType) {
        for (int i = 0; i < dataBytes; ++i) {
            widened[2 * i] = wire::oneBitQuartets[quartets[i] & 15];
            widened[2 * i + 1] = wire::oneBitQuartets[quartets[i] >> 4];
        }
        quartets = widened.data();
        count = 2 * dataBytes;
    }
    const std::span<const u_int8> stored = panel.lcdBank(bank);
    bool same = true;
    panel::lcd.forEachStretch(column, count, [&](int runIndex, int first, int stretch) {
        same = same && sameBytes(quartets + runIndex, stored.data() + first, stretch);
    });
    return same;
}

bool ProtocolChecker::lcdIsClear() const
{
    for (int bank = 0; bank < lcdBanks; ++bank) {
        const std::span<const u_int8> stored = panel.lcdBank(bank);
        if (std::any_of(stored.begin(), stored.end(), [](u_int8 levels) { return levels != 0; }))
            return false;
    }
    return true;
}

void ProtocolChecker::checkFlash()
{
    if (length < 5) {
        used.hostPackage(FlashPackageType, -1);
        expectLength(5);
        return;
    }
    const u_int8 subType = package[4];
    used.hostPackage(FlashPackageType, subType);

    if (eraseInProgress != nullptr && subType != FlashReadStatusPackageType && !eraseReported) {
        reportOnPackage(Rule::FlashCommandWhileBusy,
                        "A %s while the %s is still in progress: a real flash ignores it; "
                        "read the status until it reports ready.",
                        flashCommandName(subType), eraseInProgress);
        eraseReported = true;
    }
    statusReadPending = subType == FlashReadStatusPackageType;

    switch (subType) {
    case FlashReadStatusPackageType:
    case FlashReadSignaturePackageType:
        expectLength(5);
        break;
    case FlashBulkErasePackageType:
        expectLength(5);
        eraseInProgress = "bulk erase";
        eraseReported = false;
        break;
    case FlashPageProgramPackageType:
        checkPageProgram();
        break;
    case FlashSectorErasePackageType:
        if (expectLength(8)) checkRange(read24(package + 5), 1);
        eraseInProgress = "sector erase";
        eraseReported = false;
        break;
    case FlashReadDataPackageType: {
        if (!expectLength(9)) break;
        const int readLength = package[5];
        if (readLength > maxReadLength)
            reportOnPackage(Rule::FlashReadTooLong,
                            "A read of %d bytes: its reply cannot fit one package, so the "
                            "panel reads only %d.",
                            readLength, maxReadLength);
        checkRange(read24(package + 6), static_cast<u_int32>(std::min(readLength, maxReadLength)));
        break;
    }
    case FlashCalculateCRCPackageType:
        if (expectLength(9)) checkRange(read24(package + 6), package[5]);
        break;
    case FlashCalculateCRCExtPackageType:
        if (expectLength(11)) checkRange(read24(package + 8), read24(package + 5));
        break;
    default:
        reportOnPackage(Rule::FlashUnknownCommand,
                        "The flash has no command %d: the panel ignores it and sends no "
                        "reply.",
                        subType);
        break;
    }
}

void ProtocolChecker::checkRange(u_int32 address, u_int32 count)
{
    if (address > flashAddressMask) {
        reportOnPackage(Rule::FlashRangePastEnd,
                        "Address 0x%06X is beyond the 128 KiB flash: the panel uses "
                        "0x%05X.",
                        address, address & flashAddressMask);
    } else if (address + count > flashSize) {
        reportOnPackage(Rule::FlashRangePastEnd,
                        "%u bytes from 0x%05X run past the end of the 128 KiB flash and "
                        "go on at address 0.",
                        count, address);
    }
}

void ProtocolChecker::checkPageProgram()
{
    if (length < programHeaderLength) {
        expectLength(programHeaderLength);
        return;
    }
    // The length field counts the three address bytes and the data.
    const int dataBytes = std::max(package[5] - 3, 0);
    expectLength(programHeaderLength + dataBytes);
    const u_int32 address = read24(package + 6);
    checkRange(address, 0);

    const u_int32 offset = address & (pageSize - 1);
    if (offset + static_cast<u_int32>(dataBytes) > pageSize)
        reportOnPackage(Rule::FlashProgramWrapsPage,
                        "%d bytes from 0x%05X run past the end of the page: the last %u "
                        "go%s to the start of the same page.",
                        dataBytes, address & flashAddressMask,
                        offset + static_cast<u_int32>(dataBytes) - pageSize,
                        offset + static_cast<u_int32>(dataBytes) - pageSize == 1 ? "es" : "");
    checkProgramOverErased(address, dataBytes);
}

void ProtocolChecker::checkProgramOverErased(u_int32 address, int dataBytes)
{
    // The data lands in at most two runs: up to the page end, then from the
    // page start on.
    const std::span<const u_int8> image = panel.flashImage();
    if (image.size() < flashSize) return;
    const u_int32 offset = address & (pageSize - 1);
    const u_int32 page = address & flashAddressMask & ~(pageSize - 1);
    const int dataPresent = std::min(dataBytes, length - programHeaderLength);
    const u_int8* data = package + programHeaderLength;
    const int firstRun = std::min(dataPresent, static_cast<int>(pageSize - offset));
    const int spoiled =
        bytesNotErasedUnder(image.data() + page + offset, data, firstRun) +
        bytesNotErasedUnder(image.data() + page, data + firstRun, dataPresent - firstRun);
    if (spoiled == 0) return;
    u_int32 firstAddress = 0;
    u_int8 firstOld = 0, firstData = 0;
    for (int i = 0; i < dataPresent; ++i) {
        const u_int32 at = page | ((offset + static_cast<u_int32>(i)) & (pageSize - 1));
        if ((image[at] & data[i]) != data[i]) {
            firstAddress = at;
            firstOld = image[at];
            firstData = data[i];
            break;
        }
    }
    reportOnPackage(Rule::FlashProgramNotErased,
                    "%d of %d bytes are programmed over bytes that were not erased (at "
                    "0x%05X the flash holds 0x%02X, so 0x%02X becomes 0x%02X): erase "
                    "the sector first.",
                    spoiled, dataPresent, firstAddress, firstOld, firstData, firstOld & firstData);
}
