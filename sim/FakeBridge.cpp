#include "sim/FakeBridge.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

namespace deza::sim {
namespace {

std::runtime_error SystemFailure(const std::string& what) {
  return std::runtime_error(what + ": " + std::error_code(errno, std::generic_category()).message());
}

// g_free for the strings umockdev hands out.
std::string TakeGString(gchar* text) {
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// Under the preload library every device node opened below /dev talks ioctl
// through the test bed, whose stock handler turns away TIOCEXCL and friends.
// This one runs each ioctl on the real descriptor, so a pseudo-terminal
// behaves as it does without umockdev.
gboolean RunIoctlOnRealFd(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  int error = 0;
  GError* failure = nullptr;
  int result = umockdev_ioctl_client_execute(client, &error, &failure);
  if (failure != nullptr) {
    g_error_free(failure);
    result = -1;
    error = EIO;
  }
  umockdev_ioctl_client_complete(client, result, error);
  return TRUE;
}

// One test bed per process: umockdev points $UMOCKDEV_DIR at it, and a second
// one would take that over. It lives until exit; each fake removes its own
// devices, so a test that ends with its fakes gone leaves an empty machine.
struct SharedTestbed {
  UMockdevTestbed* testbed = umockdev_testbed_new();
  UMockdevIoctlBase* passThrough = umockdev_ioctl_base_new();
  std::set<std::string> passedThrough;

  SharedTestbed() {
    g_signal_connect(passThrough, "handle-ioctl", G_CALLBACK(RunIoctlOnRealFd), nullptr);
  }
  ~SharedTestbed() {
    g_object_unref(testbed);
    g_object_unref(passThrough);
  }
  static SharedTestbed& Get() {
    static SharedTestbed shared;
    return shared;
  }
};

std::filesystem::path DevDir(UMockdevTestbed* testbed) {
  return std::filesystem::path(TakeGString(umockdev_testbed_get_root_dir(testbed))) / "dev";
}

int NextIndex() {
  static std::atomic<int> next{1};
  return next++;
}

}  // namespace

void PassIoctlsThrough(const std::string& devnode) {
  if (!UnderUmockdev()) return;  // nothing stands between us and the kernel
  SharedTestbed& shared = SharedTestbed::Get();
  if (shared.passedThrough.count(devnode) != 0) return;
  GError* failure = nullptr;
  if (!umockdev_testbed_attach_ioctl(shared.testbed, devnode.c_str(), shared.passThrough, &failure)) {
    const std::string what = failure ? failure->message : "unknown error";
    if (failure) g_error_free(failure);
    throw std::runtime_error("umockdev cannot take ioctls of " + devnode + ": " + what);
  }
  shared.passedThrough.insert(devnode);
}

bool UnderUmockdev() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libumockdev-preload") != std::string::npos;
}

FakeBridge::FakeBridge(std::string vid, std::string pid, std::string ttyName, std::string product)
    : FakeBridge(true, std::move(vid), std::move(pid), std::move(ttyName), std::move(product)) {}

FakeBridge::FakeBridge(bool usb, std::string vid, std::string pid, std::string ttyName,
                       std::string product, bool withPort, std::string driver)
    : m_usb(usb),
      m_withPort(withPort),
      m_driver(std::move(driver)),
      m_vid(std::move(vid)),
      m_pid(std::move(pid)),
      m_ttyName(std::move(ttyName)),
      m_product(std::move(product)),
      m_index(NextIndex()) {
  if (!UnderUmockdev()) {
    throw std::runtime_error("FakeBridge needs umockdev's preload library: run the test under umockdev-wrapper");
  }
  m_testbed = SharedTestbed::Get().testbed;
  try {
    Plug();
  } catch (...) {
    Teardown();
    throw;
  }
}

std::unique_ptr<FakeBridge> FakeBridge::OnboardPort(std::string ttyName) {
  return std::unique_ptr<FakeBridge>(new FakeBridge(false, {}, {}, std::move(ttyName), {}));
}

std::unique_ptr<FakeBridge> FakeBridge::WithoutPort(std::string vid, std::string pid, std::string driver) {
  return std::unique_ptr<FakeBridge>(new FakeBridge(true, std::move(vid), std::move(pid), {},
                                                    kCp2102Product, false, std::move(driver)));
}

FakeBridge::~FakeBridge() {
  if (IsPlugged()) Unplug();
}

void FakeBridge::Replug() {
  if (!IsPlugged()) Plug();
}

void FakeBridge::Unplug() {
  if (IsPlugged()) Teardown();
}

void FakeBridge::Teardown() {
  // Gone from sysfs first, as the enumeration must not find it any more; then
  // the node, then the hang-up of whoever still holds the port.
  for (auto it = m_sysPaths.rbegin(); it != m_sysPaths.rend(); ++it) {
    umockdev_testbed_remove_device(m_testbed, it->c_str());
  }
  m_sysPaths.clear();
  if (m_withPort) {
    std::error_code ignored;
    std::filesystem::remove(DevDir(m_testbed) / m_ttyName, ignored);
  }
  ClosePty();
  m_plugged = false;
}

void FakeBridge::SetTtyProperty(const std::string& name, const std::string& value) {
  umockdev_testbed_set_property(m_testbed, m_ttySysPath.c_str(), name.c_str(), value.c_str());
}

void FakeBridge::OpenPty() {
  m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_masterFd < 0) throw SystemFailure("posix_openpt");
  if (::grantpt(m_masterFd) != 0 || ::unlockpt(m_masterFd) != 0) throw SystemFailure("unlockpt");
  const char* slaveName = ::ptsname(m_masterFd);
  if (slaveName == nullptr) throw SystemFailure("ptsname");
  m_slaveKeepFd = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slaveKeepFd < 0) throw SystemFailure("open pty slave");
  // A bridge moves bytes as they are: no echo, no line editing, no CR/LF
  // translation until the program sets its own line settings.
  termios tio{};
  if (::tcgetattr(m_slaveKeepFd, &tio) != 0) throw SystemFailure("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(m_slaveKeepFd, TCSANOW, &tio) != 0) throw SystemFailure("tcsetattr");

  const std::filesystem::path dev = DevDir(m_testbed);
  std::filesystem::create_directories(dev);
  std::filesystem::create_symlink(slaveName, dev / m_ttyName);
}

void FakeBridge::ClosePty() {
  if (m_slaveKeepFd >= 0) ::close(m_slaveKeepFd);
  if (m_masterFd >= 0) ::close(m_masterFd);
  m_slaveKeepFd = -1;
  m_masterFd = -1;
}

void FakeBridge::Plug() {
  m_plugged = true;
  if (m_withPort) {
    PassIoctlsThrough(DevicePath());
    OpenPty();
  }
  const std::string n = std::to_string(m_index);
  const std::string devname = "/dev/" + m_ttyName;
  if (m_usb) {
    AddDevice("usb", "usb1/1-" + n, "", {"idVendor", m_vid, "idProduct", m_pid, "product", m_product,
                                         "serial", "000" + n},
              {"DEVTYPE", "usb_device"});
    AddDevice("usb", "1-" + n + ":1.0", m_sysPaths.back(), {}, {"DEVTYPE", "usb_interface"});
    if (!m_withPort) {
      // The link's target ends in the driver's name, which is all libudev reads.
      if (!m_driver.empty()) {
        umockdev_testbed_set_attribute_link(m_testbed, m_sysPaths.back().c_str(), "driver",
                                            ("../../../../bus/usb/drivers/" + m_driver).c_str());
      }
      return;
    }
  } else {
    AddDevice("platform", "platform/serial8250." + n, "", {}, {});
  }
  AddDevice("tty", m_ttyName, m_sysPaths.back(), {}, {"DEVNAME", devname});
  m_ttySysPath = m_sysPaths.back();
}

// Attributes and properties as name, value, name, value...
void FakeBridge::AddDevice(const std::string& subsystem, const std::string& name,
                           const std::string& parent, const std::vector<std::string>& attributes,
                           const std::vector<std::string>& properties) {
  auto terminated = [](const std::vector<std::string>& pairs) {
    std::vector<gchar*> v;
    for (const std::string& s : pairs) v.push_back(const_cast<gchar*>(s.c_str()));
    v.push_back(nullptr);
    return v;
  };
  auto attrs = terminated(attributes);
  auto props = terminated(properties);
  std::string path = TakeGString(umockdev_testbed_add_devicev(
      m_testbed, subsystem.c_str(), name.c_str(), parent.empty() ? nullptr : parent.c_str(),
      attrs.data(), props.data()));
  if (path.empty()) throw std::runtime_error("umockdev refused the device " + name);
  m_sysPaths.push_back(std::move(path));
}

}  // namespace deza::sim
