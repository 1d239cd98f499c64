#include "history/UpdateRecorder.h"

namespace deza {

struct CUpdateRecorder::State {
  CUpdateHistory history;
  IWireTrace* also = nullptr;
};

CUpdateRecorder::CUpdateRecorder(std::filesystem::path folder, std::u16string /*frontEnd*/, CDezaLink& /*link*/,
                                 ProductDb& /*db*/, IWireTrace* also)
    : m(new State{CUpdateHistory(std::move(folder)), also}) {}

CUpdateRecorder::~CUpdateRecorder() = default;

void CUpdateRecorder::OnFirmwareChosen(const std::u16string&) {}
void CUpdateRecorder::OnTransferStarting(const STransferStart&) {}
void CUpdateRecorder::OnRunProgress(const SUpdateProgress&) {}
void CUpdateRecorder::OnRunEnded(const SUpdateResult&) {}
void CUpdateRecorder::OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) {
  if (m->also) m->also->OnWire(dir, data, n, echo);
}
void CUpdateRecorder::SetFirmwareAfter(const std::u16string&) {}
bool CUpdateRecorder::AwaitsFirmwareAfter() const { return false; }
std::optional<std::u16string> CUpdateRecorder::TakeFaultNotice() { return std::nullopt; }

std::optional<std::u16string> RecoveryAdvice(CUpdateHistory&, DeviceMode) { return std::nullopt; }

}  // namespace deza
