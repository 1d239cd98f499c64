// What the main window can do, and nothing more: the window logic decides,
// a front end (the Qt window, a Win32 dialog, a test's fake) carries it out.
// Every call is made on the window's own thread.
#pragma once

#include <optional>
#include <string>

#include "link/UserInterface.h"

namespace deza {

// The IDs below are those of the Windows dialog template and menu;
// app/win32/ResourceNumbers.cpp checks resource.h against them when it
// compiles.

// The three status boxes, by control ID.
enum class StatusBox : int { ProgramCard = 1004, EscModel = 1005, Esc = 1006 };

// The text labels, by control ID (the status text 1014 has its own call).
enum class Label : int { Version = 1000, CardStatus = 1001, EscModel = 1002, EscStatus = 1003 };

// The three editable, sorted drop-down lists, by control ID.
enum class ListBox : int { CardFirmware = 1008, EscModel = 1009, EscFirmware = 1010 };

// The menu items the window logic switches, by command ID: the Device
// menu's, and Help > "Connection check...", which would pause the monitor
// under a running update.
enum class MenuItem : int { Esc = 32772, ProgramCard = 32773, FixMode = 32774, ConnectionCheck = 32776 };

class IWindowControls {
 public:
  virtual ~IWindowControls() = default;

  virtual void SetWindowTitle(const std::u16string& text) = 0;
  // Shows bitmap `faceId` (see window/Artwork.h) on the box.
  virtual void SetFace(StatusBox box, int faceId) = 0;
  virtual void SetLabelText(Label label, const std::u16string& text) = 0;
  virtual void SetStatusText(const std::u16string& text) = 0;

  // Empties the list and its edit text.
  virtual void ResetList(ListBox list) = 0;
  // Inserts at the sorted place; the selection (or its absence) and the edit
  // text stay as they were.
  virtual void AddSorted(ListBox list, const std::u16string& text) = 0;
  // Selects the first entry equal to `text` (exact, case-sensitive), counting
  // from the top. False when none is equal: the selection stays as it was.
  virtual bool SelectExact(ListBox list, const std::u16string& text) = 0;
  // No entry selected, `editText` in the text field.
  virtual void ClearSelection(ListBox list, const std::u16string& editText) = 0;
  // The selected entry's text; nothing when no entry is selected (typing
  // into the text field selects nothing).
  virtual std::optional<std::u16string> SelectedText(ListBox list) const = 0;

  // A modal box owned by the window; returns the answer.
  virtual MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption,
                                   MessageIcon icon, MessageButtons buttons) = 0;

  virtual bool IsMenuChecked(MenuItem item) const = 0;
  virtual void SetMenuChecked(MenuItem item, bool checked) = 0;
  virtual void SetMenuEnabled(MenuItem item, bool enabled) = 0;
};

}  // namespace deza
