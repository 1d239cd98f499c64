// deza-bench-startup: what the program does at start-up before its window
// appears, as far as the core goes: find ProductData.db beside the
// executable, open and key it, read its version and fill the Program Card
// firmware list and the ESC model list. Reports its times and ends.
#include <cstdio>

#include "bench/StartupBench.h"
#include "link/AppPaths.h"
#include "productdb/ProductDb.h"

int main() {
  using namespace deza;
  const long long atMain = bench::MonotonicNanos();
  ProductDb db;
  if (db.OpenProductDb(ExecutableDir() + kProductDbFileName) != DbOpenResult::Ok) {
    std::fputs("deza-bench-startup: cannot open ProductData.db\n", stderr);
    return 1;
  }
  SDbVersion version;
  db.ReadDbVersion(version);  // the first statement derives the key
  const long long keyed = bench::MonotonicNanos();
  const auto cards = db.FillCardFirmwareList();
  const auto models = db.FillEscModelList();
  const long long ready = bench::MonotonicNanos();
  if (version.m_strDbVersion.empty() || cards.empty() || models.empty()) {
    std::fputs("deza-bench-startup: the database gave no version or empty lists\n", stderr);
    return 1;
  }
  bench::ReportReady({ready, atMain, keyed});
  return 0;
}
