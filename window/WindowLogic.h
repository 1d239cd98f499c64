// The main window's behaviour, whatever toolkit draws it: the start-up fills,
// the Device menu, the three buttons and the device view. It decides; the
// front end's controls (IWindowControls) carry each decision out.
//
// Threads: every member runs on the window thread. The monitor thread's
// refreshes reach RefreshDeviceView through the front end, which runs the
// whole refresh on the window thread while the monitor waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/DezaLink.h"
#include "productdb/ProductDb.h"
#include "update/FirmwareUpdater.h"
#include "window/WindowControls.h"

namespace deza {

struct SRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const SRgb&, const SRgb&) = default;
};

// How a text control is painted: its text colour, and whether the control's
// background is white or lets the face behind it show through.
struct STextStyle {
  SRgb text;
  bool whiteBackground = false;
};

class CWindowLogic {
 public:
  // Starts the update worker unless one runs; false when none was started.
  using UpdateStarter = std::function<bool()>;

  CWindowLogic(IWindowControls& controls, ProductDb& db, CDezaLink& link, UpdateStarter startUpdate);
  CWindowLogic(const CWindowLogic&) = delete;
  CWindowLogic& operator=(const CWindowLogic&) = delete;

  // ---- Start-up, in this order ----
  // OpenProductDb, then ReadDbVersion. False when the database is missing or
  // does not open: the error box has been shown and the window must end.
  bool OpenDatabase(const std::u16string& appDir);
  // The title, every control's first content (faces, labels, prompts, status
  // text) and the Program Card firmware and ESC model lists.
  void InitControls();
  const SDbVersion& DbVersion() const { return m_dbVersion; }

  // The guidance after an update of that device kind that broke off, shown
  // in the status line when the mode is chosen; nullopt for none.
  using RecoveryAdviceSource = std::function<std::optional<std::u16string>(DeviceMode)>;
  void SetRecoveryAdvice(RecoveryAdviceSource advice) { m_recoveryAdvice = std::move(advice); }

  // ---- Device menu ----
  void OnDeviceEsc();
  void OnDeviceProgramCard();
  void OnDeviceFixMode();

  // ---- Buttons ----
  void OnCardSave();
  void OnEscSelect();
  void OnEscSave();

  // The update worker has finished: the Device menu takes commands again.
  void OnUpdateEnded();

  // ---- The device view ----
  void RefreshDeviceView();
  // Adds the offer of the connection check under the status text while the
  // device chosen has not been identified; nothing otherwise.
  void OfferConnectionCheck();
  // The selected ESC model's text, empty when none; a selected model turns
  // the model box yellow with its name.
  std::u16string GetSelectedEscModel();
  void ResetEscView();
  // Refills the ESC firmware list with the model's files and selects the
  // device's current firmware among them.
  void FillEscFirmwareList(const std::u16string& model);

  // The entry the update worker takes from the Program Card or ESC firmware list.
  std::optional<std::u16string> SelectedFirmware(FirmwareList list) const;

  // Colours of the labels, evaluated at every paint: dark text exactly when
  // the box behind shows its yellow face.
  STextStyle LabelStyle(Label label) const;
  static STextStyle StatusTextStyle();

  // An ESC model has been taken from the ESC model list.
  std::atomic<int> m_bEscModelSelected{0};

 private:
  // The steps OnDeviceEsc and OnDeviceProgramCard share.
  RecoveryAdviceSource m_recoveryAdvice;
  void SwitchDeviceMode(DeviceMode mode, MenuItem item, MenuItem other, void (CWindowLogic::*resetOtherPart)());
  void ResetCardView();
  void StartWorker();
  void EnableDeviceMenu(bool enabled);

  IWindowControls& m_controls;
  ProductDb& m_db;
  CDezaLink& m_link;
  UpdateStarter m_startUpdate;
  SDbVersion m_dbVersion;
};

}  // namespace deza
