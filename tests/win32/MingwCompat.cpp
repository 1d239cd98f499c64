/*
 * Supplies mkdtemp for MinGW. Random lowercase letters and digits replace the template's last six
 * characters, and _mkdir is retried on EEXIST, up to 100 times.
 */
#include "tests/win32/MingwCompat.h"

#include <direct.h>

#include <cerrno>
#include <cstring>
#include <random>

extern "C" char* mkdtemp(char* tmpl) {
  const std::size_t len = std::strlen(tmpl);
  if (len < 6 || std::strcmp(tmpl + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  // sizeof counts the terminating null, so the picked indices run from 0 to 35.
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = len - 6; i < len; ++i) tmpl[i] = kChars[pick(gen)];
    if (::_mkdir(tmpl) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
