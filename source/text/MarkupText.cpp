#include "text/MarkupText.h"

namespace {
bool xmlCannotHold(char c)
{
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The length of the UTF-8 sequence of a character XML can hold at the start
// of `bytes`, or 0 where the bytes are no such sequence (a file name on a
// system whose names are bytes, a host's message in another encoding).
std::size_t xmlCharacterLength(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto continues = [&](std::size_t i, unsigned char low, unsigned char high) {
        return i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continues(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms, no surrogates.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (!continues(1, low, high) || !continues(2, 0x80, 0xBF)) return 0;
        // U+FFFE and U+FFFF are no XML characters.
        const bool nonCharacter = lead == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE;
        return nonCharacter ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(1, low, high) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4
                                                                                               : 0;
    }
    return 0;
}
} // namespace

std::string markupEscaped(std::string_view text, Markup markup)
{
    std::string out;
    out.reserve(text.size());
    constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
    for (std::size_t at = 0; at < text.size();) {
        if (markup == Markup::Xml) {
            const std::size_t length = xmlCharacterLength(text.substr(at));
            if (length == 0) {
                out += replacementCharacter;
                ++at;
                continue;
            }
            if (length > 1) {
                out += text.substr(at, length);
                at += length;
                continue;
            }
        }
        const char c = text[at++];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += markup == Markup::Html ? "&#39;" : "&apos;";
            break;
        default:
            out += markup == Markup::Xml && xmlCannotHold(c) ? '?' : c;
        }
    }
    return out;
}
