// Compiled for its checks alone. The window logic names the boxes, labels,
// lists, Device menu items and pictures by the numbers of the resource
// script (window/WindowControls.h, window/Artwork.h); a number changed on
// one side only would show the wrong picture or drive the wrong control,
// so it stops the build here instead.
#include "app/win32/resource.h"
#include "window/Artwork.h"
#include "window/WindowControls.h"

static_assert(deza::kBmpBackground == IDB_BACKGROUND);
static_assert(deza::kBmpEscGrey == IDB_ESC_GREY);
static_assert(deza::kBmpEscYellow == IDB_ESC_YELLOW);
static_assert(deza::kBmpEscSave == IDB_ESC_SAVE);
static_assert(deza::kBmpEscSaveHover == IDB_ESC_SAVE_HOVER);
static_assert(deza::kBmpSelect == IDB_SELECT);
static_assert(deza::kBmpSelectHover == IDB_SELECT_HOVER);
static_assert(deza::kBmpModelGrey == IDB_MODEL_GREY);
static_assert(deza::kBmpModelYellow == IDB_MODEL_YELLOW);
static_assert(deza::kBmpCardGrey == IDB_CARD_GREY);
static_assert(deza::kBmpCardYellow == IDB_CARD_YELLOW);
static_assert(deza::kBmpCardSave == IDB_CARD_SAVE);
static_assert(deza::kBmpCardSaveHover == IDB_CARD_SAVE_HOVER);

static_assert(static_cast<int>(deza::Label::Version) == IDC_VERSION_LABEL);
static_assert(static_cast<int>(deza::Label::CardStatus) == IDC_CARD_STATUS);
static_assert(static_cast<int>(deza::Label::EscModel) == IDC_ESC_MODEL_NAME);
static_assert(static_cast<int>(deza::Label::EscStatus) == IDC_ESC_STATUS);
static_assert(static_cast<int>(deza::StatusBox::ProgramCard) == IDC_CARD_BOX);
static_assert(static_cast<int>(deza::StatusBox::EscModel) == IDC_ESC_MODEL_BOX);
static_assert(static_cast<int>(deza::StatusBox::Esc) == IDC_ESC_BOX);
static_assert(static_cast<int>(deza::ListBox::CardFirmware) == IDC_CARD_FIRMWARE);
static_assert(static_cast<int>(deza::ListBox::EscModel) == IDC_ESC_MODEL);
static_assert(static_cast<int>(deza::ListBox::EscFirmware) == IDC_ESC_FIRMWARE);

static_assert(static_cast<int>(deza::MenuItem::Esc) == ID_DEVICE_ESC);
static_assert(static_cast<int>(deza::MenuItem::ProgramCard) == ID_DEVICE_PROGRAMCARD);
static_assert(static_cast<int>(deza::MenuItem::FixMode) == ID_DEVICE_FIXMODE);
static_assert(static_cast<int>(deza::MenuItem::ConnectionCheck) == ID_HELP_CONNECTIONCHECK);
