// Integer types in which every wire field of the panel protocol is told.
#pragma once

#include <cstdint>

using u_int8 = std::uint8_t;
using int8 = std::int8_t;
using u_int16 = std::uint16_t;
using u_int32 = std::uint32_t;
using u_int = std::uint32_t;
using unichar = u_int16;
