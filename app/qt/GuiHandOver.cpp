#include "app/qt/GuiHandOver.h"

namespace deza {

// Only a wake-up goes through Qt's event loop; the calls themselves are taken
// from the hand-over's own queue.
CGuiHandOver::CGuiHandOver()
    : m_wake(MakeGuiWake([this] { m_handOver.Drain(); })), m_handOver([this] { m_wake->Wake(); }) {}

CGuiHandOver::~CGuiHandOver() {
  m_handOver.Close();
  m_wake.reset();
}

}  // namespace deza
