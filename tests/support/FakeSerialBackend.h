// A serial port that exists only in memory, for tests of what sits above the
// port: it opens the device paths it is told to and fails the others with the
// failure it is given, records what was asked of it, and carries no bytes.
// Header-only, so that the fuzz targets can use it without the test library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/SerialBackend.h"

namespace deza::test {

// What a FakeSerialBackend was asked to do; outlives the backend, which the
// channel owns.
struct FakePortLog {
  std::vector<std::string> opened;  // every path Open was asked for, in order
  int closes = 0;
};

class FakeSerialBackend final : public ISerialBackend {
 public:
  // Decides one open, the `turn`th (from 0): nullopt opens the port, a
  // failure is what Open returns.
  using Answer = std::function<std::optional<SOpenFailure>(const std::string& devicePath, std::size_t turn)>;

  FakeSerialBackend(FakePortLog& log, Answer answer) : m_log(log), m_answer(std::move(answer)) {}

  static SOpenFailure NotThere(const std::string& devicePath) {
    SOpenFailure failure;
    failure.kind = EOpenFailure::NotThere;
    failure.devicePath = devicePath;
    return failure;
  }
  static Answer OpensEvery() {
    return [](const std::string&, std::size_t) { return std::optional<SOpenFailure>(); };
  }
  // The other paths are not there.
  static Answer OpensOnly(std::set<std::string> paths) {
    return [paths = std::move(paths)](const std::string& path, std::size_t) -> std::optional<SOpenFailure> {
      if (paths.count(path) != 0) return std::nullopt;
      return NotThere(path);
    };
  }
  // Opens or not as `answers` says, turn by turn; not there once they are used up.
  static Answer OpensInTurn(std::vector<bool> answers) {
    return [answers = std::move(answers)](const std::string& path,
                                          std::size_t turn) -> std::optional<SOpenFailure> {
      if (turn < answers.size() && answers[turn]) return std::nullopt;
      return NotThere(path);
    };
  }
  // Every open fails with `failure`, for whichever path was asked.
  static Answer FailsWith(SOpenFailure failure) {
    return [failure = std::move(failure)](const std::string& path, std::size_t) -> std::optional<SOpenFailure> {
      SOpenFailure f = failure;
      f.devicePath = path;
      return f;
    };
  }

  OpenResult Open(const std::string& devicePath) override {
    const std::size_t turn = m_log.opened.size();
    m_log.opened.push_back(devicePath);
    std::optional<SOpenFailure> failure = m_answer(devicePath, turn);
    m_open = !failure;
    if (failure) return std::move(*failure);
    return {};
  }
  void Close() override {
    m_open = false;
    ++m_log.closes;
  }
  bool IsOpen() const override { return m_open; }
  void Interrupt() override {}
  bool Purge() override { return m_open; }
  bool Read(std::uint8_t*, std::size_t, int) override { return false; }
  bool Write(const std::uint8_t*, std::size_t, int) override { return false; }

 private:
  FakePortLog& m_log;
  Answer m_answer;
  bool m_open = false;
};

}  // namespace deza::test
