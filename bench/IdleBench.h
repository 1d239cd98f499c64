// Figure 4: CPU time of the connection monitor in ESC mode while nothing
// happens: no bridge (an enumeration every pass), a bridge whose device never
// answers (umockdev), and an identified device (a keep-alive every pass).
#pragma once

#include <ostream>
#include <string>

namespace deza::bench {

struct IdleOptions {
  std::string scenario;
  int seconds = 20;
  int runs = 3;
};

bool RunIdleBench(const IdleOptions& options, std::ostream& out);

}  // namespace deza::bench
