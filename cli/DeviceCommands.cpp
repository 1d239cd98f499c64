// The commands that talk to a device: identify and flash.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/DeviceSession.h"
#include "cli/Interrupt.h"
#include "cli/Platform.h"
#include "cli/TerminalUi.h"
#include "history/UpdateHistory.h"
#include "history/UpdateRecorder.h"
#include "link/AppPaths.h"
#include "link/Text.h"
#include "update/FirmwareUpdater.h"
#include "update/UpdateRules.h"

namespace deza::cli {

using nlohmann::json;

namespace {

constexpr auto kSecondCtrlCWithin = std::chrono::seconds(5);
// Windows ends the process about 5 s after the console closes: the current
// record gets 4 s to be acknowledged, then the port is closed regardless.
constexpr auto kStopBeforeTheSessionEnds = std::chrono::seconds(4);

SessionOptions ToSessionOptions(const DeviceOptions& options) {
  SessionOptions session;
  session.mode = options.device == "card" ? ModeProgramCard : ModeEsc;
  session.fixMode = options.fixMode;
  session.port = DevicePathOfPortOption(options.port);
  session.timeout = std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
  return session;
}

json IdentityJson(const SIdentity& id, const std::string& port) {
  return {{"hardware_model", ToUtf8(id.m_strHwModel)}, {"firmware_model", ToUtf8(id.m_strSwModel)},
          {"firmware_name", ToUtf8(id.m_strFwName)},   {"firmware_file", ToUtf8(id.m_strFwFile)},
          {"update_type", ToUtf8(id.m_strUpdateType)}, {"port", port}};
}

std::string IdentityText(const SIdentity& id, const std::string& port) {
  return "Hardware model: " + ToUtf8(id.m_strHwModel) + "\nFirmware model: " + ToUtf8(id.m_strSwModel) +
         "\nFirmware name:  " + ToUtf8(id.m_strFwName) + "\nFirmware file:  " + ToUtf8(id.m_strFwFile) +
         "\nUpdate type:    " + ToUtf8(id.m_strUpdateType) + "\nPort:           " + port;
}

// Ctrl-C: outside a transfer the run ends at once; during one the first
// press only warns, since a device left half-written will not start, and a
// second press soon after stops the transfer after its current record.
class CtrlCPolicy {
 public:
  CtrlCPolicy(Console& console, DeviceSession& session, TraceWriter* trace)
      : m_console(console), m_session(session), m_trace(trace) {}

  void BeginTransfer(CFirmwareUpdater* updater) {
    std::lock_guard lock(m_mutex);
    m_updater = updater;
  }
  void EndTransfer(const SUpdateResult& result) {
    {
      std::lock_guard lock(m_mutex);
      m_updater = nullptr;
      m_result = result;
    }
    m_transferEnded.notify_all();
  }

  // The console closing, log-off or shutdown: the process is about to be
  // killed. A transfer stops after its current record at once, like the
  // second Ctrl-C, since no one is left to answer the warning; then the port
  // is closed and the console put back before the process goes.
  void OnSessionEnd() {
    std::unique_lock lock(m_mutex);
    if (m_updater == nullptr) ExitNow(ExitCode::Interrupted, "Interrupted.");
    m_console.Message("Stopping after the current record.");
    m_updater->RequestAbort();
    m_transferEnded.wait_for(lock, kStopBeforeTheSessionEnds, [this] { return m_updater == nullptr; });
    // The stop has been told by the update itself. The main thread, which
    // would tell the end of the run, waits for this one and never gets to:
    // a script reading --json gets the event here.
    if (!m_result) ExitNow(ExitCode::UpdateFailed, nullptr);
    const ExitCode code = ExitCodeForUpdate(*m_result);
    if (m_console.json() && code != ExitCode::Ok) {
      m_console.Event({{"event", "failed"}, {"message", ToUtf8(m_result->text)}, {"exit_code", ToInt(code)}});
    }
    ExitNow(code, nullptr);
  }

  void OnCtrlC() {
    std::lock_guard lock(m_mutex);
    if (m_updater == nullptr) ExitNow(ExitCode::Interrupted, "Interrupted.");
    const auto now = std::chrono::steady_clock::now();
    if (m_warned && now - m_warnedAt <= kSecondCtrlCWithin) {
      m_console.Message("Stopping after the current record.");
      m_updater->RequestAbort();
      return;
    }
    m_warned = true;
    m_warnedAt = now;
    m_console.Message(std::string("Stopping now leaves the ") + m_session.DeviceName() +
                      " half-written: it will not work until a firmware is written completely. "
                      "The update goes on; press Ctrl-C again within 5 seconds to stop it after "
                      "the current record.");
  }

 private:
  [[noreturn]] void ExitNow(ExitCode code, const char* message) {
    // The port is released first so that the tty's exclusive mode goes with it.
    m_session.link().m_serial.ClosePort();
    if (m_trace) m_trace->Flush();
    if (message != nullptr) m_console.Message(message);
    // _Exit runs no destructor: the console is put back here.
    PreparedConsole::Restore();
    std::_Exit(ToInt(code));
  }

  Console& m_console;
  DeviceSession& m_session;
  TraceWriter* m_trace;
  std::mutex m_mutex;
  std::condition_variable m_transferEnded;
  CFirmwareUpdater* m_updater = nullptr;
  std::optional<SUpdateResult> m_result;  // the transfer's, once it has ended
  bool m_warned = false;
  std::chrono::steady_clock::time_point m_warnedAt;
};

DeviceMode ModeOf(const DeviceOptions& options) { return options.device == "card" ? ModeProgramCard : ModeEsc; }

// After a run of this device kind that was cut off or failed on the device,
// what to do is said before anything else.
void AdviseAfterBrokenRun(Console& console, DeviceMode mode) {
  const std::filesystem::path folder = HistoryFolder();
  if (folder.empty()) return;
  CUpdateHistory history(folder);
  if (const auto advice = RecoveryAdvice(history, mode)) console.Message(ToUtf8(*advice));
}

// Everything a device command holds for its run, in the order it is built
// and torn down. A run that may write the device is recorded in the update
// history, its bytes traced there as well as to --trace.
struct DeviceRun {
  DeviceRun(const GlobalOptions& global, const DeviceOptions& options, bool record = false)
      : console(options.json, global.quiet), trace(MakeTrace(global)), ui(console) {
    OpenDatabase(db, global, console);
    session = std::make_unique<DeviceSession>(db, ui, ToSessionOptions(options), trace.get());
    if (const std::filesystem::path folder = HistoryFolder(); record && !folder.empty()) {
      recorder = std::make_unique<CUpdateRecorder>(folder, kFrontEndCli, session->link(), db, trace.get());
      session->link().m_serial.SetTrace(recorder.get());
    }
    policy = std::make_unique<CtrlCPolicy>(console, *session, trace.get());
    watcher = std::make_unique<InterruptWatcher>([this] { policy->OnCtrlC(); }, [this] { policy->OnSessionEnd(); });
    AdviseAfterBrokenRun(console, ModeOf(options));
  }
  ~DeviceRun() {
    watcher.reset();
    session.reset();
  }

  Console console;
  std::unique_ptr<TraceWriter> trace;
  TerminalUi ui;
  ProductDb db;
  std::unique_ptr<DeviceSession> session;
  std::unique_ptr<CUpdateRecorder> recorder;  // outlives the session's last byte: reset after it
  std::unique_ptr<CtrlCPolicy> policy;
  std::unique_ptr<InterruptWatcher> watcher;
};

// Where the update finds the firmware: the folder and the entry it asks for.
struct FirmwareChoice {
  std::u16string dir;  // empty: the firmware folder
  std::u16string item;
};

bool NamesFile(const std::string& firmware) {
  std::error_code ec;
  constexpr auto kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  return firmware.find('/') != std::string::npos || firmware.find(kSeparator) != std::string::npos ||
         std::filesystem::exists(Utf8Path(firmware), ec);
}

// A file given by path: the update looks in its folder for its base name, so
// its extension must be the one the update appends, as the file system
// compares names.
FirmwareChoice ChooseFile(const std::string& firmware, DeviceMode mode, Console& console) {
  const std::filesystem::path path = Utf8Path(firmware);
  const std::string wanted = ToUtf8(std::u16string(FirmwareExtension(mode)));
  if (!HasFileExtension(FromUtf8(PathText(path.filename())), FirmwareExtension(mode))) {
    throw CliFailure(ExitCode::FileRefused, firmware + ": " +
                                                (mode == ModeProgramCard ? "a Program Card" : "an ESC") +
                                                " firmware file ends in " + wanted);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    const std::string text = ToUtf8(kTextNoFirmwareFile);
    console.Message(text);
    throw CliFailure(ExitCode::FileRefused, text, true);
  }
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  return {FromUtf8(PathText(absolute.parent_path()) + "/"), FromUtf8(PathText(absolute.stem()))};
}

// A FileName from the identified model's list, as the window would list it.
FirmwareChoice ChooseListed(const std::string& firmware, DeviceMode mode, ProductDb& db,
                            const SIdentity& id) {
  const std::u16string& model = FirmwareListModel(id);
  const std::vector<std::u16string> list =
      mode == ModeProgramCard ? db.FillCardFirmwareList() : db.FillEscFirmwareList(model);
  const std::u16string name = FromUtf8(firmware);
  if (std::find(list.begin(), list.end(), name) != list.end()) return {{}, name};
  std::string known;
  for (const std::u16string& entry : list) known += (known.empty() ? "" : ", ") + ToUtf8(entry);
  throw CliFailure(ExitCode::FileRefused,
                   firmware + " is not in the firmware list of " +
                       (model.empty() && mode == ModeEsc ? std::string("this unknown ESC") : ToUtf8(model)) +
                       (known.empty() ? " (the list is empty)" : " (" + known + ")") +
                       "; a file path may be given instead");
}

// The warning of the window's ESC SAVE, answered by --yes or by the user.
void ConfirmMismatch(const FlashOptions& options, Console& console) {
  console.Message(ToUtf8(kModelMismatchWarning));
  if (options.yes) return;
  if (!StdinIsTerminal()) {
    throw CliFailure(ExitCode::Declined, "not updated: give --yes to update all the same");
  }
  std::fputs("Update anyway? [y/N] ", stderr);
  std::fflush(stderr);
  std::string answer;
  std::getline(std::cin, answer);
  if (answer != "y" && answer != "Y" && answer != "yes") throw CliFailure(ExitCode::Declined, "not updated");
}

// The update's own verdict. A failure's text has been shown as it stands,
// in its box; a run that chose no operation showed nothing.
void RequireSuccess(const SUpdateResult& result) {
  const ExitCode code = ExitCodeForUpdate(result);
  if (code == ExitCode::Ok) return;
  if (result.outcome == UpdateOutcome::NothingRun) {
    throw CliFailure(code, "the update ended without completing");
  }
  throw CliFailure(code, ToUtf8(result.text), true);
}

// Said once: the update itself went on regardless.
void TellHistoryFault(DeviceRun& run) {
  if (!run.recorder) return;
  if (const auto notice = run.recorder->TakeFaultNotice()) run.console.Message(ToUtf8(*notice));
}

ExitCode Flash(DeviceRun& run, const GlobalOptions& global, const FlashOptions& options) {
  const DeviceMode mode = ModeOf(options.device);
  const bool byPath = NamesFile(options.firmware);
  FirmwareChoice choice;
  if (byPath) choice = ChooseFile(options.firmware, mode, run.console);

  const SIdentity id = run.session->Identify();
  const std::string port = run.session->PortPath();
  if (run.console.json()) {
    json event = IdentityJson(id, port);
    event["event"] = "identified";
    run.console.Event(event);
  } else {
    run.console.Info(IdentityText(id, port));
  }
  if (!byPath) choice = ChooseListed(options.firmware, mode, run.db, id);
  if (mode == ModeEsc && ModelsDiffer(id)) ConfirmMismatch(options, run.console);

  CFirmwareUpdater updater(run.session->link(), run.ui, ExecutableDir(), ExecutableName());
  if (!choice.dir.empty()) {
    updater.SetFirmwareDir(choice.dir);
  } else if (const std::u16string dir = FirmwareDirOption(global); !dir.empty()) {
    updater.SetFirmwareDir(dir);
  }
  run.ui.SetSelection(choice.item);
  run.ui.SetProgressLabel(ToUtf8(std::u16string(SaveLabel(mode))));
  if (run.recorder) updater.SetObserver(run.recorder.get());
  run.policy->BeginTransfer(&updater);
  const SUpdateResult result = updater.UpdateThreadProc();
  run.policy->EndTransfer(result);
  TellHistoryFault(run);
  RequireSuccess(result);

  const std::optional<SIdentity> now = run.session->WaitForNewIdentity();
  if (!now) {
    throw CliFailure(ExitCode::Link, "the firmware was written, but the device was not identified again");
  }
  if (run.recorder) {
    run.recorder->SetFirmwareAfter(now->m_strFwName);
    TellHistoryFault(run);
  }
  if (run.console.json()) {
    run.console.Event({{"event", "finished"}, {"firmware_name", ToUtf8(now->m_strFwName)}});
  } else {
    run.console.Result("New firmware name: " + ToUtf8(now->m_strFwName));
  }
  return ExitCode::Ok;
}

}  // namespace

ExitCode RunIdentify(const GlobalOptions& global, const DeviceOptions& options) {
  DeviceRun run(global, options);
  const SIdentity id = run.session->Identify();
  const std::string port = run.session->PortPath();
  run.session->Close();
  if (run.console.json()) {
    run.console.Event(IdentityJson(id, port));
  } else {
    run.console.Result(IdentityText(id, port));
  }
  return ExitCode::Ok;
}

ExitCode RunFlash(const GlobalOptions& global, const FlashOptions& options) {
  try {
    DeviceRun run(global, options.device, true);
    return Flash(run, global, options);
  } catch (const CliFailure& failure) {
    if (options.device.json) {
      Console(true, global.quiet)
          .Event({{"event", "failed"}, {"message", failure.what()}, {"exit_code", ToInt(failure.code())}});
    }
    throw;
  }
}

}  // namespace deza::cli
