// The three update protocols end to end: the real updater and serial
// channel against the device simulator over a pseudo-terminal, with the
// shipped product database behind the monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "link/DezaLink.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/Products.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/RecordingUi.h"
#include "tests/support/SimFaults.h"
#include "tests/support/LinkStateForTests.h"
#include "tests/support/TestSupport.h"
#include "update/FirmwareUpdater.h"

namespace deza {
namespace {

using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using sim::SimDevice;
using Bytes = std::vector<std::uint8_t>;

using test::Box;
using test::RecordingUi;
using test::CommandFault;
using test::RecordFault;
using test::CardSim;
using test::EscSim;
using test::WithUpdate;
using test::kCorvid;
using test::kCorvidNew;
using test::kKestrel;
using test::kVortexa;
using test::kVortexaNew;

// The system's texts, written out: a typo in the code's constants fails.
constexpr char16_t kTitle[] = u"Velbrook Vevaro ORSAN USB Deza";
// Keeps the two spaces between "Card" and "Firmware", since every comparison against it is exact.
constexpr char16_t kCardDone[] = u"Program Card  Firmware Save complete";
constexpr char16_t kEscDone[] = u"ESC Firmware Save complete";

// Rebuilds a status text from a percentage, e.g. CardPercent(33) is the card save label, U+2026,
// ". 33%"; EscPercent does the same with the ESC label.
std::u16string CardPercent(int pct) {
  return u"Program Card Firmware Save \u2026. " + FromUtf8(std::to_string(pct)) + u"%";
}
std::u16string EscPercent(int pct) { return u"ESC Firmware Save \u2026. " + FromUtf8(std::to_string(pct)) + u"%"; }

// An Intel-HEX-style record line with n data bytes, and its bytes on the wire.
std::string HexLine(int n, int seed, Bytes& wire) {
  // Header: the data length n, 0x00, the seed, 0x00. It is followed by n data bytes derived from
  // the seed and the index, so records with different seeds differ.
  Bytes rec = {static_cast<std::uint8_t>(n), 0x00, static_cast<std::uint8_t>(seed), 0x00};
  for (int i = 0; i < n; ++i) rec.push_back(static_cast<std::uint8_t>(seed * 31 + i * 7));
  // The checksum is the two's complement of the byte sum, so all the record's bytes together sum
  // to 0 modulo 256. For n=1 and seed 0 the bytes are 01 00 00 00 00, the sum is 1 and the
  // checksum is 0xFF.
  std::uint8_t sum = 0;
  for (auto b : rec) sum = static_cast<std::uint8_t>(sum + b);
  rec.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  // The wire bytes are the colon as 0x3A followed by the raw record bytes, not their hex text; the
  // tests compare the flashed image with these.
  wire.push_back(0x3A);
  char hex[3];
  for (auto b : rec) {
    // A 3-byte buffer holds two uppercase hex digits and the terminator.
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    wire.push_back(b);
  }
  return line;
}

// A .xup image of records with the given body lengths, and its text.
std::string XupText(const std::vector<int>& bodies, Bytes& image) {
  for (int n : bodies) {
    // Each record is a big-endian 2-byte body length followed by n bytes 0x40, 0x41 and so on. So
    // {8} gives 00 08 40..47: 10 image bytes.
    image.push_back(static_cast<std::uint8_t>(n >> 8));
    image.push_back(static_cast<std::uint8_t>(n & 0xFF));
    for (int i = 0; i < n; ++i) image.push_back(static_cast<std::uint8_t>(0x40 + i));
  }
  std::string text;
  char hex[3];
  // The file carries the image as uppercase hex text ending in CRLF, while image keeps the raw
  // bytes the card should end up holding.
  for (auto b : image) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text + "\r\n";
}

// The recording window, and a user who may act at each acknowledged record.
class ProgressUi : public RecordingUi {
 public:
  // Optional hook, called after each progress report has been recorded; the stop tests use it to
  // request an abort at a chosen point.
  std::function<void(const SUpdateProgress&)> onProgress;

  void OnProgress(const SUpdateProgress& progress) override {
    RecordingUi::OnProgress(progress);
    if (onProgress) onProgress(progress);
  }
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test works against the shipped ProductData.db from the test data folder and stops at
    // once if it does not open.
    ASSERT_EQ(m_db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())),
              DbOpenResult::Ok);
    std::filesystem::create_directory(m_dir / "Firmware");
  }

  void WriteFirmware(const std::string& name, const std::string& content) {
    test::WriteFile(m_dir / "Firmware" / name, content);
    // The selection is the file name without its extension: "CVC_V16.xup" selects "CVC_V16".
    m_ui.selection = FromUtf8(name.substr(0, name.rfind('.')));
  }

  // The device identified by a running monitor, as when the user clicks SAVE.
  void Connect(const SimConfig& config, DeviceMode mode) {
    // The order matters. The simulator comes first so its pseudo-terminal exists, and the link is
    // pinned to that slave path. Two monitor passes must leave it identified. The monitor then
    // runs in the background, and the updater gets the temp folder with a trailing slash.
    m_sim = std::make_unique<DeviceSimulator>(config);
    m_link = std::make_unique<CDezaLink>(m_db, m_ui);
    m_link->SetFixedPort(m_sim->SlavePath());
    m_link->SetDeviceMode(mode);
    m_link->MonitorPass();
    m_link->MonitorPass();
    ASSERT_EQ(m_link->State(), DezaIdentified);
    m_link->StartMonitor();
    m_updater = std::make_unique<CFirmwareUpdater>(
        *m_link, m_ui, FromUtf8(m_dir.path().string() + "/"), u"deza-test");
    // Clears what identification exchanged, so command counts and the flash image cover the update
    // alone.
    m_sim->ResetRecording();
  }

  void Run() {
    ASSERT_TRUE(m_updater->StartUpdate());
    m_updater->WaitForWorker();
    // m_bUpdateIdle at 1 shows the worker marked itself idle before it ended.
    EXPECT_EQ(m_updater->m_bUpdateIdle, 1);
  }

  // After a transfer the monitor runs again and identifies the device anew.
  void ExpectReidentified() {
    EXPECT_TRUE(m_link->MonitorRunning());
    // Waits up to 5000 ms for the 0xD7 query sent after the update. It then polls
    // IdentificationPending up to 100 times at 20 ms, about two seconds, until identification
    // finishes.
    EXPECT_TRUE(m_sim->WaitFor([&] { return m_sim->CommandCount(0xD7) >= 1; }, 5000))
        << "no version query after the update";
    for (int i = 0; i < 100 && m_link->IdentificationPending(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(m_link->IdentificationPending());
  }

  void ExpectOneBox(const std::u16string& text, MessageIcon icon,
                    const std::u16string& caption = kTitle) {
    const auto boxes = m_ui.Boxes();
    // Exactly one box must appear; its text and caption are compared as UTF-8 so a failure prints
    // readable strings.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ToUtf8(boxes[0].text), ToUtf8(text));
    EXPECT_EQ(ToUtf8(boxes[0].caption), ToUtf8(caption));
    EXPECT_EQ(boxes[0].icon, icon);
  }

  // The run's typed result, told once through OnUpdateEnded and kept by
  // the updater, with the text that was shown.
  void ExpectResult(UpdateOutcome outcome, UpdateCheck check, UpdateStep step, const std::u16string& text) {
    const auto results = m_ui.Results();
    // The UI must have heard exactly one result, and the updater's LastResult must agree with it
    // on outcome, step and check.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, outcome);
    EXPECT_EQ(results[0].check, check);
    EXPECT_EQ(results[0].step, step);
    EXPECT_EQ(ToUtf8(results[0].text), ToUtf8(text));
    const SUpdateResult last = m_updater->LastResult();
    EXPECT_EQ(last.outcome, outcome);
    EXPECT_EQ(last.step, step);
    EXPECT_EQ(last.check, check);
  }

  test::TempDir m_dir;
  ProductDb m_db;
  ProgressUi m_ui;
  // Members are destroyed in reverse order, so the updater goes first, then the link, then the
  // simulator whose port the link uses.
  std::unique_ptr<DeviceSimulator> m_sim;
  std::unique_ptr<CDezaLink> m_link;
  std::unique_ptr<CFirmwareUpdater> m_updater;
};

TEST_F(UpdateTest, ProgramCardTakesEveryRecordAndIsIdentifiedAfresh) {
  Bytes image;
  // Three 8-byte records are 10 image bytes each, 30 in all. Percentages are whole numbers rounded
  // down: 10/30 gives 33, 20/30 gives 66 and 30/30 gives 100.
  WriteFirmware("CVC_V16.xup", XupText({8, 8, 8}, image));
  Connect(WithUpdate(CardSim(kCorvid), kCorvidNew), ModeProgramCard);
  Run();

  EXPECT_EQ(m_sim->FlashImage(), image);
  EXPECT_TRUE(m_ui.Boxes().empty());
  EXPECT_EQ(m_ui.Status(), (std::vector<std::u16string>{
                               CardPercent(33), CardPercent(66),
                               CardPercent(100), kCardDone}));
  // The card run sends 0xD6 exactly once.
  EXPECT_EQ(m_sim->CommandCount(0xD6), 1);
  ExpectResult(UpdateOutcome::Completed, UpdateCheck::None, UpdateStep::None, kCardDone);
  // Every record as data: 10, 20 and 30 of 30 bytes, each a new percentage.
  const auto progress = m_ui.Progress();
  ASSERT_EQ(progress.size(), 3u);
  const std::uint32_t sent[] = {10, 20, 30};
  const std::uint32_t percent[] = {33, 66, 100};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i].sent, sent[i]);
    EXPECT_EQ(progress[i].total, 30u);
    EXPECT_EQ(progress[i].percent, percent[i]);
    EXPECT_TRUE(progress[i].percentChanged);
  }
  ExpectReidentified();
  // After reidentification, the link reports the firmware name of the newly flashed version.
  EXPECT_EQ(m_link->Identity().m_strFwName, u"Corvid Card V1.6");
}

TEST_F(UpdateTest, EscRecordUpdateSendsTheFileLineByLine) {
  Bytes wire;
  std::string text;
  // Each 16-byte line is 22 bytes on the wire (colon, four header bytes, 16 data bytes, checksum),
  // 66 in all, so the three records report 33, 66 and 100.
  for (int i = 0; i < 3; ++i) text += HexLine(16, i, wire) + "\n";
  WriteFirmware("VX60_V22.mmc", text + "\n");  // an extra line end at the end is no record
  Connect(WithUpdate(EscSim(1, kVortexa), kVortexaNew), ModeEsc);
  const auto t0 = std::chrono::steady_clock::now();
  Run();

  EXPECT_EQ(m_sim->FlashImage(), wire);
  EXPECT_TRUE(m_ui.Boxes().empty());
  EXPECT_EQ(m_ui.Status(), (std::vector<std::u16string>{
                               EscPercent(33), EscPercent(66),
                               EscPercent(100), kEscDone}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000))
      << "the completion text stands for 2000 ms before the monitor runs again";
  ExpectReidentified();
  EXPECT_EQ(m_link->Identity().m_strFwName, u"Vortexa 60 V2.2");
}

TEST_F(UpdateTest, EraseUpdateWaitsForTheEraseAndSendsBlocks) {
  std::string blocks;
  // 240 bytes make ten 24-byte blocks, so progress rises by 10 per block. The first byte is 0x0D,
  // a line-end byte, and the image must still arrive unchanged.
  for (int i = 0; i < 240; ++i) blocks += static_cast<char>(i == 0 ? 0x0D : (i * 13) & 0xFF);
  WriteFirmware("KX8_V11.mmc", blocks);
  SimConfig config = EscSim(2, kKestrel);
  // 2500 ms stays under the 3000 ms the erase protocol allows for 0x31.
  config.eraseTimeMs = 2500;  // inside the 3000 ms the erase may take
  Connect(config, ModeEsc);
  m_sim->AddFault([] {
    // The same 500 ms delay on 0x39 fails the record protocol (see EscPrepareLate below).
    FaultRule r = CommandFault(FaultKind::DelayReply, 0x39);
    r.delayMs = 500;  // too late for the record protocol, in time here
    return r;
  }());
  Run();

  EXPECT_EQ(m_sim->FlashImage(), Bytes(blocks.begin(), blocks.end()));
  std::vector<std::u16string> expected;
  for (int p = 10; p <= 100; p += 10) expected.push_back(EscPercent(p));
  expected.push_back(kEscDone);
  EXPECT_EQ(m_ui.Status(), expected);
  ExpectReidentified();
}

// faults are installed after connecting. command is the byte whose count is checked when the box
// appears, and attempts is that count.
struct HandshakeCase {
  const char* name;
  DeviceMode mode;
  int escType;
  std::vector<FaultRule> faults;
  std::uint8_t command;
  int attempts;
  std::u16string message;
  UpdateStep step;
};

class HandshakeFailure : public UpdateTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeFailure, EndsWithItsMessageAfterItsAttempts) {
  const HandshakeCase& c = GetParam();
  // Gives each protocol a small valid file: one card record, two 24-byte blocks, or one 4-byte ESC
  // record.
  if (c.mode == ModeProgramCard) {
    Bytes image;
    WriteFirmware("CVC_V16.xup", XupText({8}, image));
    Connect(WithUpdate(CardSim(kCorvid), kCorvidNew), ModeProgramCard);
  } else if (c.escType == 2) {
    WriteFirmware("KX8_V11.mmc", std::string(48, '\x5A'));
    Connect(EscSim(2, kKestrel), ModeEsc);
  } else {
    Bytes wire;
    WriteFirmware("VX60_V22.mmc", HexLine(4, 1, wire) + "\n");
    Connect(EscSim(1, kVortexa), ModeEsc);
  }
  m_sim->ClearFaults();  // attempts count from here
  for (const auto& f : c.faults) m_sim->AddFault(f);
  // Counted while the failure is shown: the resumed monitor sends 0xD7 too.
  int seen = -1;
  // Reads the count while the box is shown, before the resumed monitor adds its own traffic.
  m_ui.onBox = [&] { seen = m_sim->CommandCount(c.command); };
  Run();
  ExpectOneBox(c.message, MessageIcon::None);
  ExpectResult(UpdateOutcome::TransferFailed, UpdateCheck::None, c.step, c.message);
  EXPECT_EQ(seen, c.attempts);
  // A handshake failure leaves nothing in flash.
  EXPECT_TRUE(m_sim->FlashImage().empty());
  ExpectReidentified();
}

// DelayReply postpones the reply to the command by ms.
FaultRule Delayed(std::uint8_t command, int ms) {
  FaultRule r = CommandFault(FaultKind::DelayReply, command);
  r.delayMs = ms;
  return r;
}

// Cuts the command's echo to zero bytes.
FaultRule NoEcho(std::uint8_t command) {
  FaultRule r = CommandFault(FaultKind::ShortEcho, command);
  r.count = 0;
  return r;
}

// Replaces the command's reply with the given byte.
FaultRule Wrong(std::uint8_t command, std::uint8_t byte) {
  FaultRule r = CommandFault(FaultKind::WrongReply, command);
  r.byte = byte;
  return r;
}

// The start command gets five attempts on an ESC and three on a card; every other step gets one. A
// slow or wrong erase reply ends with "Flash erase timeout!", but a missing 0x31 echo gives the
// generic TX message. CardSecond silences 0xD7 on attempts 1 to 3, so all three attempts fail.
INSTANTIATE_TEST_SUITE_P(
    Handshakes, HandshakeFailure,
    ::testing::Values(
        HandshakeCase{"EscStart", ModeEsc, 1, {CommandFault(FaultKind::Silence, 0xD6)}, 0xD6, 5,
                      u"Update Error: TX=0xd6, TX Timeover!", UpdateStep::StartHandshake},
        HandshakeCase{"EscPrepare", ModeEsc, 1, {Wrong(0x39, 0x62)}, 0x39, 1,
                      u"Update Error: TX=0x39, TX Timeover!", UpdateStep::EscPrepare},
        HandshakeCase{"EscPrepareLate", ModeEsc, 1, {Delayed(0x39, 500)}, 0x39, 1,
                      u"Update Error: TX=0x39, TX Timeover!", UpdateStep::EscPrepare},
        HandshakeCase{"EscErase", ModeEsc, 1, {CommandFault(FaultKind::Silence, 0x31)}, 0x31, 1,
                      u"Update Error: TX=0x31, TX Timeover!", UpdateStep::EscErase},
        HandshakeCase{"EraseStart", ModeEsc, 2, {CommandFault(FaultKind::Silence, 0xD6)}, 0xD6, 5,
                      u"Update Error: TX=0xd6, TX Timeover!", UpdateStep::StartHandshake},
        HandshakeCase{"EraseTooLong", ModeEsc, 2, {Delayed(0x31, 3500)}, 0x31, 1,
                      u"Flash erase timeout!", UpdateStep::FlashErase},
        HandshakeCase{"EraseWrongReply", ModeEsc, 2, {Wrong(0x31, 0x02)}, 0x31, 1,
                      u"Flash erase timeout!", UpdateStep::FlashErase},
        HandshakeCase{"EraseNoEcho", ModeEsc, 2, {NoEcho(0x31)}, 0x31, 1,
                      u"Update Error: TX=0x31, TX Timeover!", UpdateStep::EscErase},
        HandshakeCase{"CardStart", ModeProgramCard, 0, {Wrong(0xD6, 0xD8)}, 0xD6, 3,
                      u"Update Error: TX=0xd6, TX Timeover!", UpdateStep::StartHandshake},
        HandshakeCase{"CardSecond", ModeProgramCard, 0, {CommandFault(FaultKind::Silence, 0xD7, 1), CommandFault(FaultKind::Silence, 0xD7, 2),
                       CommandFault(FaultKind::Silence, 0xD7, 3)},
                      0xD7, 3,
                      u"Update Error: TX=0xd7, TX Timeover!", UpdateStep::CardHandshake}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, EscAnsweringTheStartOnlyAtTheFifthAttemptIsUpdated) {
  Bytes wire;
  WriteFirmware("VX60_V22.mmc", HexLine(4, 1, wire) + "\n");
  Connect(EscSim(1, kVortexa), ModeEsc);
  // Attempts 1 to 4 go unanswered and the fifth is answered, so the run completes after exactly
  // five 0xD6 commands.
  for (int attempt = 1; attempt <= 4; ++attempt) m_sim->AddFault(CommandFault(FaultKind::Silence, 0xD6, attempt));
  Run();
  EXPECT_TRUE(m_ui.Boxes().empty());
  EXPECT_EQ(m_sim->CommandCount(0xD6), 5);
  EXPECT_EQ(m_sim->FlashImage(), wire);
}

struct RecordCase {
  const char* name;
  std::vector<FaultRule> faults;
  // attemptsOfRecord1 is how often the second record (index 1) was written, and imageComplete
  // tells whether every wire byte reached flash.
  std::u16string message;  // empty: the update succeeds
  int attemptsOfRecord1;
  bool imageComplete;
};

class RecordFaults : public UpdateTest, public ::testing::WithParamInterface<RecordCase> {};

// Every protocol meets the same record faults the same way; the ESC record
// protocol stands for the three here, the others share SendRecord.
TEST_P(RecordFaults, RetriesOnlyWhatMayBeRetriedAndNeverSendsTheEcho) {
  const RecordCase& c = GetParam();
  Bytes wire;
  std::string text;
  // Each 8-byte line is 14 bytes on the wire. The CRLF endings are not part of the expected image.
  for (int i = 0; i < 3; ++i) text += HexLine(8, i, wire) + "\r\n";
  WriteFirmware("VX60_V22.mmc", text);
  Connect(EscSim(1, kVortexa), ModeEsc);
  for (const auto& f : c.faults) m_sim->AddFault(f);
  Run();

  if (c.message.empty()) {
    EXPECT_TRUE(m_ui.Boxes().empty());
  } else {
    ExpectOneBox(c.message, MessageIcon::None);
  }
  EXPECT_EQ(m_sim->RecordAttempts(1), c.attemptsOfRecord1);
  const Bytes image = m_sim->FlashImage();
  // Whatever happened, the device holds a prefix of the file's own bytes.
  ASSERT_LE(image.size(), wire.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), wire.begin()));
  EXPECT_EQ(image.size() == wire.size(), c.imageComplete);
  ExpectReidentified();
}

// Corrupts the echo of the record's first attempt with 0x40.
FaultRule CorruptOnce(int record) {
  FaultRule r = RecordFault(FaultKind::CorruptEcho, record, 1);
  r.byte = 0x40;
  return r;
}

FaultRule WrongAck(int record, int attempt) {
  // Replaces the acknowledgement with 0x11 on the given attempt; the case with -1 expects all four
  // attempts to fail.
  FaultRule r = RecordFault(FaultKind::WrongAck, record, attempt);
  r.byte = 0x11;
  return r;
}

FaultRule ShortRecordEcho(int record) {
  // Cuts the record's echo to 3 bytes.
  FaultRule r = RecordFault(FaultKind::ShortEcho, record);
  r.count = 3;
  return r;
}

// A record gets at most four attempts, and a missing or wrong acknowledgement uses one up. A short
// echo, or a corrupted echo that is then acknowledged, ends the run after the first attempt. A
// corrupted echo followed by a missing acknowledgement is retried with the file's own bytes and
// completes.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordFaults,
    ::testing::Values(
        RecordCase{"NoAckFourTimes", {RecordFault(FaultKind::NoAck, 1)},
                   u"Update Error: Data transfer no ack!", 4, false},
        RecordCase{"AckAtTheFourthAttempt",
                   {RecordFault(FaultKind::NoAck, 1, 1), RecordFault(FaultKind::NoAck, 1, 2),
                    WrongAck(1, 3)},
                   u"", 4, true},
        RecordCase{"WrongAckIsAFailedAttempt", {WrongAck(1, -1)},
                   u"Update Error: Data transfer no ack!", 4, false},
        RecordCase{"ShortEchoEndsAtOnce", {ShortRecordEcho(1)},
                   u"Update Error: Data transfer error!", 1, false},
        RecordCase{"RetryAfterCorruptEchoSendsTheFileBytes",
                   {CorruptOnce(1), RecordFault(FaultKind::NoAck, 1, 1)}, u"", 2, true},
        RecordCase{"CorruptEchoAcknowledgedIsAFailure", {CorruptOnce(1)},
                   u"Update Error: Data transfer error!", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrepCase {
  const char* name;
  DeviceMode mode;
  // identified false silences the device before the run. captionIsAppName expects the updater's
  // own name as the box caption instead of kTitle.
  bool identified;
  std::string file;     // written into Firmware/ and selected; "" = nothing selected
  std::string content;
  std::u16string message;
  bool captionIsAppName;
  UpdateCheck check;
};

class PreparationFailure : public UpdateTest, public ::testing::WithParamInterface<PrepCase> {};

TEST_P(PreparationFailure, ShowsAnErrorBoxAndLeavesTheMonitorAlone) {
  const PrepCase& c = GetParam();
  const bool card = c.mode == ModeProgramCard;
  // A file name starting with KX8 picks the block-protocol ESC (type 2).
  Connect(card ? WithUpdate(CardSim(kCorvid), kCorvidNew) : EscSim(c.file.find("KX8") == 0 ? 2 : 1, kVortexa),
          c.mode);
  if (c.file.empty()) {
    m_ui.selection.reset();
  } else if (c.file == "missing.mmc" || c.file == "../ProductData.mmc") {
    // A name leading out of Firmware/ finds a good file there: only the
    // guard of the name keeps it from being sent.
    if (!c.content.empty()) test::WriteFile(m_dir / "Firmware" / c.file, c.content);
    m_ui.selection = FromUtf8(c.file.substr(0, c.file.rfind('.')));
  } else {
    WriteFirmware(c.file, c.content);
  }
  if (!c.identified) {
    // A device gone silent: the monitor keeps the port open and does not
    // identify it again.
    m_sim->AddFault(CommandFault(FaultKind::Silence, card ? 0xD4 : 0xD5));
    ASSERT_TRUE(test::WaitUntil([&] { return m_link->State() == DezaPortOpen; }, std::chrono::seconds(3)));
  }
  if (c.file.find("KX8") == 0) {
    SIdentity id = m_link->Identity();
    // The erase protocol is chosen by update type "2" (see UpdateDispatch), so the KX8 cases set
    // it to reach that protocol's file checks.
    id.m_strUpdateType = u"2";
    m_link->SetIdentity(id);
  }
  Run();

  ExpectOneBox(c.message, MessageIcon::Error, c.captionIsAppName ? u"deza-test" : kTitle);
  ExpectResult(UpdateOutcome::Refused, c.check, UpdateStep::None, c.message);
  EXPECT_TRUE(m_link->MonitorRunning());
  EXPECT_FALSE(m_link->IdentificationPending());
  // A refused run never reaches the device: no 0x39 and no first transfer command (0xD6 for a
  // card, 0x31 for an ESC).
  EXPECT_EQ(m_sim->CommandCount(0x39), 0);
  EXPECT_EQ(m_sim->CommandCount(card ? 0xD6 : 0x31), 0) << "the device was touched";
}

// Files are judged before the monitor stops. Blank lines alone count as empty, while a bad hex
// digit or a blank line between records is a format error. A block file must be a non-empty
// multiple of 24, so 25 bytes fail. Card hex must be uppercase. "0003ABCD" declares 3 body bytes
// but carries 2.
INSTANTIATE_TEST_SUITE_P(
    Checks, PreparationFailure,
    ::testing::Values(
        PrepCase{"EscNotIdentified", ModeEsc, false, "VX60_V22.mmc", ":00\n", u"ESC Connection Error!", false, UpdateCheck::Connection},
        PrepCase{"EscNothingSelected", ModeEsc, true, "", "", u"Please select a ESC firmware version!", false, UpdateCheck::Selection},
        PrepCase{"EscMissingFile", ModeEsc, true, "missing.mmc", "", u"The firmware file does not exist!", false, UpdateCheck::FileMissing},
        PrepCase{"NameLeavingTheFolder", ModeEsc, true, "../ProductData.mmc", ":0011\n",
                 u"The firmware file does not exist!", false, UpdateCheck::FileMissing},
        PrepCase{"EscEmptyFile", ModeEsc, true, "VX60_V22.mmc", "\n\n", u"The file is empty!", true, UpdateCheck::FileContent},
        PrepCase{"EscBadLineRefusedUpFront", ModeEsc, true, "VX60_V22.mmc", ":0011\n:0022\n:00zz\n",
                 u"Update Error: Update file format error!", false, UpdateCheck::FileContent},
        PrepCase{"EscEmptyLineBetweenRecords", ModeEsc, true, "VX60_V22.mmc", ":0011\n\n:0022\n",
                 u"Update Error: Update file format error!", false, UpdateCheck::FileContent},
        PrepCase{"EraseEmptyFile", ModeEsc, true, "KX8_V11.mmc", "", u"Invalid upgrade file!", true, UpdateCheck::FileContent},
        PrepCase{"EraseNotAMultipleOf24", ModeEsc, true, "KX8_V11.mmc", std::string(25, 'x'),
                 u"Invalid upgrade file!", true, UpdateCheck::FileContent},
        PrepCase{"CardNotIdentified", ModeProgramCard, false, "CVC_V16.xup", "0001AB",
                 u"Program Card Connection Error!", false, UpdateCheck::Connection},
        PrepCase{"CardNothingSelected", ModeProgramCard, true, "", "",
                 u"Please select a Program Card firmware version!", false, UpdateCheck::Selection},
        PrepCase{"CardEmptyImage", ModeProgramCard, true, "CVC_V16.xup", "0", u"The file is empty!", false, UpdateCheck::FileContent},
        PrepCase{"CardLowerCase", ModeProgramCard, true, "CVC_V16.xup", "0001ab",
                 u"Update Error: Update file format error!", false, UpdateCheck::FileContent},
        PrepCase{"CardRecordPastTheEnd", ModeProgramCard, true, "CVC_V16.xup", "0003ABCD",
                 u"Update Error: Update file format error!", false, UpdateCheck::FileContent}),
    [](const auto& info) { return std::string(info.param.name); });

// The record file is read twice and the block file measured before the
// monitor stops; whatever happens to the file in between, while the ESC
// takes its time over 0x31, the device gets no byte the measurement did not
// cover, and the run says what went wrong.
struct ChangeCase {
  const char* name;
  int escType;
  std::function<void(const std::filesystem::path&)> change;
  std::u16string message;
  MessageIcon icon;
  // Records for the record protocol, 24-byte blocks for the block protocol.
  int acknowledged;  // records or blocks
  UpdateStep step;
};

class FileChangedDuringTheHandshake : public UpdateTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FileChangedDuringTheHandshake, EndsWithItsMessageAndResumesTheMonitor) {
  const ChangeCase& c = GetParam();
  SimConfig config = EscSim(c.escType, c.escType == 2 ? kKestrel : kVortexa);
  // Within the 0x31 limits of both protocols (1000 and 3000 ms), with room
  // for the change to land before the file is read again.
  config.eraseTimeMs = c.escType == 2 ? 1500 : 600;
  if (c.escType == 2) {
    std::string blocks;
    for (int i = 0; i < 240; ++i) blocks += static_cast<char>(i * 7);
    WriteFirmware("KX8_V11.mmc", blocks);
  } else {
    Bytes wire;
    std::string text;
    for (int i = 0; i < 3; ++i) text += HexLine(8, i, wire) + "\r\n";
    WriteFirmware("VX60_V22.mmc", text);
  }
  // The path the changer thread rewrites, the same file WriteFirmware selected.
  const auto path = m_dir / "Firmware" / (c.escType == 2 ? "KX8_V11.mmc" : "VX60_V22.mmc");
  Connect(config, ModeEsc);
  // Waits up to 20 s for the first 0x31 and changes the file while the simulated erase is still
  // running.
  std::thread changer([&] {
    if (m_sim->WaitFor([&] { return m_sim->CommandCount(0x31) >= 1; }, 20000)) c.change(path);
  });
  int acknowledged = -1;
  // Records the number of acknowledged records or blocks at the moment the failure box appears.
  m_ui.onBox = [&] { acknowledged = static_cast<int>(m_sim->AcknowledgedRecords().size()); };
  Run();
  changer.join();

  ExpectOneBox(c.message, c.icon, u"Velbrook Vevaro ORSAN USB Deza");
  ExpectResult(UpdateOutcome::TransferFailed, UpdateCheck::None, c.step, c.message);
  EXPECT_EQ(acknowledged, c.acknowledged);
  // 0x31 goes out exactly once; a changed file never leads to a second erase.
  EXPECT_EQ(m_sim->CommandCount(0x31), 1);
  ExpectReidentified();
}

void AppendTo(const std::filesystem::path& path, const std::string& more) {
  // Opens the file in binary append mode, so existing bytes stay and the additions land at the
  // end.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << more;
}

// Added lines are sent (5 records) and then fail the byte count. After removal, 1 record is sent.
// A broken line stops the run after the first record. Added blocks are not sent: the 10 measured
// blocks go out and the count then fails. Cutting the file to 100 bytes sends 4 whole blocks (96
// bytes). A file that has gone away shows the error icon; one that cannot be read shows none.
INSTANTIATE_TEST_SUITE_P(
    Changes, FileChangedDuringTheHandshake,
    ::testing::Values(
        ChangeCase{"RecordLinesAdded", 1,
                   [](const std::filesystem::path& p) {
                     Bytes unused;
                     AppendTo(p, HexLine(8, 7, unused) + "\r\n" + HexLine(8, 8, unused) + "\r\n");
                   },
                   u"Update Error: transfer bytes number error!", MessageIcon::None, 5, UpdateStep::ByteCount},
        ChangeCase{"RecordLinesRemoved", 1,
                   [](const std::filesystem::path& p) {
                     Bytes unused;
                     test::WriteFile(p, HexLine(8, 0, unused) + "\r\n");
                   },
                   u"Update Error: transfer bytes number error!", MessageIcon::None, 1, UpdateStep::ByteCount},
        ChangeCase{"RecordLineBrokenAfterSizing", 1,
                   [](const std::filesystem::path& p) {
                     Bytes unused;
                     test::WriteFile(p, HexLine(8, 0, unused) + "\r\n:00zz\r\n" + HexLine(8, 2, unused) + "\r\n");
                   },
                   u"Update Error: Update file format error!", MessageIcon::None, 1, UpdateStep::RecordContent},
        // The updater's own memory read from address 0: it opens as a
        // regular file and fails at the first read.
        ChangeCase{"RecordFileUnreadableAfterSizing", 1,
                   [](const std::filesystem::path& p) {
                     std::filesystem::remove(p);
                     std::filesystem::create_symlink("/proc/self/mem", p);
                   },
                   u"Read File Error!", MessageIcon::None, 0, UpdateStep::FileReopen},
        ChangeCase{"RecordFileGoneAtTheSecondOpening", 1,
                   [](const std::filesystem::path& p) { std::filesystem::remove(p); },
                   u"Read File Error!", MessageIcon::Error, 0, UpdateStep::FileReopen},
        ChangeCase{"BlocksAddedAreNotSent", 2,
                   [](const std::filesystem::path& p) { AppendTo(p, std::string(48, '\x55')); },
                   u"Update Error: transfer bytes number error!", MessageIcon::None, 10, UpdateStep::ByteCount},
        // Four whole blocks and a piece of the fifth: the piece is never sent.
        ChangeCase{"BlocksRemovedEndAtTheShortBlock", 2,
                   [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100); },
                   u"Update Error: transfer bytes number error!", MessageIcon::None, 4, UpdateStep::ByteCount}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop asked for while a record is acknowledged ends every protocol the
// same way: after that record, before the next one is written.
struct StopCase {
  const char* name;
  DeviceMode mode;
  int escType;
  // The status expected once the first record is acknowledged.
  std::u16string firstPercent;
};

class StopAfterARecord : public UpdateTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAfterARecord, EndsStoppedWithTheRecordsAcknowledgedSoFar) {
  const StopCase& c = GetParam();
  // The first record is 10 bytes for the card, 24 for a block, and 14 wire bytes for an ESC line.
  Bytes first;  // the bytes of the first record or block
  if (c.mode == ModeProgramCard) {
    Bytes image;
    WriteFirmware("CVC_V16.xup", XupText({8, 8, 8}, image));
    first.assign(image.begin(), image.begin() + 10);
    Connect(CardSim(), ModeProgramCard);
  } else if (c.escType == 2) {
    std::string blocks;
    for (int i = 0; i < 72; ++i) blocks += static_cast<char>(i * 5);
    WriteFirmware("KX8_V11.mmc", blocks);
    first.assign(blocks.begin(), blocks.begin() + 24);
    Connect(EscSim(2, kKestrel), ModeEsc);
  } else {
    Bytes unused;
    std::string text = HexLine(8, 0, first) + "\n";
    for (int i = 1; i < 3; ++i) text += HexLine(8, i, unused) + "\n";
    WriteFirmware("VX60_V22.mmc", text);
    Connect(EscSim(1, kVortexa), ModeEsc);
  }
  m_ui.onProgress = [&](const SUpdateProgress& progress) {
    // Asks for the stop when progress reports exactly the first record's bytes, i.e. as that
    // record is acknowledged.
    if (progress.sent == first.size()) m_updater->RequestAbort();
  };
  int writesOfTheSecond = -1;  // the simulator counts records from 0
  m_ui.onBox = [&] { writesOfTheSecond = m_sim->RecordAttempts(1); };
  Run();

  const std::u16string stopped = u"Update stopped by the user before the end!";
  ExpectOneBox(stopped, MessageIcon::None);
  ExpectResult(UpdateOutcome::Stopped, UpdateCheck::None, UpdateStep::None, stopped);
  EXPECT_EQ(m_sim->FlashImage(), first);
  // The second record was never written, not even once.
  EXPECT_EQ(writesOfTheSecond, 0);
  // Only the first percentage shows: 10/30, 14/42 and 24/72 all give 33.
  EXPECT_EQ(m_ui.Status(), std::vector<std::u16string>{c.firstPercent});
  ExpectReidentified();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, StopAfterARecord,
    ::testing::Values(StopCase{"ProgramCard", ModeProgramCard, 0, CardPercent(33)},
                      StopCase{"EscRecords", ModeEsc, 1, EscPercent(33)},
                      StopCase{"EscBlocks", ModeEsc, 2, EscPercent(33)}),
    [](const auto& info) { return std::string(info.param.name); });

// The update type picks the protocol; only the exact text "2" means erase.
// No device is needed to tell them apart: the record protocol refuses a
// block file while sizing it, the erase protocol accepts it and then finds
// the port closed.
TEST(UpdateDispatch, OnlyTheExactTypeTwoRunsTheEraseUpdate) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "Firmware");
  // 48 bytes are two valid blocks but no record file, which tells the two protocols apart.
  test::WriteFile(dir / "Firmware" / "F.mmc", std::string(48, '\x07'));
  ProductDb db;
  RecordingUi ui;
  ui.selection = u"F";
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"2", u"Update Error: TX=0xd6, TX Timeover!"},
      {u"02", u"Update Error: Update file format error!"},
      {u" 2", u"Update Error: Update file format error!"},
      {u"2 ", u"Update Error: Update file format error!"},
      {u"", u"Update Error: Update file format error!"},
  };
  for (const auto& [type, message] : cases) {
    // The lambda adds no SSerInfo entries, and no port is fixed here.
    CDezaLink link(db, ui, [](std::vector<SSerInfo>&) {});
    CFirmwareUpdater updater(link, ui, FromUtf8(dir.path().string() + "/"), u"deza-test");
    link.SetDeviceMode(ModeEsc);
    // Forces the identified state through the test helper, with no device behind it.
    LinkStateForTests::SetState(link, DezaIdentified);
    SIdentity id;
    id.m_strUpdateType = type;
    link.SetIdentity(id);
    const auto before = ui.Boxes().size();
    // Runs the worker body on the test's own thread, so the box is already there when it returns.
    updater.UpdateThreadProc();
    ASSERT_EQ(ui.Boxes().size(), before + 1);
    // Only "2" reaches the start handshake and fails there with no port. "02", " 2", "2 " and ""
    // take the record path and refuse the file while sizing it.
    EXPECT_EQ(ToUtf8(ui.Boxes().back().text), ToUtf8(message)) << "type '" << ToUtf8(type) << "'";
  }
}

TEST(UpdateDispatch, NoDeviceModeRunsNothingAndMarksTheWorkerIdle) {
  ProductDb db;
  RecordingUi ui;
  CDezaLink link(db, ui, [](std::vector<SSerInfo>&) {});
  CFirmwareUpdater updater(link, ui, u"/nonexistent/", u"deza-test");
  // With no device mode set, the worker starts, does nothing, marks itself idle and reports
  // NothingRun without a box, a status or a started monitor.
  ASSERT_TRUE(updater.StartUpdate());
  updater.WaitForWorker();
  EXPECT_EQ(updater.m_bUpdateIdle, 1);
  EXPECT_TRUE(ui.Boxes().empty());
  EXPECT_TRUE(ui.Status().empty());
  EXPECT_EQ(updater.LastResult().outcome, UpdateOutcome::NothingRun);
  EXPECT_FALSE(link.MonitorRunning());
}

}  // namespace

class FirmwareUpdaterTestPeer {
 public:
  // Reaches the updater's SendRecord and ReportProgress for the tests below; a refused record
  // counts only when the outcome is WriteOrEchoFailed.
  static bool SendRecordRefuses(CFirmwareUpdater& updater, const std::uint8_t* data, unsigned len) {
    return updater.SendRecord(data, len, 0x01) == CFirmwareUpdater::SendOutcome::WriteOrEchoFailed;
  }
  static void ReportProgress(CFirmwareUpdater& updater, std::uint32_t sent, std::uint32_t total,
                             std::uint32_t& lastShown, DeviceMode mode) {
    updater.ReportProgress(sent, total, lastShown, mode);
  }
};

namespace {

// A record longer than one write can carry is refused by SendRecord itself,
// before a byte goes out, whoever calls it.
TEST_F(UpdateTest, SendRecordRefusesMoreThan255BytesBeforeWriting) {
  Connect(EscSim(1, kVortexa), ModeEsc);
  // The monitor is stopped and the recording cleared, so Received holds only what SendRecord
  // itself wrote.
  m_link->StopMonitor();
  m_sim->ResetRecording();
  const Bytes record(300, 0x3A);
  // Both lengths exceed 255, the largest record one write accepts.
  for (unsigned len : {256u, 300u}) {
    EXPECT_TRUE(FirmwareUpdaterTestPeer::SendRecordRefuses(*m_updater, record.data(), len)) << len;
  }
  EXPECT_EQ(m_sim->Received().size(), 0u);
}

TEST(UpdateProgress, ShowsOnlyChangedPercentagesAndNeverZero) {
  ProductDb db;
  RecordingUi ui;
  CDezaLink link(db, ui, [](std::vector<SSerInfo>&) {});
  CFirmwareUpdater updater(link, ui, u"/", u"deza-test");
  // lastShown starts at 0. 5/1000 is 0%, reported but not shown. 10 gives 1%, shown. 15 is still
  // 1%, so it is unchanged. 1000 gives 100%.
  std::uint32_t last = 0;
  for (std::uint32_t sent : {5u, 10u, 15u, 1000u}) {
    FirmwareUpdaterTestPeer::ReportProgress(updater, sent, 1000, last, ModeEsc);
  }
  EXPECT_EQ(ui.Status(), (std::vector<std::u16string>{u"ESC Firmware Save \u2026. 1%",
                                                     u"ESC Firmware Save \u2026. 100%"}));
  // The data of every record, the unchanged percentages included.
  const auto progress = ui.Progress();
  ASSERT_EQ(progress.size(), 4u);
  const std::uint32_t percent[] = {0, 1, 1, 100};
  const bool changed[] = {false, true, false, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(progress[i].total, 1000u);
    EXPECT_EQ(progress[i].percent, percent[i]) << i;
    EXPECT_EQ(progress[i].percentChanged, changed[i]) << i;
  }
}

// The end is told after the worker is marked idle, so whoever hears it may
// start the next run at once, even from the worker's own thread.
TEST(UpdateEnd, IsToldAfterTheWorkerIsIdleAndMayStartTheNextRun) {
  ProductDb db;
  RecordingUi ui;
  CDezaLink link(db, ui, [](std::vector<SSerInfo>&) {});
  CFirmwareUpdater updater(link, ui, u"/nonexistent/", u"deza-test");
  // Atomic because the worker thread increments it while the test thread polls it.
  std::atomic<int> ended{0};
  std::vector<bool> runningWhenTold;
  std::vector<bool> restarted;
  ui.onUpdateEnded = [&](const SUpdateResult&) {
    runningWhenTold.push_back(updater.WorkerRunning());
    // Only the first end starts a second run, from inside the callback on the worker's thread; the
    // second end does not restart.
    if (ended++ == 0) restarted.push_back(updater.StartUpdate());
  };
  ASSERT_TRUE(updater.StartUpdate());
  ASSERT_TRUE(test::WaitUntil([&] { return ended.load() == 2; }, std::chrono::seconds(10)));
  updater.WaitForWorker();
  // The worker was not running either time the end was reported.
  EXPECT_EQ(runningWhenTold, (std::vector<bool>{false, false}));
  EXPECT_EQ(restarted, (std::vector<bool>{true}));
  const auto results = ui.Results();
  ASSERT_EQ(results.size(), 2u);
  for (const SUpdateResult& r : results) {
    EXPECT_EQ(r.outcome, UpdateOutcome::NothingRun);
    EXPECT_TRUE(r.text.empty());
  }
}

}  // namespace
}  // namespace deza
