// Text as a JSON string literal, for the few JSON documents the program
// writes by hand (the ready file, the lint report, the live view's status).
#pragma once

#include <string>
#include <string_view>

// `text` quoted, with quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view text);
