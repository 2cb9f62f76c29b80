// The stack start's lower edge over stand-ins of the stack driver and of the serial transports,
// on a machine of its own: the transport settings, the serial radio's COM port found by its
// description, the COM ports that come and go, the countdowns of the stack timer's ticks, and one
// add (and one delete) of a target at a time. Virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/devices/ports.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"

namespace tarnwell {
namespace {

namespace kestra = platform::radio::drivers::kestra;
namespace transport = platform::radio::drivers::transport;

// What the stand-in drivers were asked.
struct DriverLog {
  std::mutex lock;
  std::vector<std::string> adds;     // "TOLVANEY COM7 115200 8 2 0 1"
  std::vector<UINT32> deletes;       // target handles
  std::vector<std::string> kestra;   // "start", "stop", "security <name> <id> <orig> <level> <psm>"
  UINT32 nextTarget = 0;
  // When set, the next add or delete request waits for `release` (after setting `entered`).
  bool hold = false;
  HANDLE entered = nullptr;
  HANDLE release = nullptr;
};
DriverLog* g_log = nullptr;

void Held() {
  bool hold = false;
  {
    std::lock_guard<std::mutex> guard(g_log->lock);
    hold = g_log->hold;
    g_log->hold = false;
  }
  if (!hold) return;
  SetEvent(g_log->entered);
  WaitForSingleObject(g_log->release, INFINITE);
}

class StandInKestra final : public platform::kernel::DeviceControlObject {
 public:
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    const DWORD function = (code >> 2) & 0xFFF;
    auto* bytes = static_cast<const std::uint8_t*>(in);
    std::lock_guard<std::mutex> guard(g_log->lock);
    switch (function) {
      case kestra::kVersion:
        if (outSize < 4) break;
        platform::bytes::StoreU32Le(static_cast<std::uint8_t*>(out), 0x00010000);
        *returned = 4;
        return TRUE;
      case kestra::kStart:
        g_log->kestra.push_back("start");
        return TRUE;
      case kestra::kStop:
        g_log->kestra.push_back("stop");
        return TRUE;
      case kestra::kSecurityLevel: {
        if (inSize < 117 || outSize < 2) break;
        g_log->kestra.push_back("security " + std::string(reinterpret_cast<const char*>(bytes), strnlen(
                                    reinterpret_cast<const char*>(bytes), 100)) +
                                " " + std::to_string(platform::bytes::LoadU32Le(bytes + 100)) + " " +
                                std::to_string(bytes[104]) + " " +
                                std::to_string(platform::bytes::LoadU16Le(bytes + 105)) + " " +
                                std::to_string(platform::bytes::LoadU16Le(bytes + 107)));
        std::memset(out, 0, outSize);
        *returned = outSize;
        return TRUE;
      }
      default:
        break;
    }
    SetLastError(ERROR_NOT_SUPPORTED);  // no device-manager registration, no readers
    return FALSE;
  }
};

class StandInTransport final : public platform::kernel::DeviceControlObject {
 public:
  explicit StandInTransport(std::string name) : name_(std::move(name)) {}
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    const DWORD function = (code >> 2) & 0xFFF;
    auto* bytes = static_cast<const std::uint8_t*>(in);
    if (function == transport::kAddTarget && inSize == transport::kTargetBlockSize && outSize >= 4) {
      Held();
      std::lock_guard<std::mutex> guard(g_log->lock);
      g_log->adds.push_back(name_ + " " + reinterpret_cast<const char*>(bytes) + " " +
                            std::to_string(platform::bytes::LoadU32Le(bytes + 10)) + " " + std::to_string(bytes[14]) +
                            " " + std::to_string(bytes[15]) + " " + std::to_string(bytes[16]) + " " +
                            std::to_string(bytes[17]));
      platform::bytes::StoreU32Le(static_cast<std::uint8_t*>(out), ++g_log->nextTarget);
      *returned = 4;
      return TRUE;
    }
    if (function == transport::kDeleteTarget && inSize == 4) {
      Held();
      std::lock_guard<std::mutex> guard(g_log->lock);
      g_log->deletes.push_back(platform::bytes::LoadU32Le(bytes));
      return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

 private:
  const std::string name_;
};

constexpr const char* kLocalDevice = "Software\\Corvane\\BTConfig\\LocalDevice";
constexpr const char* kRadioDesc = "BCSP Radio Adapter";
constexpr const char* kStandInNames[] = {"KESTRA", "TOLVANEY", "MURRICAN", "MURRICAN.VXD", "TOLVANEY.VXD"};

class StackStart : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    log_.entered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    log_.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    btm::testing::Reset();
    platform::hosts::RegisterOutsideLibraries();
    platform::radio::drivers::InstallDrivers();
    for (const char* name : kStandInNames) {
      const std::string device = name;
      platform::kernel::RegisterDeviceNamespace(
          platform::text::Utf8ToUtf16(device), [device](std::u16string_view, DWORD) -> std::shared_ptr<
                                                   platform::kernel::StreamObject> {
            if (device == "KESTRA") return std::make_shared<StandInKestra>();
            return std::make_shared<StandInTransport>(device.substr(0, device.find('.')));
          });
    }
    // The server's own virtual port, a serial port of the PC, and the radio's port.
    ASSERT_EQ(platform::devices::AddDuridododComPort(4), ERROR_SUCCESS);
    ASSERT_EQ(platform::devices::AddComPort(1, "Communications Port (COM1)", {"ACPI\\PNP0501"}), ERROR_SUCCESS);
    ASSERT_EQ(platform::devices::AddComPort(7, std::string(kRadioDesc) + " (COM7)", {"USB\\VID_0A12"}),
              ERROR_SUCCESS);
  }

  void TearDown() override {
    Stop();
    platform::version::SetMachine(platform::version::WindowsVersion{});
    platform::kernel::SetLibraryPresent("Hask.dll", true);
    for (const char* name : {"MURRICAN.VXD", "TOLVANEY.VXD"})
      platform::kernel::RegisterDeviceNamespace(platform::text::Utf8ToUtf16(name), nullptr);
    platform::radio::drivers::ReinstallDrivers();
    btm::testing::Reset();
    CloseHandle(log_.entered);
    CloseHandle(log_.release);
    g_log = nullptr;
  }

  // Writes the LocalDevice values (REG_DWORD, or "DeviceDesc" as text when desc is given).
  void LocalDevice(const std::vector<std::pair<const char*, DWORD>>& values, const char* desc = nullptr) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLocalDevice, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : values)
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (desc) RegSetValueExA(key, "DeviceDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(desc), strlen(desc) + 1);
    RegCloseKey(key);
  }

  // Arms the countdowns as a stack start does (without the kernel trace reader).
  void Arm() {
    tBT_TRANSPORT_SETTINGS settings = BtReadTransportSettings();
    settings.record_cb = nullptr;
    BTLowerEdgeStart(settings);
    bStackStopped = FALSE;
  }
  int Start() {
    Arm();
    return BTStartStack();
  }
  void Stop() {
    if (bStackStopped) return;
    BTLowerEdgeExit();
    bStackStopped = TRUE;
    BTLowerEdgeStop(1000);
  }

  std::vector<std::string> Adds() {
    std::lock_guard<std::mutex> guard(log_.lock);
    return log_.adds;
  }
  std::vector<UINT32> Deletes() {
    std::lock_guard<std::mutex> guard(log_.lock);
    return log_.deletes;
  }
  std::vector<std::string> KestraRequests() {
    std::lock_guard<std::mutex> guard(log_.lock);
    return log_.kestra;
  }

  platform::testing::TempMachine machine_;
  platform::clock::VirtualClock clock_;
  DriverLog log_;
};

struct TransportCase {
  const char* what;
  std::vector<std::pair<const char*, DWORD>> values;
  const char* desc;
  bool haskPresent;
  int started;
  std::vector<std::string> adds;
};

TEST_F(StackStart, TransportsAndTheRadiosPortByItsDescription) {
  using Lines = std::vector<std::string>;
  const TransportCase cases[] = {
      {"no LocalDevice values: a radio without a transport", {}, nullptr, true, 1, Lines{}},
      {"UART: its settings, parity 0 by default", {{"Type", 0}, {"PortNumber", 3}, {"BaudRate", 57600}}, nullptr,
       true, 1, Lines{"TOLVANEY COM3 57600 8 0 0 1"}},
      {"BCSP with its port: parity 2 by default",
       {{"Type", 3}, {"PortNumber", 9}, {"StopBits", 1}, {"UseFlowControl", 0}}, nullptr, true, 1,
       Lines{"MURRICAN COM9 115200 8 2 1 0"}},
      {"BCSP without a port: the port whose name holds the description", {{"Type", 3}}, kRadioDesc, true, 1,
       Lines{"MURRICAN COM7 115200 8 2 0 1"}},
      {"BCSP without a port, no port holds the description", {{"Type", 3}}, "Another Adapter", true, 0, Lines{}},
      {"BCSP without a port nor a description", {{"Type", 3}}, nullptr, true, 0, Lines{}},
      {"BCSP without a port, an empty description", {{"Type", 3}}, "", true, 0, Lines{}},
      {"BCSP without a port, no enumeration library", {{"Type", 3}}, kRadioDesc, false, 0, Lines{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLocalDevice);
    if (!c.values.empty() || c.desc) LocalDevice(c.values, c.desc);
    platform::kernel::SetLibraryPresent("Hask.dll", c.haskPresent);
    {
      std::lock_guard<std::mutex> guard(log_.lock);
      log_.adds.clear();
      log_.kestra.clear();
    }
    EXPECT_EQ(Start(), c.started);
    EXPECT_EQ(Adds(), c.adds);
    // Every start registers the SDP layer's security entry with the stack driver.
    const auto requests = KestraRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], "start");
    EXPECT_EQ(requests[1], "security Service Discovery 0 0 0 1");
    Stop();
  }
}

TEST_F(StackStart, OnlyTheRadiosPortGetsATarget) {
  LocalDevice({{"Type", 3}}, kRadioDesc);
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(Adds(), std::vector<std::string>{"MURRICAN COM7 115200 8 2 0 1"});

  // The server's own virtual ports and other serial ports are not the radio's.
  ASSERT_EQ(platform::devices::AddDuridododComPort(5), ERROR_SUCCESS);
  BTComPortArrival(5);
  BTComPortArrival(1);
  BTComPortArrival(12);  // a port that the enumeration does not know
  EXPECT_EQ(Adds().size(), 1u);
  BTComPortRemoval(5);
  EXPECT_TRUE(Deletes().empty());

  // The radio's port going and coming back.
  BTComPortRemoval(7);
  EXPECT_EQ(Deletes(), std::vector<UINT32>{1});
  BTComPortArrival(7);
  EXPECT_EQ(Adds(), (std::vector<std::string>{"MURRICAN COM7 115200 8 2 0 1", "MURRICAN COM7 115200 8 2 0 1"}));

  // The stop deletes the target added last.
  Stop();
  EXPECT_EQ(Deletes(), (std::vector<UINT32>{1, 2}));
}

TEST_F(StackStart, CountdownsOfTheTicks) {
  // On the 9x family the radio's port is added "DeviceDelay" ticks after the stack start, and
  // removed one tick after it goes.
  platform::version::WindowsVersion nine;
  nine.major = 4;
  nine.minor = 10;
  nine.platformId = VER_PLATFORM_WIN32_WINDOWS;
  platform::version::SetMachine(nine);
  LocalDevice({{"Type", 3}, {"PortNumber", 7}, {"DeviceDelay", 3}});
  Arm();
  EXPECT_TRUE(KestraRequests().empty());
  BTStackTimerActions();  // tick 1: the stack starts
  EXPECT_EQ(KestraRequests().front(), "start");
  BTStackTimerActions();  // tick 2
  EXPECT_TRUE(Adds().empty());
  BTStackTimerActions();  // tick 3: "DeviceDelay" seconds after the stack timer started
  EXPECT_EQ(Adds(), std::vector<std::string>{"MURRICAN COM7 115200 8 2 0 1"});
  BTComPortRemoval(7);
  EXPECT_TRUE(Deletes().empty());
  BTStackTimerActions();
  EXPECT_EQ(Deletes(), std::vector<UINT32>{1});

  // A stop and a new start: the stack again on the first tick.
  Stop();
  {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.kestra.clear();
  }
  BTStackTimerActions();  // stopped: nothing runs
  EXPECT_TRUE(KestraRequests().empty());
  Arm();
  BTStackTimerActions();
  ASSERT_FALSE(KestraRequests().empty());
  EXPECT_EQ(KestraRequests().front(), "start");

  // On the NT family the port is added at once.
  Stop();
  platform::version::SetMachine(platform::version::WindowsVersion{});
  Arm();
  BTStackTimerActions();
  EXPECT_EQ(Adds().size(), 2u);
}

DWORD AddTargetThread(void*) {
  BTAddTarget();
  return 0;
}

DWORD DeleteTargetThread(void*) {
  BTDeleteTarget();
  return 0;
}

TEST_F(StackStart, OneAddAndOneDeleteAtATime) {
  LocalDevice({{"Type", 3}, {"PortNumber", 7}});
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(Adds().size(), 1u);
  struct Request {
    LPTHREAD_START_ROUTINE first;
    void (*second)();
  };
  for (const Request& request : {Request{AddTargetThread, BTAddTarget}, Request{DeleteTargetThread, BTDeleteTarget}}) {
    {
      std::lock_guard<std::mutex> guard(log_.lock);
      log_.hold = true;
    }
    ResetEvent(log_.release);
    HANDLE waiting = CreateThread(nullptr, 0, request.first, nullptr, 0, nullptr);
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(WaitForSingleObject(log_.entered, INFINITE), WAIT_OBJECT_0);  // the driver holds it
    request.second();  // returns at once: no second request while the first waits
    SetEvent(log_.release);
    WaitForSingleObject(waiting, INFINITE);
    CloseHandle(waiting);
  }
  EXPECT_EQ(Adds().size(), 2u);
  EXPECT_EQ(Deletes().size(), 1u);
}

}  // namespace
}  // namespace tarnwell
