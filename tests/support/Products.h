// Version replies of the sample products in the shipped database: what a
// device of each answers to the version query, before and after its sample
// update. Vortexa 60 takes record text, Kestrel X8 the flash-erase blocks,
// Corvid Card the Program Card image. The mismatch is a Kestrel X8 whose
// firmware is a Talon 45's: a known firmware on another model's hardware.
#pragma once

#include <array>
#include <cstdint>

namespace deza::test {

using Version = std::array<std::uint8_t, 8>;

inline constexpr Version kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};     // Vortexa 60 V2.1
inline constexpr Version kVortexaNew = {3, 6, 2, 2, 1, 6, 1, 0};  // Vortexa 60 V2.2
inline constexpr Version kKestrel = {2, 8, 1, 0, 1, 8, 2, 0};     // Kestrel X8 V1.0
inline constexpr Version kKestrelNew = {2, 8, 1, 1, 1, 8, 2, 0};  // Kestrel X8 V1.1
inline constexpr Version kCorvid = {5, 1, 9, 1, 1, 5, 0, 0};      // Corvid Card V1.5
inline constexpr Version kCorvidNew = {5, 1, 9, 1, 1, 6, 0, 0};   // Corvid Card V1.6
inline constexpr Version kMismatch = {4, 5, 2, 9, 1, 8, 7, 0};    // Talon 45 V2.9 firmware, Kestrel X8 hardware

}  // namespace deza::test
