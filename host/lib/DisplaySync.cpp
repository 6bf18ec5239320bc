#include "DisplaySync.h"

#include <algorithm>

#include "HostPackages.h"

namespace zop::host {

namespace {

struct ColumnRun {
    int first;
    int last;
};

// Columns first..last of `bank` hold every difference; the run is empty
// (first > last) when the bank is unchanged.
ColumnRun changedColumns(const LcdImage& shown, const LcdImage& target, int bank)
{
    ColumnRun run{LcdColumns, -1};
    for (int column = 0; column < LcdColumns; ++column)
        if (shown.quartet(bank, column) != target.quartet(bank, column)) {
            run.first = std::min(run.first, column);
            run.last = column;
        }
    return run;
}

void appendOneBit(std::vector<Package>& packages, const LcdImage& target, int bank, ColumnRun run)
{
    std::vector<u_int8> data;
    for (int pair = run.first / 2; pair <= run.last / 2; ++pair)
        data.push_back(target.oneBitPair(bank, pair));
    packages.push_back(
        makeBWPixelQuartetPackage(static_cast<u_int8>(run.first), static_cast<u_int8>(bank), data));
}

void appendTwoBit(std::vector<Package>& packages, const LcdImage& target, int bank, ColumnRun run)
{
    for (int start = run.first; start <= run.last; start += MaxPixelDataBytes) {
        const int end = std::min(run.last, start + MaxPixelDataBytes - 1);
        std::vector<u_int8> data;
        for (int column = start; column <= end; ++column)
            data.push_back(target.quartet(bank, column));
        packages.push_back(makeColorPixelOctetPackage(static_cast<u_int8>(start),
                                                      static_cast<u_int8>(bank), data));
    }
}

} // namespace

std::vector<Package> DisplaySync::update(const LcdImage& target)
{
    std::vector<Package> packages;
    if (!known_) {
        packages.push_back(makeClearPackage());
        shown_ = LcdImage{};
        known_ = true;
    }
    for (int bank = 0; bank < LcdBanks; ++bank)
        appendBank(packages, target, bank);
    shown_ = target;
    return packages;
}

void DisplaySync::appendBank(std::vector<Package>& packages, const LcdImage& target, int bank) const
{
    const ColumnRun run = changedColumns(shown_, target, bank);
    if (run.first > run.last) return;
    // One-bit bytes cover column pairs, so widen the run to whole pairs.
    const ColumnRun pairs{run.first & ~1, run.last | 1};
    if (target.isOneBit(bank, pairs.first, pairs.last))
        appendOneBit(packages, target, bank, pairs);
    else
        appendTwoBit(packages, target, bank, run);
}

} // namespace zop::host
