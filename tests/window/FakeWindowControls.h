// The window's controls in memory: what each box, label, list and menu item
// shows, the boxes asked for (answered from a script), and a log of every
// change, so a test can see that a command changed nothing at all.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "window/WindowControls.h"

namespace deza::test {

// FakeWindowControls keeps every control's state in public fields a test reads directly; each
// setter the window code calls appends one entry to changes, while MessageBox records its box in
// boxes instead of logging.
class FakeWindowControls : public IWindowControls {
 public:
  // The state of one list: entries in display order, selected as an index into entries or -1 for
  // none, and editText as what the text field shows, which after UserTypes or ClearSelection need
  // not match any entry.
  struct List {
    std::vector<std::u16string> entries;
    int selected = -1;
    std::u16string editText;
  };
  struct Box {
    std::u16string text;
    std::u16string caption;
    MessageIcon icon;
    MessageButtons buttons;
  };

  void SetWindowTitle(const std::u16string& text) override {
    title = text;
    Log("title");
  }
  void SetFace(StatusBox box, int faceId) override {
    faces[box] = faceId;
    Log("face");
  }
  void SetLabelText(Label label, const std::u16string& text) override {
    labels[label] = text;
    Log("label");
  }
  void SetStatusText(const std::u16string& text) override {
    status = text;
    Log("status");
  }
  // Replaces the whole list state, so entries, selection and edit text are all gone.
  void ResetList(ListBox list) override {
    lists[list] = List{};
    Log("reset list");
  }
  // Sorted as the window's lists sort: ignoring case first, then by case.
  void AddSorted(ListBox list, const std::u16string& text) override {
    List& l = lists[list];
    auto at = l.entries.begin();
    while (at != l.entries.end() && !SortsBefore(text, *at)) ++at;
    const int index = static_cast<int>(at - l.entries.begin());
    l.entries.insert(at, text);
    // Keeps the selection on the same text: with selected 1 and an insert at index 1, selected
    // becomes 2.
    if (l.selected >= index) ++l.selected;
    Log("add");
  }
  bool SelectExact(ListBox list, const std::u16string& text) override {
    List& l = lists[list];
    // Logged even when nothing matches; a failed select leaves the selection and edit text as they
    // were.
    Log("select");
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
      if (l.entries[i] == text) {
        l.selected = static_cast<int>(i);
        l.editText = text;
        return true;
      }
    }
    return false;
  }
  void ClearSelection(ListBox list, const std::u16string& editText) override {
    lists[list].selected = -1;
    lists[list].editText = editText;
    Log("clear selection");
  }
  std::optional<std::u16string> SelectedText(ListBox list) const override {
    // find rather than operator[] because the method is const; a list never touched reads as
    // having no selection.
    const auto it = lists.find(list);
    if (it == lists.end() || it->second.selected < 0) return std::nullopt;
    return it->second.entries[it->second.selected];
  }
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                           MessageButtons buttons) override {
    boxes.push_back({text, caption, icon, buttons});
    // An Ok-only box is answered Ok without using the script; any other box takes the next queued
    // answer, or No once the queue is empty.
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (answers.empty()) return MessageAnswer::No;
    const MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  bool IsMenuChecked(MenuItem item) const override {
    const auto it = checked.find(item);
    return it != checked.end() && it->second;
  }
  void SetMenuChecked(MenuItem item, bool on) override {
    checked[item] = on;
    Log("check");
  }
  void SetMenuEnabled(MenuItem item, bool on) override {
    enabled[item] = on;
    Log("enable");
  }
  // Not part of the interface: an item never set reads as enabled, while IsMenuChecked reads one
  // as unchecked.
  bool IsMenuEnabled(MenuItem item) const {
    const auto it = enabled.find(item);
    return it == enabled.end() || it->second;
  }

  // What the user does in a list: pick an entry, or type over the text field
  // (which selects nothing).
  bool UserSelects(ListBox list, const std::u16string& text) {
    // Stands for the user, so unlike SelectExact it logs nothing and changes keeps only what the
    // window code did.
    List& l = lists[list];
    const auto it = std::find(l.entries.begin(), l.entries.end(), text);
    if (it == l.entries.end()) return false;
    l.selected = static_cast<int>(it - l.entries.begin());
    l.editText = text;
    return true;
  }
  void UserTypes(ListBox list, const std::u16string& text) {
    lists[list].selected = -1;
    lists[list].editText = text;
  }
  std::u16string Selected(ListBox list) const { return SelectedText(list).value_or(u""); }

  std::u16string title;
  std::map<StatusBox, int> faces;
  std::map<Label, std::u16string> labels;
  std::u16string status;
  std::map<ListBox, List> lists;
  std::vector<Box> boxes;
  std::deque<MessageAnswer> answers;
  std::map<MenuItem, bool> checked;
  std::map<MenuItem, bool> enabled;
  // One entry per setter call, naming its kind; an empty log after a command means it set no
  // control.
  std::vector<std::string> changes;

 private:
  static char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
  // Compares with only A to Z folded to lower case; plain code-unit order decides only when
  // neither string folds before the other, so "apple" sorts before "Banana", and "B" before "b".
  static bool SortsBefore(const std::u16string& a, const std::u16string& b) {
    const bool folded = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                     [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
    const bool foldedAfter = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                          [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
    if (folded || foldedAfter) return folded;
    return a < b;
  }
  void Log(const char* what) { changes.emplace_back(what); }
};

}  // namespace deza::test
