// The outcome of a run of scenarios as JUnit XML, the format CI servers read:
//
//   <testsuites tests= failures= errors= time=>
//     <testsuite name= tests= failures= errors= time=>
//       <testcase name= classname= time=>
//         <failure type="failed|timed out" message=>step, line, expected, seen</failure>
//         <error type="unusable" message=>...</error>
//         <system-out>[[ATTACHMENT|picture]]</system-out>
//
// A failed or timed-out scenario is a failure; one that could not be read
// (or whose reference picture cannot be used) is an error.
#pragma once

#include <string>
#include <vector>

#include "automation/ScenarioRunner.h"

std::string junitXml(const std::string& suiteName, const std::vector<ScenarioOutcome>& outcomes);

// Text for an XML attribute or element: the five markup characters escaped,
// controls other than tab and line ends replaced by '?', and each byte that
// is not part of a UTF-8 character XML can hold replaced by U+FFFD (the
// document says it is UTF-8; one stray byte would make it unreadable).
std::string xmlEscaped(const std::string& text);
