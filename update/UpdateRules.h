// The rules and texts of an update that the window and `deza` both apply:
// which device model a firmware is chosen for, when the ESC's two model
// names call for a warning, which file an update takes and what it says
// when the file is missing, and how its progress reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/DezaTypes.h"
#include "productdb/ProductDb.h"

namespace deza {

// ---- The device's model -----------------------------------------------------

// The model a device's firmware list belongs to: the firmware's model wins
// over the hardware's; empty when the device named neither.
const std::u16string& FirmwareListModel(const SIdentity& id);

// An ESC whose firmware was built for another model than its hardware: its
// update asks first (kModelMismatchWarning, Yes/No).
bool ModelsDiffer(const SIdentity& id);
inline constexpr char16_t kModelMismatchWarning[] =
    u"The selected firmware does not match the current device model, are you sure you want to "
    u"update this firmware?";

// ---- The firmware file ------------------------------------------------------

inline constexpr char16_t kTextNoFirmwareFile[] = u"The firmware file does not exist!";

// The extension an update appends to the chosen name: ".xup" for the
// Program Card, ".mmc" for an ESC.
std::u16string_view FirmwareExtension(DeviceMode mode);

// How the file system compares names. Windows finds VX60_V22.MMC when asked
// for VX60_V22.mmc; Linux does not, so there the extension must match as
// the update will ask for it.
enum class FileNameCase { Sensitive, Insensitive };
#ifdef _WIN32
inline constexpr FileNameCase kHostFileNameCase = FileNameCase::Insensitive;
#else
inline constexpr FileNameCase kHostFileNameCase = FileNameCase::Sensitive;
#endif

// Whether a file name (no folder) ends in `ext` (".mmc") as its extension,
// the way std::filesystem tells one: after the last dot, and a name that
// only begins with a dot has none.
bool HasFileExtension(std::u16string_view fileName, std::u16string_view ext,
                      FileNameCase nameCase = kHostFileNameCase);

// ---- Progress ---------------------------------------------------------------

// What a transfer is called: "ESC Firmware Save", "Program Card Firmware Save".
std::u16string_view SaveLabel(DeviceMode mode);
// The status line of a percentage: "ESC Firmware Save \u2026. 42%".
std::u16string ProgressText(DeviceMode mode, std::uint32_t percent);

}  // namespace deza
