// Every test starts with a data folder of its own, empty: the update history
// one test leaves (a failed run, say) never changes what the next one sees,
// and no test touches the real user's folder. Linked into every test
// program by deza_add_test; the programs a test starts inherit the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/TestSupport.h"

namespace deza::test {
namespace {

class FreshDataHome : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    m_dir = std::make_unique<TempDir>();
#ifdef _WIN32
    SetEnvironmentVariableW(L"LOCALAPPDATA", m_dir->path().wstring().c_str());
#else
    ::setenv("XDG_DATA_HOME", m_dir->path().c_str(), 1);
#endif
  }
  void OnTestEnd(const ::testing::TestInfo&) override { m_dir.reset(); }

  std::unique_ptr<TempDir> m_dir;
};

// Registered before main runs the tests.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDataHome);
  return true;
}();

}  // namespace
}  // namespace deza::test
