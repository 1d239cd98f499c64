// Hexadecimal digits of the firmware files: upper-case only, as the update
// files are written. Lower-case digits mark a damaged or foreign file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace deza {

// '0'-'9' and 'A'-'F' give 0-15; anything else is refused and `out` is left
// as it was.
bool HexDigitValue(char16_t c, uint8_t& out);

// Exactly two digits, high half first. On refusal `out` must not be used.
bool HexPairToByte(std::u16string_view text, uint8_t& out);

// Of two bytes of a file that HexPairToByte refused as a pair: which one is
// at fault (0 the first, 1 the second) and its value, for the readers'
// fault reports.
struct HexPairFault {
  std::size_t index = 0;
  int byte = 0;
};
HexPairFault LocateHexPairFault(int first, int second);

}  // namespace deza
