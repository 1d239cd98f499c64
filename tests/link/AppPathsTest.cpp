// Where the program finds its product database and firmware folder: the
// path helpers on their own, and the running executable's own folder and
// name, also when it is started through a link or from a folder whose name
// is not ASCII.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "link/AppPaths.h"
#include "link/Text.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  std::u16string path;
  std::u16string dir;
  std::u16string baseName;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathPartsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPartsTest, SplitsFolderAndName) {
  EXPECT_EQ(DirOfPath(GetParam().path), GetParam().dir);
  EXPECT_EQ(BaseNameWithoutExtension(GetParam().path), GetParam().baseName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathPartsTest,
    ::testing::Values(
        PathCase{"Installed", u"/opt/velbrook/bin/deza", u"/opt/velbrook/bin/", u"deza"},
        PathCase{"WithExtension", u"/opt/velbrook/deza.exe", u"/opt/velbrook/", u"deza"},
        PathCase{"OnlyTheLastExtension", u"/x/deza.tar.gz", u"/x/", u"deza.tar"},
        PathCase{"DotInTheFolderOnly", u"/x/v1.2/deza", u"/x/v1.2/", u"deza"},
        PathCase{"HiddenFileKeepsItsName", u"/x/.deza", u"/x/", u".deza"},
        PathCase{"TrailingDot", u"/x/deza.", u"/x/", u"deza"},
        PathCase{"AtTheRoot", u"/deza", u"/", u"deza"},
        PathCase{"NoFolder", u"deza.bin", u"", u"deza"},
        PathCase{"FolderOnly", u"/x/y/", u"/x/y/", u""},
        PathCase{"Empty", u"", u"", u""},
        PathCase{"NotAscii", u"/home/J\u00FCrgen/\u20AC/deza", u"/home/J\u00FCrgen/\u20AC/", u"deza"}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder this test program was built into, as the build names it.
fs::path BuiltDir() { return fs::canonical(DEZA_TEST_BINARY_DIR); }

TEST(AppPaths, NameTheRunningProgramAndItsFolder) {
  EXPECT_EQ(ExecutableName(), u"app_paths_test");
  EXPECT_EQ(ExecutableDir(), FromUtf8(BuiltDir().string() + "/"));
  EXPECT_EQ(ExecutablePath(), FromUtf8((BuiltDir() / "app_paths_test").string()));
}

// Started again as a child, the program writes what it sees into the file
// named in this variable and ends before any test runs.
constexpr const char* kReportEnv = "DEZA_APP_PATHS_REPORT";

const bool kRunAsChild = [] {
  const char* report = std::getenv(kReportEnv);
  if (report == nullptr) return false;
  std::ofstream(report) << ToUtf8(ExecutableDir()) << '\n' << ToUtf8(ExecutableName()) << '\n';
  std::exit(0);
}();

struct Seen {
  std::string dir;
  std::string name;
};

Seen RunAndReport(const fs::path& program, const fs::path& report) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kReportEnv, report.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ran " << program;
  Seen seen;
  std::ifstream in(report);
  std::getline(in, seen.dir);
  std::getline(in, seen.name);
  return seen;
}

// /usr/bin/deza linked to the installed program still finds the files
// beside the program itself.
TEST(AppPaths, StartedThroughALinkNameTheLinkedProgram) {
  test::TempDir tmp;
  const fs::path link = tmp / "other-name";
  fs::create_symlink(BuiltDir() / "app_paths_test", link);
  const Seen seen = RunAndReport(link, tmp / "report");
  EXPECT_EQ(seen.dir, BuiltDir().string() + "/");
  EXPECT_EQ(seen.name, "app_paths_test");
}

TEST(AppPaths, FolderWhoseNameIsNotAscii) {
  test::TempDir tmp;
  const fs::path dir = tmp / "J\xC3\xBCrgen \xE2\x82\xAC";
  fs::create_directory(dir);
  fs::copy_file(BuiltDir() / "app_paths_test", dir / "deza.bin");
  const Seen seen = RunAndReport(dir / "deza.bin", tmp / "report");
  EXPECT_EQ(FromUtf8(seen.dir), FromUtf8(tmp.path().string()) + u"/J\u00FCrgen \u20AC/");
  EXPECT_EQ(seen.name, "deza");
}

}  // namespace
}  // namespace deza
