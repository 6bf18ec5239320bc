// A -headless run without a window toolkit: the panel over the Asio event
// loop, with the artwork painted when the program was built.
#pragma once

struct Settings;

// Runs the simulator until the destroy sequence (an end signal, the control
// channel's quit, a scenario's end, ...) and returns the exit status.
int runHeadless(const Settings& settings);
