// Observer of every byte that crosses the link, for the command line's
// --trace. The channel calls it from whichever thread moves the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deza {

enum class WireDirection { Tx, Rx, Purge };

class IWireTrace {
 public:
  virtual ~IWireTrace() = default;
  // For Rx, `echo` tells that the bytes were read back as the echo of our own.
  virtual void OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) = 0;
};

}  // namespace deza
