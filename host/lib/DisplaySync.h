// Keeps the panel's LCD in step with a picture the host draws, sending only
// what changed: per bank the run of changed columns, as one-bit pixels where
// the run has only levels 0 and 3 (half the bytes) and as two-bit pixels
// otherwise.
#pragma once

#include <vector>

#include "LcdImage.h"
#include "Package.h"

namespace zop::host {

class DisplaySync {
public:
    // Packages that change what the panel shows into `target`.
    std::vector<Package> update(const LcdImage& target);

    // The panel's picture is unknown (a new connection, or the start-up
    // animation painted over it): the next update clears and redraws all.
    void forget() { known_ = false; }

private:
    void appendBank(std::vector<Package>& packages, const LcdImage& target, int bank) const;

    LcdImage shown_;
    bool known_ = false;
};

} // namespace zop::host
