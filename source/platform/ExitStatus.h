// Every status the program ends with, in one list: scripts and CI tell the
// endings apart by them, so a value never changes once given.
#pragma once

// A run that ended as asked: every scenario passed.
constexpr int SuccessExitStatus = 0;
// A fatal error or a failed save; a scenario or control session that failed.
constexpr int FailureExitStatus = 1;
// A command line, scenario or suite the program cannot run with.
constexpr int UsageExitStatus = 2;
// -lint strict: the protocol checker found an error.
constexpr int CheckerStrictExitStatus = 3;
// A scenario's timeout ran out, or a step waited longer than it may.
constexpr int TimedOutExitStatus = 42;
