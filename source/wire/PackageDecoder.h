// Turns the packages of the panel protocol into one line of readable text:
// the type and sub-type by their enumerator names, LEDs and keys by name,
// flash addresses, lengths and CRCs. The panel's trace and the host-side
// tools share it, so both sides of a link describe a package alike; the
// texts match the Info column of the Wireshark dissector in tools/wireshark.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "SystemTypes.h"

enum class WireDirection { HostToPanel, PanelToHost };

// "host→panel" or "panel→host".
std::string_view directionName(WireDirection direction);

// The bytes as upper-case hex pairs separated by spaces: "E7 04 00 05".
std::string hexBytes(std::span<const u_int8> bytes);

// What a package says, for example "LEDPackageType WarningLEDID LEDOn" or
// "KeyboardPackageType Up+OK". `package` holds the package from its start
// byte on; its length byte decides how much of it is decoded. Damage is
// told in brackets: "[malformed: length 2]", "[short]" (the length byte is
// too small for the layout), "[truncated]" (fewer bytes at hand than the
// length byte says), "[3 bytes beyond the layout]". The direction matters
// only for packages the panel refuses: from the host, a type or display
// sub-type it does not accept gets "[ends the panel's program]".
std::string decodePackage(std::span<const u_int8> package, WireDirection direction);

// Direction, bytes and meaning of one package:
// "host→panel E7 06 00 03 09 01 | LEDPackageType WarningLEDID LEDOn".
std::string describePackage(std::span<const u_int8> package, WireDirection direction);

// A package type in a sentence, by its name where it has one: "an LED
// package (type 3)", "a JumpToBoot package (type 8)", "a package of type 192".
std::string packageKind(int type);
