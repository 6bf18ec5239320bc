// The test automation's click: the keys go down at once and come up once the
// press has gone to the host, or the wait for that ended some other way
// (timeout, end of the run).
#pragma once

#include <memory>

#include "automation/Conditions.h"
#include "automation/PanelAutomation.h"

class KeyClick {
public:
    KeyClick(PanelAutomation& panel, int keyBits) : panel(panel), keyBits(keyBits) {}

    // Presses the keys; returns what the click waits for.
    std::unique_ptr<Condition> press() const;

    // Releases the keys; called however the wait ended.
    void release() const { panel.setKeys(keyBits, false); }

private:
    PanelAutomation& panel;
    int keyBits;
};
