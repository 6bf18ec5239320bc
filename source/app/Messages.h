// How much the program says. The progress lines ("Listening...", "Starting
// Monkey Test", ...) are printed on standard output wherever they happen;
// errors, and every reason the program ends for, go to standard error.
// -quiet silences the first kind only, -verbose adds the protocol trace on
// standard error (see Simulator).
#pragma once

#include "app/CommandLine.h"

// Every message is seen when it happens, also through a pipe, and nothing is
// lost when the process ends at once: standard output is line-buffered,
// standard error unbuffered. The first thing both programs do.
void unbufferMessages();

// With -quiet, standard output goes nowhere from now on. Only the stdio
// stream is replaced, not descriptor 1, so a host program started later
// still prints where the user sees it.
void applyMessageLevel(const Settings& settings);
