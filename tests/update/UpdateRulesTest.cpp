// The rules and texts the window and `deza` share: model choice, the
// mismatch warning, the firmware file's name, progress, the database's
// place and failure texts, the keep-alive names of the hints.
#include <gtest/gtest.h>

#include <string>

#include "link/KeepAlive.h"
#include "link/Text.h"
#include "productdb/ProductDbFile.h"
#include "update/UpdateRules.h"

namespace deza {
namespace {

// Builds an SIdentity with only the hardware and firmware models set and every other field left at
// its default, so each case below varies just these two inputs.
SIdentity Identity(std::u16string hw, std::u16string sw) {
  SIdentity id;
  id.m_strHwModel = std::move(hw);
  id.m_strSwModel = std::move(sw);
  return id;
}

// Per the table, the list model is the firmware model when there is one and otherwise the hardware
// model. A mismatch is expected only when both models are non-empty and differ. For example,
// VX60/KX8 lists KX8 and warns, while an empty hardware model with KX8 lists KX8 without a
// warning.
TEST(UpdateRulesTest, ModelOfTheListAndTheMismatchWarning) {
  struct Case {
    std::u16string hw, sw;
    std::u16string listModel;
    bool differ;
  };
  const Case cases[] = {
      {u"VX60", u"KX8", u"KX8", true},  // the firmware's model wins
      {u"VX60", u"VX60", u"VX60", false},
      {u"VX60", u"", u"VX60", false},  // no firmware model: the hardware's
      {u"", u"KX8", u"KX8", false},
      {u"", u"", u"", false},
  };
  for (const Case& c : cases) {
    const SIdentity id = Identity(c.hw, c.sw);
    // Labels any failure with the case's two models, converted to UTF-8 so gtest can print them.
    SCOPED_TRACE(ToUtf8(c.hw) + " / " + ToUtf8(c.sw));
    EXPECT_EQ(FirmwareListModel(id), c.listModel);
    EXPECT_EQ(ModelsDiffer(id), c.differ);
  }
  // The warning is compared word for word, so any change to the constant fails here.
  EXPECT_EQ(std::u16string(kModelMismatchWarning),
            u"The selected firmware does not match the current device model, are you sure you want to "
            u"update this firmware?");
}

TEST(UpdateRulesTest, FirmwareFileOfEachDevice) {
  // A Program Card's firmware is a .xup file and an ESC's is a .mmc file.
  EXPECT_EQ(FirmwareExtension(ModeProgramCard), u".xup");
  EXPECT_EQ(FirmwareExtension(ModeEsc), u".mmc");
  EXPECT_EQ(std::u16string(kTextNoFirmwareFile), u"The firmware file does not exist!");
}

// Windows finds a file whatever the case of its name; Linux only as written.
TEST(UpdateRulesTest, ExtensionComparedAsTheFileSystemComparesNames) {
  struct Case {
    std::u16string name, ext;
    // onLinux is the expected case-sensitive result and onWindows the case-insensitive one; a
    // case-only difference in the name separates the two columns.
    bool onLinux, onWindows;
  };
  // A match needs the extension at the very end of the name, after a non-empty stem. "x.mmc.bak"
  // and "VX60_V22.mmcx" fail because something follows it. "VX60_mmc" fails because the dot
  // belongs to the extension. ".mmc" alone fails because the whole name would be the extension.
  const Case cases[] = {
      {u"VX60_V22.mmc", u".mmc", true, true},
      {u"VX60_V22.MMC", u".mmc", false, true},
      {u"VX60_V22.Mmc", u".mmc", false, true},
      {u"KX8_V11.xup", u".xup", true, true},
      {u"KX8_V11.XUP", u".xup", false, true},
      {u"KX8_V11.xup", u".mmc", false, false},
      {u"VX60_V22.MMC", u".xup", false, false},
      {u"x.mmc.bak", u".mmc", false, false},
      {u"VX60_V22.mmcx", u".mmc", false, false},
      {u"VX60_V22.mm", u".mmc", false, false},
      {u"VX60_V22", u".mmc", false, false},
      {u"VX60_mmc", u".mmc", false, false},
      {u".mmc", u".mmc", false, false},  // a hidden file's name, no extension
      {u"..", u".", false, false},
      {u"", u".mmc", false, false},
  };
#ifdef _WIN32
  // Decides which column the platform-default call on the last check must agree with.
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name) + " " + ToUtf8(c.ext));
    EXPECT_EQ(HasFileExtension(c.name, c.ext, FileNameCase::Sensitive), c.onLinux);
    EXPECT_EQ(HasFileExtension(c.name, c.ext, FileNameCase::Insensitive), c.onWindows);
    // Without an explicit FileNameCase, the platform's own rule applies.
    EXPECT_EQ(HasFileExtension(c.name, c.ext), kWindows ? c.onWindows : c.onLinux);
  }
}

TEST(UpdateRulesTest, ProgressTexts) {
  struct Case {
    DeviceMode mode;
    std::uint32_t percent;
    std::u16string label, text;
  };
  const Case cases[] = {
      {ModeEsc, 0, u"ESC Firmware Save", u"ESC Firmware Save \u2026. 0%"},
      {ModeEsc, 100, u"ESC Firmware Save", u"ESC Firmware Save \u2026. 100%"},
      {ModeProgramCard, 42, u"Program Card Firmware Save", u"Program Card Firmware Save \u2026. 42%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(SaveLabel(c.mode), c.label);
    EXPECT_EQ(ProgressText(c.mode, c.percent), c.text);
  }
}

TEST(UpdateRulesTest, DatabaseBesideTheProgramAndItsFailureTexts) {
  // The file name is appended to the folder as given, with no separator added, so the folder must
  // end in its own separator; both the slash and the backslash forms are kept unchanged.
  EXPECT_EQ(ProductDbPath(u"/opt/deza/"), u"/opt/deza/ProductData.db");
  EXPECT_EQ(ProductDbPath(u"C:\\Deza\\"), u"C:\\Deza\\ProductData.db");
  EXPECT_EQ(DbOpenFailureText(DbOpenResult::Missing), u"The database is lost, please reinstall the program!");
  EXPECT_EQ(DbOpenFailureText(DbOpenResult::OpenFailed), u"Failed to open the database!");
  // Ok has no failure text, only an empty string.
  EXPECT_TRUE(DbOpenFailureText(DbOpenResult::Ok).empty());
}

TEST(UpdateRulesTest, KeepAliveOfEachDeviceAsTheHintsNameIt) {
  struct Case {
    DeviceMode mode;
    bool fixMode;
    std::uint8_t byte;
    std::string name;
  };
  // An ESC's keep-alive depends on Fix Mode (0xD5 off, 0xD6 on), while a Program Card's is 0xD4
  // either way. The hint name is the byte as two lowercase hex digits.
  const Case cases[] = {
      {ModeProgramCard, false, 0xD4, "d4"},
      {ModeProgramCard, true, 0xD4, "d4"},  // Fix Mode is an ESC's
      {ModeEsc, false, 0xD5, "d5"},
      {ModeEsc, true, 0xD6, "d6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeepAliveCommand(c.mode, c.fixMode), c.byte);
    EXPECT_EQ(CommandByteName(KeepAliveCommand(c.mode, c.fixMode)), c.name);
  }
  // Single-digit values are zero padded, so 0x0A gives "0a" and not "a".
  EXPECT_EQ(CommandByteName(0x0A), "0a");
}

}  // namespace
}  // namespace deza
