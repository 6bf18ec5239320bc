// Starting the host program once the link is up.
#pragma once

#include <string>

struct Settings;

// Prints "starting simulator", then starts the host program: the one given
// with -host, which gets `linkDescription` as its only argument so that it
// knows where to connect, or else "mox.exe" without arguments. The program
// is looked up in the working directory and then in the search path, and
// runs on its own: not waited for, not watched, no zombie left behind.
// Nothing happens when it is not there.
void startHostProgram(const Settings& settings, const std::string& linkDescription);
