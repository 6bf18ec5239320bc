// What the test automation (control channel, scenario runner) and the live
// view may do with the panel: set keys, give PC key and pointer input, watch
// the wire, save pictures and end the program; what the panel shows and
// holds they read through its read-only face. The application implements
// it; the automation sees nothing else of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/PanelView.h"
#include "protocol/WireObserver.h"

class Canvas;

// Set in the button-up flags when Control was held: such a release leaves the
// key pressed.
constexpr unsigned int pointerControlHeld = 0x0008;

class PanelAutomation {
public:
    // What the panel shows and holds.
    virtual const PanelView& view() const = 0;
    // Sets or clears keys in the key state word and queues the word for the
    // host, as the automation's presses and releases do.
    virtual void setKeys(int keyBits, bool down) = 0;
    // Releases every key and holds `keyBits` instead, queuing one word.
    virtual void replaceKeys(int keyBits) = 0;
    // The wire, for observers of the packages in and out.
    virtual WireWatch& wire() = 0;

    // Input as a person gives it.
    virtual void pcKey(unsigned int key, bool down) = 0;
    virtual void pointerDown(int x, int y) = 0;
    virtual void pointerUp(int x, int y, unsigned int modifiers) = 0;

    // The whole panel, freshly painted, as the window shows it.
    virtual const Canvas& paintedPanel() = 0;

    // Restarts the panel as at power-up; the flash keeps its content.
    virtual void resetPanel() = 0;

    // Asks the program to end as closing the window does, saying why
    // (`request`: "quit command") on standard error.
    virtual void endOnRequest(const char* request) = 0;
    // Saves the flash image as the end of the program does; the exit status
    // that the save calls for.
    virtual int closePanel() = 0;
    // Ends the process now with `status`.
    virtual void endProcess(int status) = 0;
    // The window title: the program, its link and the link's state.
    virtual std::string windowTitle() const { return "ZOPSimulator"; }

    // The simulated line: sets a fault (nothing when it was set, else what
    // is wrong); the line's statistics (nothing without a line).
    virtual std::optional<std::string> injectFault(const std::string& spec)
    {
        return "no simulated line here: " + spec;
    }
    virtual std::optional<std::string> lineStatistics() { return std::nullopt; }

    // The protocol checker's findings so far, one line each ("error
    // rule-id: sentence [package]"); none when the checker is off.
    virtual bool lintAttached() const { return false; }
    virtual std::vector<std::string> lintFindings() const { return {}; }
    // How often the rule with this id has fired; how many errors and
    // warnings there were (counted also beyond the findings kept).
    virtual std::size_t lintCount(std::string_view /*ruleId*/) const { return 0; }
    virtual std::size_t lintSeriousCount() const { return 0; }

    // Moves stepped panel time on by `spanMs`; false when the clock is not
    // stepped (its time moves on its own).
    virtual bool advanceClock(std::int64_t /*spanMs*/) { return false; }

protected:
    ~PanelAutomation() = default;
};
