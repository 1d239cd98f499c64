// The verdict of a firmware file reader. The update shows `message` to the
// user in the system's own words; the command line prints `fault`, which says
// exactly where and why a file was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace deza {

inline constexpr std::u16string_view kTextFileFormatError = u"Update Error: Update file format error!";
inline constexpr std::u16string_view kTextFileEmpty = u"The file is empty!";
inline constexpr std::u16string_view kTextReadFileError = u"Read File Error!";
inline constexpr std::u16string_view kTextInvalidUpgradeFile = u"Invalid upgrade file!";
inline constexpr std::u16string_view kTextOpenFirmwareFailed = u"Failed to open the firmware file!";

inline constexpr std::size_t kNoOffset = SIZE_MAX;

struct FirmwareCheck {
  bool ok = true;
  std::string fault;        // short English description, empty when ok
  std::u16string message;   // text for the user's message box, empty when ok
  std::size_t line = 0;     // 1-based line of the fault, 0 when lines do not apply
  // Byte offset of the fault: in the file for faults of the text, in the
  // decoded image for faults of the .xup record chain (the fault text says
  // which); kNoOffset when no single place is at fault.
  std::size_t offset = kNoOffset;
  std::size_t size = 0;     // bytes the update sends: image length, T or N
  std::size_t records = 0;  // records (.xup, .mmc text) or 24-byte blocks
  // The refusal comes from opening or reading the file, not from its content.
  bool unreadable = false;
  // The file holds nothing to send ("The file is empty!").
  bool empty = false;

  static FirmwareCheck Refuse(std::u16string_view message, std::string fault,
                              std::size_t offset = kNoOffset, std::size_t line = 0) {
    FirmwareCheck check;
    check.ok = false;
    check.message = message;
    check.fault = std::move(fault);
    check.offset = offset;
    check.line = line;
    return check;
  }
  static FirmwareCheck Empty(std::string fault) {
    FirmwareCheck check = Refuse(kTextFileEmpty, std::move(fault));
    check.empty = true;
    return check;
  }
  static FirmwareCheck Unreadable(std::u16string_view message, std::string fault,
                                  std::size_t offset = kNoOffset) {
    FirmwareCheck check = Refuse(message, std::move(fault), offset);
    check.unreadable = true;
    return check;
  }
};

}  // namespace deza
