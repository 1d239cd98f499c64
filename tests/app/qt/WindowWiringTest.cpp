// The window logic's controls reach the right Qt widgets: each box, label,
// list and Device menu item is driven through the controls interface and
// read back from the widget itself, and the labels' colours follow the
// logic's rule. What the logic decides is tested without Qt in tests/window.
#include "tests/app/qt/WindowFixture.h"
#include "tests/support/LinkStateForTests.h"

namespace deza::apptest {
namespace {

// Every test here starts from an opened window. A failed Open stops the test in SetUp.
class WindowWiringTest : public WindowTest {
 protected:
  void SetUp() override { ASSERT_TRUE(Open()); }
};

TEST_F(WindowWiringTest, EachBoxShowsTheFaceItIsGiven) {
  auto& d = *m_dlg;
  const std::pair<StatusBox, CBitmapStatic*> boxes[] = {
      {StatusBox::ProgramCard, d.m_boxCard}, {StatusBox::EscModel, d.m_boxEscModel}, {StatusBox::Esc, d.m_boxEsc}};
  // All boxes start on one face, so a miswired box shows up as the single widget that differs.
  for (const auto& [box, widget] : boxes) d.SetFace(box, 131);
  for (const auto& [box, widget] : boxes) {
    SCOPED_TRACE(static_cast<int>(box));
    // Setting one box to 140 must change only its own widget. The box is put back to 131 before
    // the next pass.
    d.SetFace(box, 140);
    for (const auto& [other, otherWidget] : boxes) {
      EXPECT_EQ(otherWidget->Face(), other == box ? 140 : 131) << int(other);
    }
    d.SetFace(box, 131);
  }
}

TEST_F(WindowWiringTest, EachLabelShowsTheTextItIsGiven) {
  auto& d = *m_dlg;
  const std::pair<Label, CStaticText*> labels[] = {{Label::Version, d.m_lblVersion},
                                                   {Label::CardStatus, d.m_lblCardStatus},
                                                   {Label::EscModel, d.m_lblEscModel},
                                                   {Label::EscStatus, d.m_lblEscStatus}};
  for (const auto& [label, widget] : labels) {
    SCOPED_TRACE(static_cast<int>(label));
    // The text carries a non-ASCII character, so the conversion into the widget is checked too.
    // "-" then marks the label as done.
    d.SetLabelText(label, u"Kestrel X8 \u00e9");
    EXPECT_EQ(widget->text(), QString::fromUtf8("Kestrel X8 \u00e9"));
    d.SetLabelText(label, u"-");
  }
  // Every label ends on "-", so no call wrote into another label's widget.
  for (const auto& [label, widget] : labels) EXPECT_EQ(widget->text(), "-");
}

TEST_F(WindowWiringTest, EachListCarriesTheListOperations) {
  auto& d = *m_dlg;
  const std::pair<ListBox, CSortedComboBox*> lists[] = {{ListBox::CardFirmware, d.m_cbCardFirmware},
                                                        {ListBox::EscModel, d.m_cbEscModel},
                                                        {ListBox::EscFirmware, d.m_cbEscFirmware}};
  for (const auto& [list, widget] : lists) {
    SCOPED_TRACE(static_cast<int>(list));
    d.ResetList(list);
    EXPECT_EQ(widget->count(), 0);
    d.AddSorted(list, u"beta");
    d.AddSorted(list, u"Alpha");
    EXPECT_EQ(Entries(widget), QStringList({"Alpha", "beta"}));
    // With entries present but none chosen, SelectedText is nullopt rather than an empty string.
    EXPECT_EQ(d.SelectedText(list), std::nullopt);
    EXPECT_TRUE(d.SelectExact(list, u"beta"));
    EXPECT_EQ(Selected(widget), "beta");
    EXPECT_EQ(d.SelectedText(list), u"beta");
    // Matching is case-sensitive: "BETA" does not find "beta", and the earlier selection survives.
    EXPECT_FALSE(d.SelectExact(list, u"BETA"));
    EXPECT_EQ(d.SelectedText(list), u"beta") << "a failed search keeps the selection";
    // ClearSelection sets the index to -1 and shows the given prompt as the current text.
    d.ClearSelection(list, u"Select something");
    EXPECT_EQ(widget->currentIndex(), -1);
    EXPECT_EQ(widget->currentText(), "Select something");
    EXPECT_EQ(d.SelectedText(list), std::nullopt);
    // The index is set on the widget directly, so SelectedText must read the widget's current
    // choice.
    widget->setCurrentIndex(0);
    EXPECT_EQ(d.SelectedText(list), u"Alpha") << "the user's choice is read back";
  }
  // Each list was reset once, by its own call only.
  for (const auto& [list, widget] : lists) EXPECT_EQ(Entries(widget), QStringList({"Alpha", "beta"}));
}

TEST_F(WindowWiringTest, EachDeviceMenuItemCarriesItsMarkAndState) {
  auto& d = *m_dlg;
  const std::pair<MenuItem, QAction*> items[] = {
      {MenuItem::Esc, d.m_actEsc}, {MenuItem::ProgramCard, d.m_actProgramCard}, {MenuItem::FixMode, d.m_actFixMode}};
  for (const auto& [item, action] : items) {
    SCOPED_TRACE(static_cast<int>(item));
    // Checking one item must leave the other two unchecked when read back through IsMenuChecked.
    d.SetMenuChecked(item, true);
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(d.IsMenuChecked(item));
    for (const auto& [other, otherAction] : items) {
      if (other != item) {
        EXPECT_FALSE(d.IsMenuChecked(other));
      }
    }
    d.SetMenuChecked(item, false);
    EXPECT_FALSE(action->isChecked());
    d.SetMenuEnabled(item, false);
    EXPECT_FALSE(action->isEnabled());
    d.SetMenuEnabled(item, true);
    EXPECT_TRUE(action->isEnabled());
  }
}

TEST_F(WindowWiringTest, TitleStatusTextAndMessageBoxReachTheWindow) {
  auto& d = *m_dlg;
  d.SetWindowTitle(u"A title");
  EXPECT_EQ(d.windowTitle(), "A title");
  m_status.clear();
  d.SetStatusText(u"A status");
  EXPECT_EQ(d.StatusText(), "A status");
  // StatusTexts holds each status text set since the clear, one entry per call.
  ASSERT_EQ(StatusTexts(), QStringList({"A status"}));

  m_answers = {MessageAnswer::Yes};
  // The queued Yes is what MessageBox returns. The text, caption, icon and buttons are recorded as
  // they were given.
  EXPECT_EQ(d.MessageBox(u"A question", u"A caption", MessageIcon::Exclamation, MessageButtons::YesNo),
            MessageAnswer::Yes);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "A question");
  EXPECT_EQ(m_boxes[0].caption, "A caption");
  EXPECT_EQ(m_boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(m_boxes[0].buttons, MessageButtons::YesNo);
}

// Mode, link state and the model-selected flag are set directly. In these cases, the card label is
// dark when identified in Program Card mode, the ESC status is dark when identified in ESC mode,
// and the model label is dark when a model is selected. The version and status labels stay dark on
// white.
TEST_F(WindowWiringTest, EachLabelTakesItsColourFromTheWindowLogic) {
  auto& d = *m_dlg;
  struct Case {
    DeviceMode mode;
    DezaState state;
    int modelSelected;
    bool cardDark, modelDark, escDark;
  };
  for (const Case& c : {Case{ModeProgramCard, DezaIdentified, 0, true, false, false},
                        Case{ModeEsc, DezaIdentified, 0, false, false, true},
                        Case{ModeEsc, DezaPortOpen, 1, false, true, false},
                        Case{ModeNone, DezaDisconnected, 0, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << int(c.state) << "/" << c.modelSelected);
    d.Link().SetDeviceMode(c.mode);
    // LinkStateForTests puts the link into the given state without a device.
    LinkStateForTests::SetState(d.Link(), c.state);
    d.Window().m_bEscModelSelected = c.modelSelected;
    EXPECT_EQ(d.m_lblCardStatus->Colours().text, c.cardDark ? kDark : kYellow);
    EXPECT_EQ(d.m_lblEscModel->Colours().text, c.modelDark ? kDark : kYellow);
    EXPECT_EQ(d.m_lblEscStatus->Colours().text, c.escDark ? kDark : kYellow);
    for (CStaticText* l : {d.m_lblCardStatus, d.m_lblEscModel, d.m_lblEscStatus}) {
      EXPECT_FALSE(l->Colours().whiteBackground);
    }
    for (CStaticText* l : {d.m_lblVersion, d.m_lblStatus}) {
      EXPECT_EQ(l->Colours().text, QColor(8, 22, 29));
      EXPECT_TRUE(l->Colours().whiteBackground);
    }
  }
  d.Link().SetDeviceMode(ModeNone);
}

}  // namespace
}  // namespace deza::apptest
