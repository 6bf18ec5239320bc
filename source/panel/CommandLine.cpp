// STUB: replaced by the real implementation.
#include "panel/CommandLine.h"
Settings parseCommandLine(std::string_view) { return {}; }
Settings parseCommandLine(int, const char* const*) { return {}; }
