// What the update protocols send after their handshakes: records handed out
// one at a time by the reader of the protocol's file. The send, retry, echo,
// acknowledgement and progress of a record are the same for every protocol;
// only where the records come from differs.
#pragma once

#include <cstdint>
#include <span>

namespace deza {

// Why a source stopped handing out records.
enum class SourceFault {
  None,         // every record was handed out
  Unreadable,   // the file could not be read on
  Malformed,    // a record was found bad at its turn
  SizeChanged,  // the file no longer holds the bytes measured before the transfer
};

class IRecordSource {
 public:
  virtual ~IRecordSource() = default;

  // The bytes the whole transfer sends, as measured before the device was
  // touched; never 0.
  virtual std::uint32_t Total() const = 0;
  // The next record as it goes on the wire; every byte of it counts towards
  // the progress once it is acknowledged. The view stays valid until the
  // next call. Empty at the end of the records or on a fault.
  virtual std::span<const std::uint8_t> Next() = 0;
  // After Next() came back empty: whether the records ended or a fault
  // stopped them.
  virtual SourceFault Fault() const = 0;
};

}  // namespace deza
