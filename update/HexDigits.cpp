/*
 * Turns the firmware files' upper-case hexadecimal text into values: one digit, a two-digit pair,
 * and which byte to blame when a pair fails.
 */
#include "update/HexDigits.h"

namespace deza {

bool HexDigitValue(char16_t c, uint8_t& out) {
  if (c >= u'0' && c <= u'9') {
    out = static_cast<uint8_t>(c - u'0');
    return true;
  }
  if (c >= u'A' && c <= u'F') {
    out = static_cast<uint8_t>(c - u'A' + 10);
    return true;
  }
  return false;
}

bool HexPairToByte(std::u16string_view text, uint8_t& out) {
  if (text.size() != 2) return false;
  uint8_t high = 0;
  uint8_t low = 0;
  if (!HexDigitValue(text[0], high) || !HexDigitValue(text[1], low)) return false;
  out = static_cast<uint8_t>(high * 16 + low);
  return true;
}

HexPairFault LocateHexPairFault(int first, int second) {
  uint8_t unused = 0;
  // A first byte that is negative, beyond ASCII or not a digit is at fault; otherwise the second
  // is blamed without being tested.
  if (first < 0 || first > 0x7F || !HexDigitValue(static_cast<char16_t>(first), unused)) return {0, first};
  return {1, second};
}

}  // namespace deza
