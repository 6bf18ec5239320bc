// What the test that drove a control session said of itself: a test runner
// (the pytest plugin) writes it to a file and names the file with the
// control command test-result, so that the session's report carries the
// test's own outcome, error and traceback, not only the commands it sent.
//
// The file is UTF-8 text: "name: value" lines, an empty line, then the
// details (the traceback) to the end:
//
//   outcome: failed
//   test: tests/test_menu.py::test_down
//   message: AssertionError: the menu did not move
//   actual: /tmp/run/actual.png
//   panel: /tmp/run/panel.png
//   expected-lcd: /tmp/run/expected.txt   (80 lines of 128 digits 0 to 3, as
//                                          the command lcd gives them)
//
//   Traceback (most recent call last): ...
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct TestVerdict {
    std::string name;    // the test's id
    std::string outcome; // passed, failed, error or skipped
    std::string message; // the error, in one line
    std::string details; // the traceback
    // The pictures its failure left: what was expected, what was seen, the
    // difference, and the whole panel; empty when there is none.
    std::filesystem::path expected, actual, difference, panel;
    // What the test expected the LCD to hold, when it said so: the session
    // compares it with the LCD as a step of its own.
    std::filesystem::path expectedLcd;

    bool failed() const { return outcome == "failed" || outcome == "error"; }
};

// Reads the text above; nothing, with the reason in `error`, when a line is
// not "name: value" with a known name, or the outcome is missing or unknown.
std::optional<TestVerdict> parseTestVerdict(const std::string& text, std::string& error);
