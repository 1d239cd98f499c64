// Version replies of the sample products in the shipped database: what a
// device of each answers to the version query, before and after its sample
// update. Vortexa 60 takes record text, Kestrel X8 the flash-erase blocks,
// Corvid Card the Program Card image.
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

}  // namespace deza::test
