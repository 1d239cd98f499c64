/*
 * Makes the main window's decisions and carries them out through IWindowControls, the product
 * database and the link. After start-up opens the database and fills the controls, menu and button
 * handlers switch the device mode, start updates and fill the ESC firmware list, while
 * RefreshDeviceView repaints boxes, labels and lists from the link's mode and identity.
 * m_bEscModelSelected is shared state: GetSelectedEscModel sets it, ResetEscView clears it, and
 * LabelStyle reads it to colour the model label. The Device menu and connection check stay
 * disabled from a started update until OnUpdateEnded.
 */
#include "window/WindowLogic.h"

#include "productdb/ProductDbFile.h"
#include "update/UpdateRules.h"
#include "window/Artwork.h"
#include "window/CheckOffer.h"

namespace deza {

namespace {

constexpr char16_t kVersionLabel[] = u"V3.3";
constexpr char16_t kPromptCardFirmware[] = u"Select Program Card Firmware";
constexpr char16_t kPromptEscModel[] = u"Select ESC Model";
constexpr char16_t kPromptEscFirmware[] = u"Select ESC Firmware";
constexpr char16_t kDisconnected[] = u"Disconnected";
constexpr char16_t kNoneSelected[] = u"None Selected";
constexpr char16_t kStatusChooseDevice[] = u"Please select a device from the menu";
constexpr char16_t kStatusConnectEsc[] = u"Please Connect to Program Card + ESC";
constexpr char16_t kStatusSelectEscFirmware[] = u"Please Select ESC Firmware";
constexpr char16_t kStatusConnectCard[] = u"Please Connect to Program Card";
constexpr char16_t kStatusSelectCardFirmware[] = u"Please Select Program Card Firmware";
constexpr char16_t kErrorCaption[] = u"Error";
constexpr char16_t kWarningCaption[] = u"Warning";

constexpr SRgb kDarkText{1, 1, 0};        // on a yellow face
constexpr SRgb kYellowText{255, 242, 0};  // on a grey face
constexpr SRgb kPanelText{8, 22, 29};     // on white

}  // namespace

CWindowLogic::CWindowLogic(IWindowControls& controls, ProductDb& db, CDezaLink& link,
                           UpdateStarter startUpdate)
    : m_controls(controls), m_db(db), m_link(link), m_startUpdate(std::move(startUpdate)) {}

// ---- Start-up ---------------------------------------------------------------

bool CWindowLogic::OpenDatabase(const std::u16string& appDir) {
  // On any result but Ok the user sees the matching failure text and false is returned; the
  // version is read only after a successful open.
  const DbOpenResult opened = m_db.OpenProductDb(ProductDbPath(appDir));
  if (opened != DbOpenResult::Ok) {
    m_controls.MessageBox(std::u16string(DbOpenFailureText(opened)), kErrorCaption, MessageIcon::Error,
                          MessageButtons::Ok);
    return false;
  }
  m_db.ReadDbVersion(m_dbVersion);
  return true;
}

void CWindowLogic::InitControls() {
  m_controls.SetWindowTitle(kAppTitle);
  m_controls.SetFace(StatusBox::ProgramCard, kBmpCardGrey);
  m_controls.SetFace(StatusBox::EscModel, kBmpModelGrey);
  m_controls.SetFace(StatusBox::Esc, kBmpEscGrey);
  m_controls.SetLabelText(Label::Version, kVersionLabel);
  m_controls.SetLabelText(Label::CardStatus, kDisconnected);
  m_controls.SetLabelText(Label::EscModel, kNoneSelected);
  m_controls.SetLabelText(Label::EscStatus, kDisconnected);
  m_controls.ClearSelection(ListBox::CardFirmware, kPromptCardFirmware);
  m_controls.ClearSelection(ListBox::EscModel, kPromptEscModel);
  m_controls.ClearSelection(ListBox::EscFirmware, kPromptEscFirmware);
  m_controls.SetStatusText(kStatusChooseDevice);
  // The lists are filled after their selections are cleared; AddSorted leaves selection and edit
  // text alone, so the prompts stay visible.
  for (const std::u16string& file : m_db.FillCardFirmwareList()) m_controls.AddSorted(ListBox::CardFirmware, file);
  for (const std::u16string& model : m_db.FillEscModelList()) m_controls.AddSorted(ListBox::EscModel, model);
}

// ---- Device menu ------------------------------------------------------------

void CWindowLogic::SwitchDeviceMode(DeviceMode mode, MenuItem item, MenuItem other,
                                    void (CWindowLogic::*resetOtherPart)()) {
  // The check marks are the record of the chosen mode.
  if (m_controls.IsMenuChecked(item)) return;
  // The link gets the new mode first, then the other device's part of the view is reset through
  // the member pointer and the view is refreshed for the new mode.
  m_link.SetDeviceMode(mode);
  (this->*resetOtherPart)();
  RefreshDeviceView();
  // The optional advice replaces the status text RefreshDeviceView just set, so it must come after
  // the refresh.
  if (m_recoveryAdvice) {
    if (auto advice = m_recoveryAdvice(mode)) m_controls.SetStatusText(*advice);
  }
  // The monitor finds the link down on its next pass and connects anew with
  // the new mode's keep-alive.
  m_link.m_serial.ClosePort();
  m_controls.SetMenuChecked(item, true);
  m_controls.SetMenuChecked(other, false);
}

void CWindowLogic::OnDeviceEsc() {
  SwitchDeviceMode(ModeEsc, MenuItem::Esc, MenuItem::ProgramCard, &CWindowLogic::ResetCardView);
}

void CWindowLogic::OnDeviceProgramCard() {
  SwitchDeviceMode(ModeProgramCard, MenuItem::ProgramCard, MenuItem::Esc, &CWindowLogic::ResetEscView);
}

void CWindowLogic::OnDeviceFixMode() {
  // Fix Mode toggles from its own check mark; the mark is flipped only after the link and the view
  // have taken the new value.
  m_link.m_serial.ClosePort();
  const bool wasChecked = m_controls.IsMenuChecked(MenuItem::FixMode);
  m_link.SetFixMode(!wasChecked);
  RefreshDeviceView();
  m_controls.SetMenuChecked(MenuItem::FixMode, !wasChecked);
}

// ---- Buttons ----------------------------------------------------------------

void CWindowLogic::OnCardSave() {
  // Each SAVE acts only in its own mode; in the other mode or ModeNone the click is ignored.
  if (m_link.Mode() != ModeProgramCard) return;
  StartWorker();
}

void CWindowLogic::OnEscSave() {
  if (m_link.Mode() != ModeEsc) return;
  // The device's own two names from its last identification, not the
  // user's choice in the lists; they stay set after the link drops.
  const SIdentity id = m_link.Identity();
  // When the identified device's models differ, the user must confirm; answering No returns
  // without starting the worker.
  if (ModelsDiffer(id) &&
      m_controls.MessageBox(kModelMismatchWarning, kWarningCaption, MessageIcon::Exclamation,
                            MessageButtons::YesNo) == MessageAnswer::No) {
    return;
  }
  StartWorker();
}

void CWindowLogic::OnEscSelect() {
  const std::u16string model = GetSelectedEscModel();
  if (!model.empty()) FillEscFirmwareList(model);
}

// Neither SAVE button looks at the link or the lists: the update says what
// is missing. While a transfer runs nothing may close the port under it, so
// the Device menu is off until the worker has ended, and so is the
// connection check, which would pause the monitor under it.
void CWindowLogic::StartWorker() {
  // A refused start leaves the menu enabled, so only a started update is paired with OnUpdateEnded
  // re-enabling it.
  if (!m_startUpdate()) return;
  EnableDeviceMenu(false);
}

void CWindowLogic::OnUpdateEnded() { EnableDeviceMenu(true); }

void CWindowLogic::EnableDeviceMenu(bool enabled) {
  // All four items switch together, so the end of an update also re-enables the connection check.
  for (MenuItem item : {MenuItem::Esc, MenuItem::ProgramCard, MenuItem::FixMode, MenuItem::ConnectionCheck}) {
    m_controls.SetMenuEnabled(item, enabled);
  }
}

// ---- The device view --------------------------------------------------------

void CWindowLogic::RefreshDeviceView() {
  const std::uint8_t mode = m_link.Mode();
  const bool identified = m_link.Identified();
  if (mode == ModeEsc && !identified) {
    ResetEscView();
    m_controls.SetStatusText(kStatusConnectEsc);
  } else if (mode == ModeEsc) {
    const SIdentity id = m_link.Identity();
    // With an empty list model the ESC part is reset, yet the face, firmware label and prompt
    // below still show the identified device.
    const std::u16string& model = FirmwareListModel(id);
    if (model.empty()) {
      ResetEscView();
    } else {
      // A model the list lacks leaves the user's earlier choice selected.
      m_controls.SelectExact(ListBox::EscModel, model);
      // Reading the selection back fills the firmware list for whatever the list now holds
      // selected, and turns the model box yellow.
      const std::u16string chosen = GetSelectedEscModel();
      if (!chosen.empty()) FillEscFirmwareList(chosen);
    }
    m_controls.SetFace(StatusBox::Esc, kBmpEscYellow);
    m_controls.SetLabelText(Label::EscStatus, id.m_strFwName);
    m_controls.SetStatusText(kStatusSelectEscFirmware);
  } else if (mode == ModeProgramCard && !identified) {
    ResetCardView();
    m_controls.SetStatusText(kStatusConnectCard);
  } else if (mode == ModeProgramCard) {
    const SIdentity id = m_link.Identity();
    // A firmware file missing from the list leaves the earlier selection in place.
    m_controls.SelectExact(ListBox::CardFirmware, id.m_strFwFile);
    m_controls.SetFace(StatusBox::ProgramCard, kBmpCardYellow);
    m_controls.SetLabelText(Label::CardStatus, id.m_strFwName);
    m_controls.SetStatusText(kStatusSelectCardFirmware);
  }
  // ModeNone: nothing changes, not even the status text.
}

void CWindowLogic::OfferConnectionCheck() {
  // Only rewrites the status text, adding the offer line under the current mode's connect prompt;
  // an identified device or ModeNone leaves it untouched.
  if (m_link.Identified()) return;
  const DeviceMode mode = m_link.Mode();
  if (mode == ModeNone) return;
  const char16_t* status = mode == ModeEsc ? kStatusConnectEsc : kStatusConnectCard;
  m_controls.SetStatusText(std::u16string(status) + u"\n" + kCheckOfferText);
}

std::u16string CWindowLogic::GetSelectedEscModel() {
  const std::optional<std::u16string> model = m_controls.SelectedText(ListBox::EscModel);
  if (!model) return {};
  // A selected model counts as chosen: the flag and yellow face stay until ResetEscView.
  m_bEscModelSelected = 1;
  m_controls.SetFace(StatusBox::EscModel, kBmpModelYellow);
  m_controls.SetLabelText(Label::EscModel, *model);
  return *model;
}

void CWindowLogic::ResetEscView() {
  // Clearing the flag turns the model label's text back to yellow in LabelStyle.
  m_bEscModelSelected = 0;
  // The ESC box's grey face, not the model box's own face of the start.
  m_controls.SetFace(StatusBox::EscModel, kBmpEscGrey);
  m_controls.SetLabelText(Label::EscModel, kNoneSelected);
  m_controls.ClearSelection(ListBox::EscModel, kPromptEscModel);
  m_controls.SetFace(StatusBox::Esc, kBmpEscGrey);
  m_controls.SetLabelText(Label::EscStatus, kDisconnected);
  // The firmware list is emptied, not only deselected, since its entries belong to the model no
  // longer chosen.
  m_controls.ResetList(ListBox::EscFirmware);
  m_controls.ClearSelection(ListBox::EscFirmware, kPromptEscFirmware);
}

void CWindowLogic::ResetCardView() {
  m_controls.SetFace(StatusBox::ProgramCard, kBmpCardGrey);
  m_controls.SetLabelText(Label::CardStatus, kDisconnected);
  m_controls.ClearSelection(ListBox::CardFirmware, kPromptCardFirmware);
}

void CWindowLogic::FillEscFirmwareList(const std::u16string& model) {
  m_controls.ResetList(ListBox::EscFirmware);
  for (const std::u16string& file : m_db.FillEscFirmwareList(model)) {
    m_controls.AddSorted(ListBox::EscFirmware, file);
  }
  // The identified device's firmware file is selected when present; an empty name skips the
  // attempt.
  const std::u16string fwFile = m_link.Identity().m_strFwFile;
  if (!fwFile.empty()) m_controls.SelectExact(ListBox::EscFirmware, fwFile);
}

std::optional<std::u16string> CWindowLogic::SelectedFirmware(FirmwareList list) const {
  return m_controls.SelectedText(list == FirmwareList::ProgramCard ? ListBox::CardFirmware
                                                                   : ListBox::EscFirmware);
}

// ---- Colours ----------------------------------------------------------------

STextStyle CWindowLogic::LabelStyle(Label label) const {
  const bool identified = m_link.Identified();
  const std::uint8_t mode = m_link.Mode();
  // Dark text sits on the yellow faces: the card and ESC labels only when that device is
  // identified in its own mode, the model label while a model is selected; otherwise yellow text
  // on grey.
  switch (label) {
    case Label::CardStatus:
      return {identified && mode == ModeProgramCard ? kDarkText : kYellowText, false};
    case Label::EscModel:
      return {m_bEscModelSelected != 0 ? kDarkText : kYellowText, false};
    case Label::EscStatus:
      return {identified && mode == ModeEsc ? kDarkText : kYellowText, false};
    case Label::Version:
      break;
  }
  // The version label gets the panel colour with the flag set true, the same style as the status
  // text.
  return {kPanelText, true};
}

STextStyle CWindowLogic::StatusTextStyle() { return {kPanelText, true}; }

}  // namespace deza
