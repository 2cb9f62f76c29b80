// Driver diagnostics against a scripted stack driver (its version block and its answers to HCI
// commands by opcode, the commands sent kept) and the machine's transport drivers as the machine's
// settings describe them.
#include "tarnwell/server/diagnostic_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/stream_objects.h"
#include "platform/radio/drivers/driver_settings.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/drivers/transport_answers.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

using Bytes = std::vector<BYTE>;

// The scripted radio: its version and the answers' data (after the event head) by opcode.
struct ScriptedRadio {
  // These four values reach the class through the driver's version block, which ScriptedKestra
  // fills from them at each request, so a test can change them between opening the driver and
  // reading the device.
  BYTE hciVersion = 2;
  WORD hciRevision = 0;
  WORD manufacturer = 0;
  WORD lmpSubversion = 0;
  // An opcode without an entry here is refused by the scripted driver, which is how a test plays a
  // radio that does not know a command.
  std::map<WORD, Bytes> answers;
  std::vector<Bytes> sent;  // each command as sent (opcode, length, parameters)
} g_radio;

// Stands in for the stack driver. Control tries the transport requests first, then the version
// block, then HCI commands, and refuses other codes with ERROR_INVALID_FUNCTION.
class ScriptedKestra final : public platform::kernel::DeviceControlObject {
 public:
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    auto* answer = static_cast<BYTE*>(out);
    // The helper returns an empty optional for codes that are not its own. When it holds a value,
    // that BOOL is the final result, even if it is FALSE.
    if (auto transport = drv::KestraTransportAnswer(code, answer, outSize, returned)) return *transport;
    if (code == drv::KestraCode(drv::kestra::kLocalVersion)) {
      std::memset(answer, 0, outSize);
      // The version block is little-endian and packed: HCI version at byte 2, HCI revision at 3
      // and 4, manufacturer at 6 and 7, LMP subversion at 8 and 9. The bytes between stay zero
      // from the memset. StoreU16Le is needed because the revision starts at an odd offset.
      answer[2] = g_radio.hciVersion;
      platform::bytes::StoreU16Le(answer + 3, g_radio.hciRevision);
      platform::bytes::StoreU16Le(answer + 6, g_radio.manufacturer);
      platform::bytes::StoreU16Le(answer + 8, g_radio.lmpSubversion);
      *returned = drv::kResultBlockSize;
      return TRUE;
    }
    if (code == drv::KestraCode(drv::kestra::kHciCommandWithWait)) {
      const auto* block = static_cast<const BYTE*>(in);
      // The block is a driver head followed by the command, and inSize covers both, so the range
      // from the head's end to inSize is exactly the command. Its first two bytes are the opcode,
      // low byte first.
      const Bytes command(block + drv::kHciCommandHeadSize, block + inSize);
      // Recorded before the lookup, so a command that is then refused still shows up in the sent
      // list.
      g_radio.sent.push_back(command);
      const auto found = g_radio.answers.find(platform::bytes::LoadU16Le(command.data()));
      if (found == g_radio.answers.end()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
      }
      std::memset(answer, 0, outSize);
      // The answer begins with a 4-byte event head, 0x0E (command complete) and the data length,
      // both 16-bit little-endian. The scripted data follows from byte 4, and the rest of the
      // buffer stays zero.
      platform::bytes::StoreU16Le(answer, 0x0E);
      platform::bytes::StoreU16Le(answer + 2, static_cast<WORD>(found->second.size()));
      std::memcpy(answer + 4, found->second.data(), found->second.size());
      *returned = drv::kHciCommandAnswerSize;
      return TRUE;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
};

// A command-complete answer's data: credits, the opcode, then status and return parameters.
Bytes Complete(WORD opcode, const Bytes& statusAndParameters) {
  // Complete(0xFC0F, {0, 9, 9, 9}) gives 01 0F FC 00 09 09 09: one credit, the opcode low byte
  // first, status 0 and three parameter bytes.
  Bytes data = {1, static_cast<BYTE>(opcode), static_cast<BYTE>(opcode >> 8)};
  data.insert(data.end(), statusAndParameters.begin(), statusAndParameters.end());
  return data;
}
// The closing zero ends the text as a C string inside the answer, so a reader can stop there
// instead of relying on the data length.
Bytes Text(const Bytes& head, const std::string& text) {
  Bytes data = head;
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return data;
}
// A persistent-store answer of the key with the value, as the radio sends it over USB.
Bytes StoreAnswer(WORD key, WORD value) {
  // The whole answer is 20 bytes, and the first one, 19, equals the number of bytes after it: 0xC2
  // and nine little-endian words. The key lands at bytes 12 and 13 and the value in the last two,
  // 18 and 19.
  Bytes data = {19, 0xC2};
  for (WORD word : {WORD{1}, WORD{9}, WORD{0}, WORD{0x7003}, WORD{0}, key, WORD{1}, WORD{0}, value}) {
    data.push_back(static_cast<BYTE>(word));
    data.push_back(static_cast<BYTE>(word >> 8));
  }
  return data;
}

// Gives each test its own temporary machine, a virtual clock, a reset radio and freshly installed
// drivers, with ScriptedKestra in place of the stack driver's own face.
class DiagnosticUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock_ = std::make_unique<platform::clock::VirtualClock>(options);
    g_radio = ScriptedRadio{};
    drv::InstallDrivers();
    drv::SetKestraFace([] { return std::make_shared<ScriptedKestra>(); });
  }
  void TearDown() override {
    // The driver face and the driver states live outside the fixture object. Tests take KESTRA
    // away or add ZYNUSB-2, so both are put back here or the next test would start with the wrong
    // devices.
    drv::SetKestraFace({});
    drv::SetDriverState("KESTRA", drv::DriverState::kPresent);
    drv::SetDriverState("ZYNUSB-2", drv::DriverState::kAbsent);
    clock_.reset();
  }
  // Describes one USB device through its driver settings key. The string sizes include the
  // terminating zero, as REG_SZ data requires, hence strlen plus one.
  static void SetUsb(const char* device, const char* identifier, const char* name, DWORD flags) {
    const std::string key = std::string(drv::kDriverSettingsKey) + "\\" + device;
    SHSetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "HardwareId", REG_SZ, identifier,
                static_cast<DWORD>(std::strlen(identifier) + 1));
    SHSetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "DeviceName", REG_SZ, name, static_cast<DWORD>(std::strlen(name) + 1));
    SHSetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "Flags", REG_DWORD, &flags, sizeof flags);
  }

  platform::testing::TempMachine machine_;
  std::unique_ptr<platform::clock::VirtualClock> clock_;
};

TEST_F(DiagnosticUtils, TheTransportComesFromTheDriversAnswerAndNoDriverGivesFive) {
  struct Case {
    DWORD type;
    int transport;
  };
  const std::string key = std::string(drv::kDriverSettingsKey) + "\\KESTRA";
  // The driver's type numbers are not the class's. Types 2 and 3 swap places, giving
  // kTransportInterface (3) and kTransportSerial (2), 17 counts as USB just like 1, and the
  // unlisted 9 ends as kTransportUnknown (0).
  for (const Case c : {Case{1, 1}, Case{17, 1}, Case{2, 3}, Case{3, 2}, Case{4, 4}, Case{5, 5}, Case{9, 0}}) {
    SHSetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "TransportType", REG_DWORD, &c.type, sizeof c.type);
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    EXPECT_EQ(diagnostics.m_transport, c.transport) << c.type;
    EXPECT_EQ(diagnostics.m_transportName, "ZYNUSB-0");
  }
  drv::SetDriverState("KESTRA", drv::DriverState::kAbsent);
  // A new object is used because the failed open must leave it without a driver. ReadDeviceInfo
  // then answers 4, as this radio is not Windows' either.
  CBtDiagnosticUtils diagnostics;
  EXPECT_EQ(diagnostics.OpenDriver(), 5);
  EXPECT_EQ(diagnostics.ReadDeviceInfo(), 4);
}

// Below Windows 2000 the serial transports' drivers are VxDs: the persistent store is asked for
// through "\\.\TOLVANEY.VXD" (UART) or "\\.\MURRICAN.VXD" (BCSP).
TEST_F(DiagnosticUtils, OnTheNineXFamilyTheSerialTransportsAreTheirVxds) {
  std::vector<std::string> opened;
  for (const char* name : {"TOLVANEY.VXD", "MURRICAN.VXD"}) {
    const std::string device = name;
    // The handler notes which device name was asked for and returns no stream, so the open fails.
    // The test therefore sees which driver was tried, without having to script a persistent store.
    platform::kernel::RegisterDeviceNamespace(
        platform::text::Utf8ToUtf16(device),
        [&opened, device](std::u16string_view, DWORD) -> std::shared_ptr<platform::kernel::StreamObject> {
          opened.push_back(device);
          return nullptr;
        });
  }
  struct Case {
    DWORD major, platformId, transportType;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {4, VER_PLATFORM_WIN32_WINDOWS, 3, {"TOLVANEY.VXD"}},
      {4, VER_PLATFORM_WIN32_WINDOWS, 5, {"MURRICAN.VXD"}},
      {5, VER_PLATFORM_WIN32_NT, 3, {}},
  };
  const std::string key = std::string(drv::kDriverSettingsKey) + "\\KESTRA";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transportType);
    platform::version::WindowsVersion version;
    version.major = c.major;
    // Gives 4.10, which is Windows 98, or 5.1, which is Windows XP. The XP case uses the same type
    // 3 as the first one, and must open neither VxD.
    version.minor = c.major == 4 ? 10 : 1;
    version.platformId = c.platformId;
    platform::version::SetMachine(version);
    SHSetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "TransportType", REG_DWORD, &c.transportType, sizeof(DWORD));
    opened.clear();
    g_radio = ScriptedRadio{};
    // Manufacturer 10 is the one whose firmware text consults the persistent store, so these
    // values are what make the class reach for the VxD at all.
    g_radio.manufacturer = 10;
    g_radio.lmpSubversion = 3000;
    g_radio.hciRevision = 600;
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    ASSERT_EQ(diagnostics.ReadDeviceInfo(), 0);
    // With the store out of reach the text falls back to the LMP subversion alone, and
    // ReadDeviceInfo still succeeds.
    EXPECT_EQ(diagnostics.m_firmware, "Version 3000");
    EXPECT_EQ(opened, c.opened);
  }
  // The machine's version outlives this test, so the default is put back. The two handlers are
  // removed as well, because they hold a reference to the local vector of opened names.
  platform::version::SetMachine(platform::version::WindowsVersion{});
  for (const char* name : {"TOLVANEY.VXD", "MURRICAN.VXD"})
    platform::kernel::RegisterDeviceNamespace(platform::text::Utf8ToUtf16(name), nullptr);
}

TEST_F(DiagnosticUtils, TheFirmwareTextFollowsTheManufacturerAndShortAnswersAreTraced) {
  struct Case {
    const char* what;
    WORD manufacturer;
    WORD lmpSubversion;
    WORD hciRevision;
    std::map<WORD, Bytes> answers;
    std::string expected;
    const char* trace = nullptr;  // traced about the answer
  };
  // Twelve bytes keep the 2-byte head and the first five words and stop just before the key. The
  // trace expected for this case counts 10 bytes, the answer without that head.
  Bytes shortStore = StoreAnswer(702, 0x049F);
  shortStore.resize(12);
  const Case cases[] = {
      {"manufacturer 15", 15, 0x2345, 0x1005, {}, "Version 1.3.69.5"},
      {"manufacturer 0", 0, 1, 1, {{0xFC0F, Text(Complete(0xFC0F, {0, 9, 9, 9}), "FW 2.1\r\n")}}, "FW 2.1  "},
      {"manufacturer 0 refused", 0, 1, 1, {{0xFC0F, Complete(0xFC0F, {0x0C})}}, "", "no firmware text"},
      {"manufacturer 0 short", 0, 1, 1, {{0xFC0F, {1, 0x0F}}}, "", "no firmware text in the vendor answer (2 bytes)"},
      {"manufacturer 28", 28, 1, 1, {{0xFE00, Text(Complete(0xFE00, {0}), "Build\r\n7\x01")}}, "Build 7 "},
      {"manufacturer 10, its build key unread", 10, 3000, 600,
       {{0xFC00, StoreAnswer(702, 0x413C)}}, "Version 3000"},
      {"manufacturer 10 without the store", 10, 3000, 600, {}, "Version 3000"},
      {"manufacturer 10, a short store answer", 10, 3000, 600, {{0xFC00, {19}}}, "Version 3000",
       "key 702, answer refused (1 bytes)"},
      {"manufacturer 10, a store answer cut short", 10, 3000, 600, {{0xFC00, shortStore}}, "Version 3000",
       "key 702, no value in the answer (10 bytes)"},
      {"manufacturer 10, a short control answer", 10, 3000, 600,
       {{0xFC00, StoreAnswer(702, 0x049F)}, {0xFC40, {3}}}, "Version 3000", "message 124, answer refused (1 bytes)"},
      {"manufacturer 10, a control answer without the version", 10, 3000, 600,
       {{0xFC00, StoreAnswer(702, 0x049F)}, {0xFC40, {7, 0xCD, 3, 0, 0x7C, 0, 0, 0}}}, "Version 3000",
       "no version in the answer (8 bytes)"},
      {"manufacturer 10, its version", 10, 3000, 600,
       {{0xFC00, StoreAnswer(702, 0x049F)}, {0xFC40, {9, 0xCD, 3, 0, 0x7D, 0, 2, 0, 17, 0}}}, "Version 3000 / 2.17"},
      {"another", 2, 77, 1, {}, "Version 77"},
  };
  DWORD on = 1;
  // The setting is written before TraceInit so that tracing is on when the cases run. The echo is
  // turned off because the lines are searched in the captured output.
  SHSetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", REG_DWORD, &on, sizeof on);
  TraceInit();
  platform::kernel::SetDebugOutputEcho(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so a line traced by an earlier case cannot satisfy this one's search.
    platform::kernel::ClearDebugOutput();
    g_radio = ScriptedRadio{};
    g_radio.manufacturer = c.manufacturer;
    g_radio.lmpSubversion = c.lmpSubversion;
    g_radio.hciRevision = c.hciRevision;
    g_radio.answers = c.answers;
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    ASSERT_EQ(diagnostics.ReadDeviceInfo(), 0);
    EXPECT_EQ(diagnostics.m_firmware, c.expected);
    // Nothing else of the device is touched by a bad answer.
    EXPECT_EQ(diagnostics.m_manufacturer, c.manufacturer);
    EXPECT_EQ(diagnostics.m_lmpSubversion, c.lmpSubversion);
    if (c.trace) {
      bool traced = false;
      // A substring search, since the expected text is just the part of the line about the answer.
      for (const std::string& line : platform::kernel::DebugOutput())
        traced = traced || line.find(c.trace) != std::string::npos;
      EXPECT_TRUE(traced) << c.trace;
    }
  }
  platform::kernel::SetDebugOutputEcho(true);
}

TEST_F(DiagnosticUtils, SuspendAndResumeReachAUsbRadioOfThatModelOnly) {
  struct Case {
    const char* what;
    const char* identifier;
    WORD hciRevision;
    WORD manufacturer;
    bool sent;
  };
  // The refused cases depart from the model by one condition each. "another model" changes both
  // VID and PID, because either of the two alone would be enough to qualify. Revision 524 counts
  // as too old, while 600 passes.
  const Case cases[] = {
      {"the model", "USB\\VID_413C&PID_8000&REV_0100", 600, 10, true},
      {"another model", "USB\\VID_0A12&PID_0001&REV_0100", 600, 10, false},
      {"an old revision", "USB\\VID_413C&PID_8000&REV_0100", 524, 10, false},
      {"another manufacturer", "USB\\VID_413C&PID_8000&REV_0100", 600, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_radio = ScriptedRadio{};
    g_radio.manufacturer = c.manufacturer;
    g_radio.hciRevision = c.hciRevision;
    g_radio.lmpSubversion = 1;
    // Lets the scripted driver accept the command, as an opcode without an answer would fail.
    g_radio.answers[0xFC00] = {4, 0xCD, 3, 0};
    SetUsb("ZYNUSB-0", c.identifier, "USB radio", drv::usb::kFlagInUse);
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    // Drops whatever opening the driver may have sent, so the list holds the commands of the two
    // calls below and nothing else.
    g_radio.sent.clear();
    // The result is 0 whether or not a command went out, so the sent list is the real check.
    EXPECT_EQ(diagnostics.SendSuspendCommand(1), 0);
    EXPECT_EQ(diagnostics.SendSuspendCommand(0), 0);
    if (!c.sent) {
      EXPECT_TRUE(g_radio.sent.empty());
      continue;
    }
    ASSERT_EQ(g_radio.sent.size(), 2u);
    // Opcode 0xFC00 low byte first, then the parameter length 7 and seven parameter bytes. The two
    // commands differ in the seventh byte alone: 5 for suspend, 7 for resume.
    EXPECT_EQ(g_radio.sent[0], (Bytes{0x00, 0xFC, 0x07, 0xCD, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(g_radio.sent[1], (Bytes{0x00, 0xFC, 0x07, 0xCD, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00}));
  }
}

TEST_F(DiagnosticUtils, TheDeviceInUseGivesItsIdentifiersAndIncompleteDevicesArePassedOver) {
  SetUsb("ZYNUSB-0", "USB\\VID_0A12&PID_0001&REV_0100", "Spare radio", 0);
  drv::SetDriverState("ZYNUSB-2", drv::DriverState::kPresent);
  // The identifier has the PCI form, so the vendor and device numbers must be found behind VEN_
  // and DEV_ as well as behind VID_ and PID_.
  SetUsb("ZYNUSB-2", "PCI\\VEN_8086&DEV_0AA7&SUBSYS_00000000", "Built-in radio", drv::usb::kFlagInUse | 1);
  g_radio.manufacturer = 2;
  g_radio.lmpSubversion = 5;
  CBtDiagnosticUtils diagnostics;
  ASSERT_EQ(diagnostics.OpenDriver(), 0);
  ASSERT_EQ(diagnostics.ReadDeviceInfo(), 0);
  ASSERT_EQ(diagnostics.m_deviceCount, 2);
  EXPECT_EQ(diagnostics.m_devices[1].name, "Built-in radio");
  // The index is the number in the device's name (ZYNUSB-2), not its place in the array, where it
  // follows ZYNUSB-0 in slot 1.
  EXPECT_EQ(diagnostics.m_devices[1].index, 2);
  // The name and both identifiers come from the device flagged as in use, although the spare radio
  // was found first.
  EXPECT_EQ(diagnostics.m_transportName, "Built-in radio");
  EXPECT_EQ(diagnostics.m_vid, 0x8086);
  EXPECT_EQ(diagnostics.m_pid, 0x0AA7);

  // A device without its flag word is not counted, with a trace.
  DWORD on = 1;
  SHSetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", REG_DWORD, &on, sizeof on);
  TraceInit();
  platform::kernel::SetDebugOutputEcho(false);
  platform::kernel::ClearDebugOutput();
  const std::string key = std::string(drv::kDriverSettingsKey) + "\\ZYNUSB-0";
  // The identifier and name of ZYNUSB-0 still answer. Losing the flag word alone is enough to have
  // it skipped, which leaves ZYNUSB-2 as the one counted device.
  SHDeleteValueA(HKEY_LOCAL_MACHINE, key.c_str(), "Flags");
  CBtDiagnosticUtils again;
  ASSERT_EQ(again.OpenDriver(), 0);
  ASSERT_EQ(again.ReadDeviceInfo(), 0);
  EXPECT_EQ(again.m_deviceCount, 1);
  bool traced = false;
  for (const std::string& line : platform::kernel::DebugOutput())
    traced = traced || line.find("ZYNUSB-0 does not answer whole, skipped") != std::string::npos;
  platform::kernel::SetDebugOutputEcho(true);
  EXPECT_TRUE(traced);
}

}  // namespace
}  // namespace tarnwell
