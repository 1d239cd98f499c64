// A USB-serial bridge that is not there: umockdev shows libudev a USB device
// with the given identifiers and a tty child, and /dev/<ttyName> leads to a
// pseudo-terminal whose master end the test holds. Discovery, the serial
// channel and everything above them run unchanged against it.
//
// The test program must run under umockdev's preload library
// (`umockdev-wrapper <test>` or LD_PRELOAD=libumockdev-preload.so.0), which
// sends the process's /sys and /dev look-ups into the test bed. Without it the
// constructor throws rather than let the test touch real hardware.
#pragma once

#include <memory>
#include <string>
#include <vector>

// umockdev.h stays out of the tests that only use the fake.
typedef struct _UMockdevTestbed UMockdevTestbed;

namespace deza::sim {

// True when umockdev's preload library is active in this process.
bool UnderUmockdev();

// Under the preload library, ioctls on any node below /dev (a plain
// pseudo-terminal's /dev/pts/N included) go through umockdev, which refuses
// TIOCEXCL. A test that opens such a node besides its FakeBridge, say a
// simulator's own pseudo-terminal, calls this with its path first; the fake
// bridges do it for their own nodes.
void PassIoctlsThrough(const std::string& devnode);

class FakeBridge {
 public:
  static constexpr const char* kCp2102Product = "CP2102 USB to UART Bridge Controller";

  // Plugged in from the start. The sysfs identifiers are given as the kernel
  // writes them (lower-case hex without prefix).
  explicit FakeBridge(std::string vid = "10c4", std::string pid = "ea60",
                      std::string ttyName = "ttyUSB0", std::string product = kCp2102Product);
  // A serial port without a USB parent, like an on-board UART (ttyS4).
  static std::unique_ptr<FakeBridge> OnboardPort(std::string ttyName);
  // A bridge on the USB bus that got no tty: its interface bound to
  // `driver` ("usbfs" when a program such as brltty claimed it), or to no
  // driver when `driver` is empty. It has no port: DevicePath() leads nowhere.
  static std::unique_ptr<FakeBridge> WithoutPort(std::string vid, std::string pid, std::string driver);
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  // The far end of the port: what the program writes to DevicePath() is read
  // here, and what is written here the program reads. Raw, no echo. -1 while
  // unplugged. Owned by the FakeBridge: do not close it.
  int MasterFd() const { return m_masterFd; }
  std::string DevicePath() const { return "/dev/" + m_ttyName; }
  const std::string& TtyName() const { return m_ttyName; }
  // sysfs path of the tty device, as libudev reports it.
  const std::string& SysPath() const { return m_ttySysPath; }
  bool IsPlugged() const { return m_plugged; }

  // A udev property of the tty device, as a udev rule would set it
  // ("ID_MM_DEVICE_IGNORE", "1"). Only with a port.
  void SetTtyProperty(const std::string& name, const std::string& value);

  // Gone from udev and from /dev; a program that still has the port open
  // sees a hang-up (reads and writes fail), as with a pulled cable.
  void Unplug();
  // Back again, on a fresh pseudo-terminal (a new MasterFd()).
  void Replug();

 private:
  FakeBridge(bool usb, std::string vid, std::string pid, std::string ttyName, std::string product,
             bool withPort = true, std::string driver = {});
  void Plug();
  void AddDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                 const std::vector<std::string>& attributes, const std::vector<std::string>& properties);
  void Teardown();
  void OpenPty();
  void ClosePty();

  UMockdevTestbed* m_testbed;  // shared by every fake of the process
  bool m_usb;
  bool m_withPort;
  std::string m_driver;        // of the USB interface; only without a port
  bool m_plugged = false;
  std::string m_vid, m_pid, m_ttyName, m_product;
  int m_index;                 // keeps the sysfs paths of several fakes apart
  // Every device added, parents first. umockdev clears the /sys/class and
  // /sys/bus links only of the device it is told to remove, so each one is
  // removed by itself, children first.
  std::vector<std::string> m_sysPaths;
  std::string m_ttySysPath;
  int m_masterFd = -1;
  int m_slaveKeepFd = -1;      // keeps the master readable while the program has the port closed
};

}  // namespace deza::sim
