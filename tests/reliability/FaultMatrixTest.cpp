// Every update protocol, every step of it, every fault a device or a cable
// can show there. For each cell: the message and its box, a device image
// that is a prefix of the file byte for byte, no send that carries bytes the
// file does not have, and a monitor that runs again and identifies the
// device once it answers.
//
// Most cells wait out the protocol's time limits (a record left without its
// acknowledgement costs 4 x 2000 ms), so the cells of a protocol run side by
// side, each with its own simulator, link and updater; the product database
// is shared, as the window and the monitor share it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "link/Text.h"
#include "tests/reliability/Harness.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using namespace std::chrono_literals;
using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using test::Bytes;

enum class Protocol { Card, Esc, Erase };

enum class Fault {
  Silence,
  WrongReply,
  ReplyJustInside,   // at the step's last attempt, the earlier ones silent
  ReplyJustOutside,  // likewise, just too late
  ShortEcho,
  CorruptEcho,
  CorruptEchoThenNoAck,  // the first attempt only: its retry must carry the file's bytes
  NoAck,
  WrongAck,
  HangUp,  // the cable pulled as the step's first byte arrives
};

constexpr Fault kFaults[] = {Fault::Silence,     Fault::WrongReply,  Fault::ReplyJustInside,
                             Fault::ReplyJustOutside, Fault::ShortEcho, Fault::CorruptEcho,
                             Fault::CorruptEchoThenNoAck, Fault::NoAck, Fault::WrongAck,
                             Fault::HangUp};

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::Silence: return "Silence";
    case Fault::WrongReply: return "WrongReply";
    case Fault::ReplyJustInside: return "ReplyJustInside";
    case Fault::ReplyJustOutside: return "ReplyJustOutside";
    case Fault::ShortEcho: return "ShortEcho";
    case Fault::CorruptEcho: return "CorruptEcho";
    case Fault::CorruptEchoThenNoAck: return "CorruptEchoThenNoAck";
    case Fault::NoAck: return "NoAck";
    case Fault::WrongAck: return "WrongAck";
    case Fault::HangUp: return "HangUp";
  }
  return "?";
}

constexpr char16_t kNoAck[] = u"Update Error: Data transfer no ack!";
constexpr char16_t kDataError[] = u"Update Error: Data transfer error!";
constexpr char16_t kTimeoverD6[] = u"Update Error: TX=0xd6, TX Timeover!";
constexpr char16_t kTimeoverD7[] = u"Update Error: TX=0xd7, TX Timeover!";
constexpr char16_t kTimeover39[] = u"Update Error: TX=0x39, TX Timeover!";
constexpr char16_t kTimeover31[] = u"Update Error: TX=0x31, TX Timeover!";
constexpr char16_t kEraseTimeout[] = u"Flash erase timeout!";

constexpr int kRecords = 5;
constexpr int kRecordAttempts = 4;
constexpr int kRecordLimitMs = 2000;

struct Step {
  const char* name;
  Protocol protocol;
  int record;            // -1: a handshake command
  std::uint8_t command;  // handshakes
  int attempts;
  int limitMs;                 // reply or acknowledgement
  const char16_t* noReply;     // after the last attempt without the right reply
  const char16_t* lostEcho;    // the echo missing or the port gone
};

Step Record(const char* name, Protocol p, int index) {
  return {name, p, index, 0, kRecordAttempts, kRecordLimitMs, kNoAck, kDataError};
}

const Step kSteps[] = {
    {"CardStart", Protocol::Card, -1, 0xD6, 3, 1000, kTimeoverD6, kTimeoverD6},
    {"CardSecond", Protocol::Card, -1, 0xD7, 3, 1000, kTimeoverD7, kTimeoverD7},
    Record("CardFirstRecord", Protocol::Card, 0),
    Record("CardMiddleRecord", Protocol::Card, kRecords / 2),
    Record("CardLastRecord", Protocol::Card, kRecords - 1),
    {"EscStart", Protocol::Esc, -1, 0xD6, 5, 100, kTimeoverD6, kTimeoverD6},
    {"EscPrepare", Protocol::Esc, -1, 0x39, 1, 100, kTimeover39, kTimeover39},
    {"EscErase", Protocol::Esc, -1, 0x31, 1, 1000, kTimeover31, kTimeover31},
    Record("EscFirstRecord", Protocol::Esc, 0),
    Record("EscMiddleRecord", Protocol::Esc, kRecords / 2),
    Record("EscLastRecord", Protocol::Esc, kRecords - 1),
    {"EraseStart", Protocol::Erase, -1, 0xD6, 5, 100, kTimeoverD6, kTimeoverD6},
    {"ErasePrepare", Protocol::Erase, -1, 0x39, 1, 1000, kTimeover39, kTimeover39},
    {"EraseErase", Protocol::Erase, -1, 0x31, 1, 3000, kEraseTimeout, kTimeover31},
    Record("EraseFirstBlock", Protocol::Erase, 0),
    Record("EraseMiddleBlock", Protocol::Erase, kRecords / 2),
    Record("EraseLastBlock", Protocol::Erase, kRecords - 1),
};

// Just inside and just outside a limit, with room for a busy machine.
int JustInside(int limitMs) { return limitMs - std::max(40, limitMs / 5); }
int JustOutside(int limitMs) { return limitMs + std::max(60, limitMs / 5); }

struct Expected {
  std::u16string message;  // empty: the update succeeds
  int sends;               // of the step's command or record
  int acknowledged;        // records the device acknowledged
};

Expected Expect(const Step& s, Fault f) {
  const bool record = s.record >= 0;
  const int before = record ? s.record : 0;  // records acknowledged ahead of the step
  switch (f) {
    case Fault::Silence:
    case Fault::WrongReply:
    case Fault::NoAck:
    case Fault::WrongAck:
      return {s.noReply, s.attempts, before};
    case Fault::ReplyJustInside:
      return {u"", s.attempts, kRecords};
    case Fault::ReplyJustOutside:
      // The device took the record; the acknowledgement came too late.
      return {s.noReply, s.attempts, record ? before + 1 : 0};
    case Fault::ShortEcho:
      return {s.lostEcho, record ? 1 : s.attempts, before};
    case Fault::CorruptEcho:
      // A command's echo is never compared. A record's echo is: the device
      // has the right bytes, but what came back is not what was sent, so its
      // acknowledgement is not trusted.
      if (!record) return {u"", 1, kRecords};
      return {kDataError, 1, before + 1};
    case Fault::CorruptEchoThenNoAck:
      if (s.attempts == 1) return {s.noReply, 1, 0};
      return {u"", 2, kRecords};
    case Fault::HangUp:
      return {s.lostEcho, 1, before};
  }
  return {};
}

FaultRule Rule(const Step& s, FaultKind kind, int attempt = -1) {
  FaultRule r;
  r.kind = kind;
  r.onRecord = s.record >= 0;
  r.command = s.command;
  r.recordIndex = s.record;
  r.attempt = attempt;
  return r;
}

std::vector<FaultRule> Rules(const Step& s, Fault f) {
  constexpr std::uint8_t kWrongByte = 0x5A;  // neither a reply nor an acknowledgement
  const bool record = s.record >= 0;
  switch (f) {
    case Fault::Silence: return {Rule(s, FaultKind::Silence)};
    case Fault::NoAck: return {Rule(s, FaultKind::NoAck)};
    case Fault::WrongReply:
    case Fault::WrongAck: {
      FaultRule r = Rule(s, f == Fault::WrongReply ? FaultKind::WrongReply : FaultKind::WrongAck);
      r.byte = kWrongByte;
      return {r};
    }
    case Fault::ReplyJustInside:
    case Fault::ReplyJustOutside: {
      std::vector<FaultRule> rules;
      for (int a = 1; a < s.attempts; ++a) rules.push_back(Rule(s, FaultKind::Silence, a));
      FaultRule late = Rule(s, FaultKind::DelayReply, s.attempts);
      late.delayMs = f == Fault::ReplyJustInside ? JustInside(s.limitMs) : JustOutside(s.limitMs);
      rules.push_back(late);
      return rules;
    }
    case Fault::ShortEcho: {
      FaultRule r = Rule(s, FaultKind::ShortEcho);
      r.count = record ? 3 : 0;
      return {r};
    }
    case Fault::CorruptEcho: return {Rule(s, FaultKind::CorruptEcho)};
    case Fault::CorruptEchoThenNoAck:
      return {Rule(s, FaultKind::CorruptEcho, 1), Rule(s, FaultKind::NoAck, 1)};
    case Fault::HangUp: return {Rule(s, FaultKind::HangUp, 1)};
  }
  return {};
}

struct Cell {
  const Step* step;
  Fault fault;
  std::string Name() const { return std::string(step->name) + "/" + FaultName(fault); }
};

// What the device had seen when the run ended.
struct Snapshot {
  bool taken = false;
  Bytes received;
  int sends = 0;
  std::vector<Bytes> acknowledged;
};

class CellRun {
 public:
  CellRun(ProductDb& db, const Cell& cell) : m_db(db), m_cell(cell), m_port(m_dir / "port") {}

  std::vector<std::string> Run() {
    Prepare();
    if (!m_problems.empty()) return m_problems;
    m_sim->ClearFaults();  // attempts count from here
    for (const auto& rule : Rules(*m_cell.step, m_cell.fault)) m_sim->AddFault(rule);
    if (!m_updater->StartUpdate()) return {"the worker did not start"};
    m_updater->WaitForWorker();
    CheckOutcome();
    CheckRecovery();
    return m_problems;
  }

 private:
  Protocol protocol() const { return m_cell.step->protocol; }

  test::Firmware MakeFirmware() const {
    switch (protocol()) {
      case Protocol::Card: return test::CardFirmware("CVC_V16.xup", {6, 9, 12, 7, 10});
      case Protocol::Esc: return test::EscRecordFirmware("VX60_V22.mmc", {4, 8, 16, 5, 12});
      case Protocol::Erase: return test::EscBlockFirmware("KX8_V11.mmc", kRecords);
    }
    return {};
  }

  sim::SimConfig Config() const {
    switch (protocol()) {
      case Protocol::Card: return test::CardSim();
      case Protocol::Esc: return test::EscSim(1, test::kVortexa);
      case Protocol::Erase: return test::EscSim(2, test::kKestrel);
    }
    return {};
  }

  void Problem(const std::string& what) { m_problems.push_back(what); }

  // The device identified by a running monitor, as when the user clicks SAVE.
  void Prepare() {
    m_firmware = MakeFirmware();
    std::filesystem::create_directory(m_dir / "Firmware");
    test::WriteFile(m_dir / "Firmware" / m_firmware.name, m_firmware.content);
    m_ui.selection = FromUtf8(m_firmware.name.substr(0, m_firmware.name.rfind('.')));
    m_ui.onEnd = [this] { TakeSnapshot(); };

    m_sim = std::make_unique<DeviceSimulator>(Config());
    m_port.PointAt(m_sim->SlavePath());
    m_link = std::make_unique<CDezaLink>(m_db, m_ui, [](std::vector<SSerInfo>&) {});
    m_link->SetFixedPort(m_port.Path());
    m_link->SetDeviceMode(protocol() == Protocol::Card ? ModeProgramCard : ModeEsc);
    for (int i = 0; i < 5 && m_link->State() != DezaIdentified; ++i) m_link->MonitorPass();
    if (m_link->State() != DezaIdentified) return Problem("the device was not identified before the run");
    m_identity = m_link->Identity();
    m_link->StartMonitor();
    m_updater = std::make_unique<CFirmwareUpdater>(*m_link, m_ui, FromUtf8(m_dir.path().string() + "/"),
                                                   u"deza-test");
    m_sim->ResetRecording();
  }

  void TakeSnapshot() {
    std::lock_guard lock(m_snapshotMutex);
    if (m_snapshot.taken) return;
    m_snapshot.taken = true;
    m_snapshot.received = m_sim->Received();
    m_snapshot.acknowledged = m_sim->AcknowledgedRecords();
    const Step& s = *m_cell.step;
    m_snapshot.sends = s.record >= 0 ? m_sim->RecordAttempts(s.record) : m_sim->CommandCount(s.command);
    // From here on the device answers as it should (the card's second
    // handshake is also its version query, which the resumed monitor sends).
    if (m_cell.fault != Fault::HangUp) m_sim->ClearFaults();
  }

  void CheckOutcome() {
    const Expected want = Expect(*m_cell.step, m_cell.fault);
    const auto boxes = m_ui.Boxes();
    const auto status = m_ui.Status();
    if (want.message.empty()) {
      if (!boxes.empty()) Problem("expected success, got the box \"" + ToUtf8(boxes[0].text) + "\"");
      const std::u16string done =
          protocol() == Protocol::Card ? u"Program Card  Firmware Save complete" : u"ESC Firmware Save complete";
      if (status.empty() || status.back() != done) Problem("the completion text is not shown last");
    } else if (boxes.size() != 1) {
      Problem("expected one box \"" + ToUtf8(want.message) + "\", got " + std::to_string(boxes.size()));
    } else {
      if (boxes[0].text != want.message) {
        Problem("box \"" + ToUtf8(boxes[0].text) + "\", expected \"" + ToUtf8(want.message) + "\"");
      }
      if (boxes[0].caption != u"Velbrook Vevaro ORSAN USB Deza" || boxes[0].icon != MessageIcon::None) {
        Problem("a failed transfer shows a plain box with the program's title");
      }
    }

    std::lock_guard lock(m_snapshotMutex);
    if (!m_snapshot.taken) return Problem("the run ended without a box or its completion text");
    if (m_snapshot.sends != want.sends) {
      Problem("sent " + std::to_string(m_snapshot.sends) + " times, expected " + std::to_string(want.sends));
    }
    if (static_cast<int>(m_snapshot.acknowledged.size()) != want.acknowledged) {
      Problem("device acknowledged " + std::to_string(m_snapshot.acknowledged.size()) + " records, expected " +
              std::to_string(want.acknowledged));
    }
    for (const auto& p : test::CheckAcknowledgedPrefix(m_snapshot.acknowledged, m_firmware.records)) Problem(p);
    for (const auto& p : test::CheckRecordWire(m_snapshot.received, m_firmware.records)) Problem(p);
  }

  // The device answers again (a hang-up: a new device behind the same path)
  // and the resumed monitor must identify it anew.
  void CheckRecovery() {
    if (!m_link->MonitorRunning()) Problem("the monitor was not resumed");
    if (m_cell.fault == Fault::HangUp) {
      m_oldSim = std::move(m_sim);
      m_sim = std::make_unique<DeviceSimulator>(Config());
      m_port.PointAt(m_sim->SlavePath());
    }
    const bool identified = test::WaitUntil(
        [&] { return m_link->IdentifiedAfresh(); }, 20s);
    if (!identified) {
      Problem("not identified again after the run (state " + std::to_string(int(m_link->State())) +
              ", reidentify " + std::to_string(int(m_link->IdentificationPending())) + ")");
    } else if (m_link->Identity().m_strHwModel != m_identity.m_strHwModel || m_identity.m_strHwModel.empty()) {
      Problem("identified as \"" + ToUtf8(m_link->Identity().m_strHwModel) + "\"");
    }
    m_updater.reset();
    m_link->StopMonitor();
  }

  ProductDb& m_db;
  Cell m_cell;
  test::TempDir m_dir;
  test::PortLink m_port;
  test::Firmware m_firmware;
  test::RecordingUi m_ui;
  std::unique_ptr<DeviceSimulator> m_oldSim;
  std::unique_ptr<DeviceSimulator> m_sim;
  std::unique_ptr<CDezaLink> m_link;
  std::unique_ptr<CFirmwareUpdater> m_updater;
  SIdentity m_identity;
  std::mutex m_snapshotMutex;
  Snapshot m_snapshot;
  std::vector<std::string> m_problems;
};

int CellsAtOnce() {
  const char* v = std::getenv("DEZA_MATRIX_PARALLEL");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 16;
}

class FaultMatrix : public ::testing::TestWithParam<Protocol> {};

TEST_P(FaultMatrix, EveryStepSurvivesEveryFault) {
  ProductDb db;
  ASSERT_EQ(db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())), DbOpenResult::Ok);
  std::vector<Cell> cells;
  for (const Step& s : kSteps) {
    if (s.protocol != GetParam()) continue;
    for (Fault f : kFaults) cells.push_back({&s, f});
  }
  std::vector<std::vector<std::string>> problems(cells.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> runners;
  for (int i = 0; i < CellsAtOnce(); ++i) {
    runners.emplace_back([&] {
      for (std::size_t c = next++; c < cells.size(); c = next++) {
        try {
          problems[c] = CellRun(db, cells[c]).Run();
        } catch (const std::exception& e) {
          problems[c] = {std::string("exception: ") + e.what()};
        }
      }
    });
  }
  for (auto& t : runners) t.join();
  for (std::size_t c = 0; c < cells.size(); ++c) {
    for (const auto& p : problems[c]) ADD_FAILURE() << cells[c].Name() << ": " << p;
  }
  RecordProperty("cells", static_cast<int>(cells.size()));
}

INSTANTIATE_TEST_SUITE_P(Protocols, FaultMatrix,
                         ::testing::Values(Protocol::Card, Protocol::Esc, Protocol::Erase),
                         [](const auto& info) {
                           switch (info.param) {
                             case Protocol::Card: return std::string("ProgramCard");
                             case Protocol::Esc: return std::string("EscRecords");
                             case Protocol::Erase: return std::string("EscFlashErase");
                           }
                           return std::string("?");
                         });

}  // namespace
}  // namespace deza
