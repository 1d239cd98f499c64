/*
 * Model choice, firmware-extension matching and progress texts shared by the front ends, each a
 * function of its arguments alone.
 */
#include "update/UpdateRules.h"

namespace deza {

const std::u16string& FirmwareListModel(const SIdentity& id) {
  // The firmware's model is used when non-empty; otherwise the hardware's, which may be empty too.
  return !id.m_strSwModel.empty() ? id.m_strSwModel : id.m_strHwModel;
}

bool ModelsDiffer(const SIdentity& id) {
  // Both names must be present; a device naming only one never triggers the warning.
  return !id.m_strHwModel.empty() && !id.m_strSwModel.empty() && id.m_strHwModel != id.m_strSwModel;
}

std::u16string_view FirmwareExtension(DeviceMode mode) {
  return mode == ModeProgramCard ? u".xup" : u".mmc";
}

namespace {

// Only ASCII A to Z fold; every other character compares exactly even when insensitive.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameText(std::u16string_view a, std::u16string_view b, FileNameCase nameCase) {
  if (a.size() != b.size()) return false;
  if (nameCase == FileNameCase::Sensitive) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

bool HasFileExtension(std::u16string_view fileName, std::u16string_view ext, FileNameCase nameCase) {
  // Without this, ".." would find its last dot at 1 and have the extension ".".
  if (fileName == u"." || fileName == u"..") return false;
  const std::size_t dot = fileName.rfind(u'.');
  // A dot at 0, as in ".mmc", only begins the name and makes no extension.
  if (dot == std::u16string_view::npos || dot == 0) return false;
  // "VX60_V22.MMC" against ".mmc" matches only under FileNameCase::Insensitive.
  return SameText(fileName.substr(dot), ext, nameCase);
}

std::u16string_view SaveLabel(DeviceMode mode) {
  return mode == ModeProgramCard ? u"Program Card Firmware Save" : u"ESC Firmware Save";
}

std::u16string ProgressText(DeviceMode mode, std::uint32_t percent) {
  std::u16string text(SaveLabel(mode));
  text += u" \u2026. ";
  // std::to_string yields ASCII digits, widened one at a time into the UTF-16 text.
  for (char c : std::to_string(percent)) text += static_cast<char16_t>(c);
  return text + u"%";
}

}  // namespace deza
