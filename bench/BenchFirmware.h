// The three firmware images of the transfer benchmarks, about 64 KiB each,
// with the byte exchange each update makes on the wire: what the PC writes
// and how many bytes the device side sends back for it (echo and reply).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "link/DezaTypes.h"
#include "sim/DeviceSimulator.h"

namespace deza::bench {

enum class UpdateKind { EscRecords, EscBlocks, ProgramCard };

struct Exchange {
  Bytes write;
  std::size_t replyBytes = 0;  // echo included
};

struct UpdateCase {
  UpdateKind kind = UpdateKind::EscRecords;
  std::string name;        // for the report
  std::string item;        // the firmware list entry
  std::string extension;   // ".mmc" or ".xup"
  std::string content;     // the file
  std::size_t fileBytes = 0;
  std::size_t records = 0;
  std::vector<Exchange> wire;  // handshakes, then one per record
  sim::SimConfig sim;
  DeviceMode mode = ModeEsc;
};

UpdateCase MakeUpdateCase(UpdateKind kind);

// Bytes the device side sends during the whole update.
std::size_t DeviceBytes(const UpdateCase& c);
// The time those bytes take at 1920 bytes per second: the wire limit.
double WireLimitSeconds(const UpdateCase& c);

const char* KindName(UpdateKind kind);

}  // namespace deza::bench
