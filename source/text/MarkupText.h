// Text for the HTML pages and XML documents the program writes by hand (the
// scenario reports, the JUnit report).
#pragma once

#include <string>
#include <string_view>

enum class Markup {
    Html, // an apostrophe as "&#39;", which every HTML reader knows
    Xml,  // an apostrophe as "&apos;"; controls XML cannot hold (all but tab and
          // line ends) replaced by '?', and bytes that are no UTF-8 character
          // XML can hold by U+FFFD
};

// `text` for element content or an attribute value: the five markup
// characters escaped.
std::string markupEscaped(std::string_view text, Markup markup);
