// The product database opened from a mutated file, followed by every query
// the window, the monitor and the command line make. An encrypted input is
// keyed as the program keys it; SQLCipher checks every page, so its mutations
// meet the damaged-file path. An input that is a plain SQLite file (it starts
// with SQLite's header) is opened unkeyed, so mutated schemas, types and rows
// reach every query and the code that reads their results.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "link/Text.h"
#include "productdb/ProductDb.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const std::filesystem::path& ScratchPath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("deza-fuzz-" + std::to_string(::getpid()) + ".db");
  return path;
}

// Registered once the path exists, so it runs before the path is destroyed.
void RemoveScratchAtExit() {
  static const bool registered = [] {
    ScratchPath();
    return std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(ScratchPath(), ignored);
    }) == 0;
  }();
  (void)registered;
}

void WriteScratch(const std::uint8_t* data, std::size_t size) {
  RemoveScratchAtExit();
  std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  // A journal left by an earlier input would be rolled back into this one.
  std::error_code ignored;
  std::filesystem::remove(ScratchPath().string() + "-journal", ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteScratch(data, size);
  deza::ProductDb db;
  static constexpr char kPlainHeader[] = "SQLite format 3";  // with its terminator: 16 bytes
  const bool plain = size >= sizeof kPlainHeader && std::memcmp(data, kPlainHeader, sizeof kPlainHeader) == 0;
  const auto path = deza::FromUtf8(ScratchPath().string());
  FUZZ_CHECK((plain ? db.OpenProductDb(path, {}) : db.OpenProductDb(path)) == deza::DbOpenResult::Ok);
  deza::SDbVersion version;
  db.ReadDbVersion(version);
  db.FillCardFirmwareList();
  for (const auto& model : db.FillEscModelList()) db.FillEscFirmwareList(model);
  for (const auto& row : db.ListModels()) db.ListFirmware(row.model);
  db.ListFirmware(u"");
  // Version bytes from the end of the input, and the sample products'.
  std::uint8_t ver[8] = {3, 6, 2, 1, 1, 6, 1, 0};
  for (std::size_t i = 0; i < 8 && i < size; ++i) ver[i] = data[size - 1 - i];
  for (const std::uint8_t* v : {ver, ver + 2, ver + 4}) {
    deza::SIdentity id;
    db.QueryHwModel(v, id);
    db.QuerySwFirmware(v, id);
    db.QueryUpdateType(id);
  }
  db.CloseProductDb();
  return 0;
}
