// Small helpers shared by the tests: where the built data lives, scratch
// folders that clean up after themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace deza::test {

// The folder with ProductData.db and Firmware/ beside the built programs.
std::filesystem::path DataDir();
std::filesystem::path SourceDir();

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

#ifndef _WIN32
// Standard output of a shell command (the system's own tools check what we
// wrote: sha256sum, python3's zipfile).
std::string CommandOutput(const std::string& command);
#endif

// Polls `pred` every 10 ms until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace deza::test
