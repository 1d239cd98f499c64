/*
 * Gives the tests their folders, from the environment or beside the test program; scratch folders
 * that are removed with their contents on destruction; whole-file binary writes and reads; the
 * output of shell commands outside Windows; and a polling wait.
 */
#include "tests/support/TestSupport.h"

#include "link/AppPaths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace deza::test {

// An unset or empty variable throws, so a test run outside ctest stops with a message instead of
// using an empty path.
static std::filesystem::path FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') throw std::runtime_error(std::string(name) + " is not set (run the tests through ctest)");
  return v;
}

// Test programs are built beside ProductData.db, so running one by hand works too.
std::filesystem::path DataDir() {
  // A non-empty DEZA_TEST_DATA wins; otherwise the folder of the running program is used.
  const char* v = std::getenv("DEZA_TEST_DATA");
  if (v != nullptr && *v != '\0') return v;
  return std::filesystem::path(ExecutableDir());
}
std::filesystem::path SourceDir() { return FromEnv("DEZA_SOURCE_DIR"); }

TempDir::TempDir() {
  // create_directory is false for a folder that exists: a name another run
  // took is never shared.
  std::random_device random;
  // Up to 100 random names are tried before giving up; each name joins two random numbers.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           ("deza-test-" + std::to_string(random()) + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream is checked after the write, so a file that could not be opened also throws here.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives no characters, so the result is an empty string.
  text << in.rdbuf();
  return text.str();
}

#ifndef _WIN32
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  // Reads 4096-byte chunks until fread returns 0, at end or on error; a failed popen returns an
  // empty string, and pclose's exit status is not looked at.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}
#endif

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The predicate is tested before the clock, so it runs at least once and a condition already
  // true returns at once, even with a zero limit.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace deza::test
