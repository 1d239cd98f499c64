// Conversions at the edges: the core keeps texts in UTF-16, the platform and
// the terminal speak UTF-8.
#pragma once

#include <string>

namespace deza {

std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);

}  // namespace deza
