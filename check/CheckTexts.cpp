/*
 * Builds the wording of the findings shared by both platforms: each function fills an SFinding's
 * id, seen text, fix and bridge label, and leaves the command empty. The seen texts name the
 * device with DeviceName and the keep-alive with KeepAliveText, both taken from the same
 * KeepAliveFor entry the connection check sends, so the text matches the bytes actually tried.
 * IsOurProgramName lets the check tell a port held by another copy of this program from one held
 * by anything else.
 */
#include "check/CheckTexts.h"

#include "link/KeepAlive.h"

namespace deza {

namespace {

// Joins the names of the expected reply bytes with single spaces, putting a separator only before
// the second and later names; an empty reply gives an empty string.
std::string ReplyText(const SKeepAlive& keepAlive) {
  std::string text;
  for (std::uint8_t byte : keepAlive.reply) text += (text.empty() ? "" : " ") + CommandByteName(byte);
  return text;
}

std::string KeepAliveText(DeviceMode mode, bool fixMode) {
  const SKeepAlive keepAlive = KeepAliveFor(mode, fixMode);
  // The Fix Mode note is added only for an ESC; a Program Card's text is just its command byte's
  // name, whatever fixMode says.
  return CommandByteName(keepAlive.cmd) + (mode == ModeEsc && fixMode ? " (Fix Mode)" : "");
}

// Where the device does not answer, what is most likely: for an ESC its
// battery, then the mode; for the card its cable.
std::string SilentFix(DeviceMode mode, bool fixMode) {
  // The card's advice comes first because fixMode plays no part for it; the ESC advice then splits
  // on whether Fix Mode was chosen.
  if (mode == ModeProgramCard) {
    return "Check that the Program Card is plugged into the bridge's cable and that its screen is lit. "
           "If an ESC is behind the bridge rather than a Program Card, choose Device > ESC "
           "(deza: --device esc).";
  }
  if (fixMode) {
    return "Connect the ESC's battery: the ESC answers only while it is powered. In Fix Mode only an ESC "
           "stopped in the middle of an update answers; an ESC with working firmware answers the normal "
           "keep-alive: turn Device > Fix Mode off (deza: without --fix-mode).";
  }
  return "Connect the ESC's battery and switch the ESC on: the ESC answers only while it is powered. "
         "Check that Device > ESC is the right choice (a Program Card alone needs Device > Program Card). "
         "An ESC stopped in the middle of an update answers only in Fix Mode: choose Device > Fix Mode "
         "(deza: --fix-mode).";
}

}  // namespace

// Every mode other than ModeProgramCard, ModeNone included, is worded as the ESC.
std::string DeviceName(DeviceMode mode) { return mode == ModeProgramCard ? "the Program Card" : "the ESC"; }

bool IsOurProgramName(const std::string& name) {
  // The prefix is 15 characters long, so it matches the process name as Linux cuts it as well as
  // any longer form reported elsewhere.
  return name == "deza" || name == "deza.exe" || name.starts_with("VelbrookVevaroO");
}

SFinding NoBridgeFinding() {
  return {"no-bridge",
          "No USB bridge with the identifiers 10c4:ea60 or 10c8:ea61 is on the USB bus.",
          "Plug the bridge in. If it is plugged in, the cable may be a charge-only cable, which has no data "
          "wires: use another USB cable that is known to carry data, and plug it into a USB port on the PC "
          "itself rather than into a hub without its own power supply.",
          "",
          ""};
}

SFinding NoDeviceChosenFinding(const std::string& devicePath, const std::string& bridge) {
  return {"no-device-chosen",
          devicePath + " opens, but no device is chosen, so nothing was sent to it.",
          "Choose the device behind the bridge: Device > ESC or Device > Program Card (deza doctor --device esc "
          "or --device card).",
          "",
          bridge};
}

SFinding AnsweredFinding(DeviceMode mode, bool fixMode, const std::string& devicePath, const std::string& bridge) {
  std::string seen = DeviceName(mode) + " answers the keep-alive " + KeepAliveText(mode, fixMode) + " on " +
                     devicePath + ".";
  // DeviceName starts with a lower-case 'the'; capitalising the first character makes it a
  // sentence start, giving for example 'The ESC answers ...'.
  seen[0] = 'T';
  return {"device-answered", seen, "Nothing to do: the connection works.", "", bridge};
}

SFinding SilentDeviceFinding(DeviceMode mode, bool fixMode, const std::string& devicePath, const std::string& bridge) {
  const SKeepAlive keepAlive = KeepAliveFor(mode, fixMode);
  return {"no-answer",
          devicePath + " opens and the keep-alive " + KeepAliveText(mode, fixMode) + " comes back as its echo, but " +
              DeviceName(mode) + " does not answer it (" + ReplyText(keepAlive) + " expected).",
          SilentFix(mode, fixMode),
          "",
          bridge};
}

SFinding NoEchoFinding(DeviceMode mode, bool fixMode, const std::string& devicePath, const std::string& bridge) {
  return {"no-echo",
          devicePath + " opens, but the keep-alive " + KeepAliveText(mode, fixMode) +
              " sent on it did not come back as its echo: the line behind the bridge is not connected.",
          "Plug the bridge's cable firmly into " + DeviceName(mode) +
              ", or unplug the bridge from the PC and plug it in again.",
          "",
          bridge};
}

SFinding HeldByOurselvesFinding(const std::string& devicePath, const SPortUser& holder, const std::string& bridge) {
  return {"held-by-deza",
          devicePath + " is held by another copy of this program: " + holder.name + " (pid " +
              std::to_string(holder.pid) + ").",
          "Close the other copy (a window, or deza in another terminal): one copy at a time can talk to the "
          "device.",
          "",
          bridge};
}

}  // namespace deza
