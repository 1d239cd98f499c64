/*
 * Runs full firmware updates against the device simulator for each chosen update kind. BenchCase
 * writes the case's firmware file into a scratch directory. It then alternates two things on the
 * same simulator: a bare client that replays the case's byte exchange, and a ProgramRun that wires
 * a fresh link, updater, recorder and BenchUi together. It pauses between them so the device can
 * leave its update phase. A ProgramRun identifies the device, starts the monitor and times
 * StartUpdate until the completion status text appears. Paced results print as figure1 ratios to
 * the wire limit; unpaced results print as figure2 microseconds per record.
 */
#include "bench/TransferBench.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <iomanip>
#include <memory>
#include <thread>

#include "history/UpdateRecorder.h"
#include "link/Text.h"
#include "update/FirmwareUpdater.h"

namespace deza::bench {
namespace {

// ok starts false, so every early return from ProgramRun::Run counts as a failure.
struct RunResult {
  bool ok = false;
  double seconds = 0;      // StartUpdate to the completion text
  double workerCpu = 0;    // the update worker thread, whole run
  double processCpu = 0;   // the whole process (the simulator's thread included)
  std::size_t simSent = 0; // what the device side sent meanwhile
};

// The same exchange as the updater's, with nothing around it: write, then
// take back the echo and reply. Returns the seconds taken, or -1.
double RunBareClient(const std::string& port, const std::vector<Exchange>& wire) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::uint8_t buf[512];
  bool ok = true;
  const auto t0 = Clock::now();
  for (const auto& e : wire) {
    if (::write(fd, e.write.data(), e.write.size()) != static_cast<ssize_t>(e.write.size())) ok = false;
    // Each exchange waits for e.replyBytes bytes in total, the echo plus the reply. Each poll may
    // wait 5 s, and a timeout, a read error or a zero-byte read fails the run.
    for (std::size_t got = 0; ok && got < e.replyBytes;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) ok = false;
      // Asking only for the bytes still due keeps the next exchange's bytes from being consumed
      // here.
      const ssize_t r = ok ? ::read(fd, buf, e.replyBytes - got) : -1;
      if (r <= 0) ok = false;
      got += r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    if (!ok) break;
  }
  const double seconds = SecondsBetween(t0, Clock::now());
  ::close(fd);
  return ok ? seconds : -1;
}

// Built once per run, so each update gets a fresh link, UI, updater and recorder. The case and
// simulator are held by reference and must outlive the object.
class ProgramRun {
 public:
  ProgramRun(const UpdateCase& c, sim::DeviceSimulator& sim, ProductDb& db,
             const std::filesystem::path& dir)
      : m_case(c), m_sim(sim), m_link(db, m_ui) {
    m_link.SetFixedPort(sim.SlavePath());
    m_link.SetDeviceMode(c.mode);
    // The scratch directory is passed with a trailing slash; BenchCase has already filled its
    // Firmware subdirectory.
    m_updater = std::make_unique<CFirmwareUpdater>(m_link, m_ui, FromUtf8(dir.string() + "/"), u"deza-bench");
    // Recorded as the front ends record every run: the history row and the
    // run's wire trace are part of what a transfer costs.
    m_recorder = std::make_unique<CUpdateRecorder>(dir / "history", kFrontEndCli, m_link, db);
    m_updater->SetObserver(m_recorder.get());
    // The recorder is both the updater's observer and the serial port's trace sink.
    m_link.m_serial.SetTrace(m_recorder.get());
    m_ui.Select(FromUtf8(c.item));
  }

  // The device identified by a running monitor, as when the user clicks SAVE.
  RunResult Run() {
    RunResult r;
    // Two passes by hand, as in the idle bench, identify the device before the monitor thread
    // runs. If identification fails, r comes back with ok false.
    m_link.MonitorPass();
    m_link.MonitorPass();
    if (m_link.State() != DezaIdentified) return r;
    m_link.StartMonitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::u16string done = m_case.mode == ModeProgramCard ? kCardComplete : kEscComplete;
    Clock::time_point t0, t1;
    double cpu0 = 0;
    // Runs on the thread that posts the completion text, so CallingThreadCpuSeconds measures that
    // thread. processCpu uses the cpu0 set just before the start.
    m_ui.OnStatus(done, [&] {
      t1 = Clock::now();
      r.workerCpu = CallingThreadCpuSeconds();
      r.processCpu = ProcessCpuSeconds() - cpu0;
      r.simSent = m_sim.Sent().size();
    });
    // Clearing the recording makes Sent() count only the bytes of this run.
    m_sim.ResetRecording();
    cpu0 = ProcessCpuSeconds();
    t0 = Clock::now();
    if (!m_updater->StartUpdate()) return r;
    m_updater->WaitForWorker();
    m_link.StopMonitor();
    m_link.m_serial.ClosePort();
    // If the completion text never came, t1 stays default-constructed; the t1 > t0 test below
    // catches that.
    r.seconds = SecondsBetween(t0, t1);
    // Success needs no message box shown, a completion seen and exactly the case's number of
    // records acknowledged.
    r.ok = m_ui.Boxes().empty() && t1 > t0 && m_sim.AcknowledgedRecords().size() == m_case.records;
    return r;
  }

 private:
  const UpdateCase& m_case;
  sim::DeviceSimulator& m_sim;
  // Must stay declared before m_link, because m_link's constructor takes m_ui and members are
  // built in declaration order.
  BenchUi m_ui;
  CDezaLink m_link;
  std::unique_ptr<CFirmwareUpdater> m_updater;
  std::unique_ptr<CUpdateRecorder> m_recorder;
};

void PrintCase(const UpdateCase& c, std::ostream& out) {
  out << "case " << KindName(c.kind) << ": " << c.name << ", file " << c.fileBytes << " bytes, " << c.records
      << " records, device-side bytes " << DeviceBytes(c) << ", wire limit " << std::fixed
      << std::setprecision(3) << WireLimitSeconds(c) << " s\n";
}

// Parallel vectors, with one entry per successful run in run order.
struct Series {
  std::vector<double> program, bare, workerCpu, processCpu;
};

// Ratios are computed run by run: a program time of 12.6 s against a 12.0 s limit gives 1.05.
// BenchCase stops on a negative bare time, so the divisions use completed runs only.
void PrintPaced(const UpdateCase& c, const Series& s, std::ostream& out) {
  const double limit = WireLimitSeconds(c);
  std::vector<double> ratio, bareRatio, programOverBare;
  for (std::size_t i = 0; i < s.program.size(); ++i) {
    ratio.push_back(s.program[i] / limit);
    bareRatio.push_back(s.bare[i] / limit);
    programOverBare.push_back(s.program[i] / s.bare[i]);
  }
  out << "figure1 " << KindName(c.kind) << " program time: " << Describe(Summarise(s.program), 3, " s") << "\n";
  out << "figure1 " << KindName(c.kind) << " program / wire limit: " << Describe(Summarise(ratio), 4, "") << "\n";
  out << "figure1 " << KindName(c.kind) << " bare client / wire limit: " << Describe(Summarise(bareRatio), 4, "")
      << "\n";
  out << "figure1 " << KindName(c.kind) << " program / bare client: " << Describe(Summarise(programOverBare), 4, "")
      << "\n";
}

// Seconds per run become microseconds per record: 0.5 s over 1000 records gives 500 us.
std::vector<double> PerRecordMicros(const std::vector<double>& seconds, std::size_t records) {
  std::vector<double> us;
  for (double s : seconds) us.push_back(s * 1e6 / static_cast<double>(records));
  return us;
}

void PrintUnpaced(const UpdateCase& c, const Series& s, std::ostream& out) {
  const auto tag = std::string("figure2 ") + KindName(c.kind);
  out << tag << " wall per record: " << Describe(Summarise(PerRecordMicros(s.program, c.records)), 1, " us") << "\n";
  out << tag << " bare client wall per record: " << Describe(Summarise(PerRecordMicros(s.bare, c.records)), 1, " us")
      << "\n";
  out << tag << " update worker CPU per record: "
      << Describe(Summarise(PerRecordMicros(s.workerCpu, c.records)), 1, " us") << "\n";
  out << tag << " process CPU per record (simulator thread included): "
      << Describe(Summarise(PerRecordMicros(s.processCpu, c.records)), 1, " us") << "\n";
}

bool BenchCase(UpdateKind kind, const TransferOptions& options, ProductDb& db, std::ostream& out) {
  UpdateCase c = MakeUpdateCase(kind);
  c.sim.paceLineRate = options.pace;
  PrintCase(c, out);
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "Firmware");
  // The file name is the item selected in ProgramRun plus the case's extension.
  WriteFile(dir.path() / "Firmware" / (c.item + c.extension), c.content);
  sim::DeviceSimulator sim(c.sim);
  Series s;
  for (int i = 0; i < options.runs; ++i) {
    const double bare = RunBareClient(sim.SlavePath(), c.wire);
    // The device ends its update phase once the line has been quiet a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.sim.updateIdleEndMs + 200));
    const RunResult r = ProgramRun(c, sim, db, dir.path()).Run();
    out << "run " << KindName(kind) << " " << i + 1 << ": program " << std::fixed << std::setprecision(4)
        << r.seconds << " s, bare client " << bare << " s, worker CPU " << r.workerCpu << " s, process CPU "
        << r.processCpu << " s, device sent " << r.simSent << " bytes" << (r.ok ? "" : "  FAILED") << "\n";
    // The first failed run ends the case with false, and no summary is printed.
    if (!r.ok || bare < 0) return false;
    s.program.push_back(r.seconds);
    s.bare.push_back(bare);
    s.workerCpu.push_back(r.workerCpu);
    s.processCpu.push_back(r.processCpu);
    // Waits again so the next bare client does not meet a device still in its update phase.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.sim.updateIdleEndMs + 200));
  }
  if (options.pace) {
    PrintPaced(c, s, out);
  } else {
    PrintUnpaced(c, s, out);
  }
  return true;
}

}  // namespace

bool RunTransferBench(const TransferOptions& options, std::ostream& out) {
  // Threads inherit the timer slack of the thread that starts them: with the
  // default 50 us every paced byte of the simulator would leave that much late.
  if (options.timerSlackNs > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(options.timerSlackNs));
  // Prints the slack actually in force, whether it was set above or left at the default.
  out << "timer slack " << ::prctl(PR_GET_TIMERSLACK) << " ns\n";
  ProductDb db;
  if (db.OpenProductDb(FromUtf8((ProgramDir() / "ProductData.db").string())) != DbOpenResult::Ok) {
    out << "cannot open ProductData.db beside the program\n";
    return false;
  }
  out << (options.pace ? "transfer, simulator paced at 1920 bytes/s, erase time 0\n"
                       : "transfer, simulator answering at once\n");
  bool ok = true;
  // BenchCase is called before "&& ok", so every kind still runs after an earlier one failed.
  for (UpdateKind kind : options.kinds) ok = BenchCase(kind, options, db, out) && ok;
  return ok;
}

}  // namespace deza::bench
