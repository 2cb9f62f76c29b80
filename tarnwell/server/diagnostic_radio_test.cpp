// Driver diagnostics through the real stack driver, this machine's radio service and the air: the
// radio's identity comes from the machine's radio settings (read when its radio service starts),
// its transport's identifiers from the machine's driver settings. Two machines on one served air
// (machine B idle); real clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/kernel/device_control.h"
#include "platform/radio/air/air_client.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/drivers/driver_settings.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/drivers/radio_interface.h"
#include "platform/devices/device_list.h"
#include "platform/radio/drivers/transport_answers.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/registry/registry.h"
#include "tarnwell/server/diagnostic_texts.h"
#include "tarnwell/server/diagnostic_utils.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace diagnostic_radio_test {

namespace svc = platform::radio::service;
using Bytes = std::vector<BYTE>;

// What the machine says of its radio and of its USB transport.
struct RadioSettings {
  // An empty optional deletes the registry value instead of writing 0, so "not said" and 0 are
  // different settings. With nothing said, the tests expect manufacturer 0xFFFF and 1 for both
  // revisions.
  std::optional<DWORD> manufacturer, lmpSubversion, hciRevision, controlVersion;
  const char* firmwareText = nullptr;
  // The radio's persistent store as key number to value; StartAlphaWith writes each entry under
  // the key's decimal number, such as "702".
  std::map<int, DWORD> store;
  // The vendor and product numbers the tests expect are the hexadecimal digits after VID_ and
  // PID_, here 0x0A12 and 0x0001.
  const char* hardwareId = "USB\\VID_0A12&PID_0001&REV_0100";
};

// The HCI commands of a btsnoop capture (H4 type byte taken off), in order.
std::vector<Bytes> CapturedCommands(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Bytes> commands;
  // The header numbers of a btsnoop file are big-endian, unlike the little-endian fields inside
  // the HCI commands.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
  };
  // A 16-byte file header comes first, then records of a 24-byte header and their data. The length
  // at offset 4 of the record header is the number of bytes really stored, which is what the walk
  // must step over.
  for (std::size_t at = 16; at + 24 <= bytes.size();) {
    const std::uint32_t length = u32(at + 4);
    at += 24;
    // A record cut off at the end of the file ends the walk, and the commands found so far are
    // kept.
    if (at + length > bytes.size()) break;
    // Type 0x01 marks a command; events and data are passed over. An 11-byte record gives a
    // 10-byte command, since the type byte is dropped.
    if (length > 0 && bytes[at] == 0x01) commands.emplace_back(bytes.begin() + at + 1, bytes.begin() + at + length);
    at += length;
  }
  return commands;
}

class DiagnosticsOverTheAir : public testing::RadioMachines {
 protected:
  void SetUp() override {
    drv::InstallDrivers();
    drv::SetKestraFace({});
    RadioMachines::SetUp();
  }
  void TearDown() override {
    // The stop request goes to machine A's own driver, so it has to come before the base class
    // takes the machines down.
    KestraRequest(drv::kestra::kStop);
    RadioMachines::TearDown();
  }

  // Opens the driver anew for each request and drops the answer block. FALSE means that the driver
  // could not be opened or that it refused the request.
  static BOOL KestraRequest(DWORD function) {
    HANDLE kestra = CreateFileA("\\\\.\\KESTRA", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (kestra == INVALID_HANDLE_VALUE) return FALSE;
    BYTE answer[drv::kResultBlockSize] = {};
    DWORD got = 0;
    const BOOL done =
        DeviceIoControl(kestra, drv::KestraCode(function), nullptr, 0, answer, sizeof answer, &got, nullptr);
    CloseHandle(kestra);
    return done;
  }

  // Machine A's settings, then its radio service started anew with them under the stack driver.
  void StartAlphaWith(const RadioSettings& s) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, svc::kRadioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // Deleting the values that are not set matters because a test may call StartAlphaWith once per
    // case on the same machine; a value left from the case before would otherwise show up in the
    // next one.
    const auto put = [key](const char* name, std::optional<DWORD> value) {
      if (value)
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
      else
        RegDeleteValueA(key, name);
    };
    put(svc::kRadioManufacturerValue, s.manufacturer);
    put(svc::kRadioLmpSubversionValue, s.lmpSubversion);
    put(svc::kRadioHciRevisionValue, s.hciRevision);
    put(svc::kRadioControlVersionValue, s.controlVersion);
    if (s.firmwareText)
      RegSetValueExA(key, svc::kRadioFirmwareTextValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.firmwareText),
                     static_cast<DWORD>(std::strlen(s.firmwareText) + 1));
    else
      RegDeleteValueA(key, svc::kRadioFirmwareTextValue);
    RegCloseKey(key);
    // The whole store is cleared first for the same reason: key 615 of one case must not supply a
    // build number to the following case, which expects the version from another source.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, svc::kRadioStoreKey);
    for (const auto& [number, value] : s.store) {
      const std::string name = std::to_string(number);
      SHSetValueA(HKEY_LOCAL_MACHINE, svc::kRadioStoreKey, name.c_str(), REG_DWORD, &value, sizeof value);
    }
    const std::string usb = std::string(drv::kDriverSettingsKey) + "\\ZYNUSB-0";
    SHSetValueA(HKEY_LOCAL_MACHINE, usb.c_str(), "HardwareId", REG_SZ, s.hardwareId,
                static_cast<DWORD>(std::strlen(s.hardwareId) + 1));
    // The 10 counts the nine characters of "USB radio" and the terminator.
    SHSetValueA(HKEY_LOCAL_MACHINE, usb.c_str(), "DeviceName", REG_SZ, "USB radio", 10);
    const DWORD inUse = drv::usb::kFlagInUse;
    SHSetValueA(HKEY_LOCAL_MACHINE, usb.c_str(), "Flags", REG_DWORD, &inUse, sizeof inUse);

    // The settings are read only when the service starts, so the driver is stopped and the old
    // service has ended before the new start. The stop's result is ignored, as the driver may not
    // be running yet; the start must succeed.
    KestraRequest(drv::kestra::kStop);
    if (pid_t alpha = AlphaServicePid()) platform::testing::EndServiceAndWait(alpha, SIGTERM);
    ASSERT_TRUE(KestraRequest(drv::kestra::kStart));
  }
};

TEST_F(DiagnosticsOverTheAir, VersionAddressIdentifiersAndFirmwareTextFollowTheMachinesRadio) {
  struct Case {
    const char* what;
    RadioSettings settings;
    WORD manufacturer, lmpSubversion, hciRevision;
    const char* firmware;
    WORD vid, pid;
  };
  const Case cases[] = {
      {"nothing said", {}, 0xFFFF, 1, 1, "Version 1", 0x0A12, 0x0001},
      {"15", {.manufacturer = 15, .lmpSubversion = 0x2345, .hciRevision = 0x1005}, 15, 0x2345, 0x1005,
       "Version 1.3.69.5", 0x0A12, 0x0001},
      {"15, a numbered release", {.manufacturer = 15, .lmpSubversion = 766, .hciRevision = 4}, 15, 766, 4,
       "Version 4.2 / 254", 0x0A12, 0x0001},
      {"0", {.manufacturer = 0, .lmpSubversion = 7, .firmwareText = "R4A 2.1\r\n"}, 0, 7, 1, "R4A 2.1  ", 0x0A12,
       0x0001},
      {"28", {.manufacturer = 28, .firmwareText = "Build\r\n7\x01"}, 28, 1, 1, "Build 7 ", 0x0A12, 0x0001},
      {"10 with its build key",
       {.manufacturer = 10, .lmpSubversion = 3000, .hciRevision = 600, .store = {{702, 0x413C}, {615, 4321}},
        .hardwareId = "USB\\VID_413C&PID_8000&REV_0100"},
       10, 3000, 600, "Version 3000 / 4321", 0x413C, 0x8000},
      {"10 without it, asked for its version",
       {.manufacturer = 10, .lmpSubversion = 3000, .hciRevision = 600, .controlVersion = 2 << 16 | 17,
        .store = {{702, 0x413C}}, .hardwareId = "USB\\VID_413C&PID_8000&REV_0100"},
       10, 3000, 600, "Version 3000 / 2.17", 0x413C, 0x8000},
      {"10 of another maker's kind",
       {.manufacturer = 10, .lmpSubversion = 3000, .hciRevision = 600, .controlVersion = 3 << 16 | 1,
        .store = {{702, 0x049F}}},
       10, 3000, 600, "Version 3000 / 3.1", 0x0A12, 0x0001},
      {"10 without its store", {.manufacturer = 10, .lmpSubversion = 3000, .hciRevision = 600}, 10, 3000, 600,
       "Version 3000", 0x0A12, 0x0001},
      {"another", {.manufacturer = 2, .lmpSubversion = 77}, 2, 77, 1, "Version 77", 0x0A12, 0x0001},
  };
  const auto alpha = platform::air::MachineRadioAddress(a_.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT inside the helper only returns from the helper, so this wrapper is needed to
    // end the test as well.
    ASSERT_NO_FATAL_FAILURE(StartAlphaWith(c.settings));
    // A new object for each case, so nothing read from the previous radio is carried over. It is
    // created after the restart, and OpenDriver comes before ReadDeviceInfo.
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    ASSERT_EQ(diagnostics.ReadDeviceInfo(), 0);
    EXPECT_EQ(diagnostics.m_manufacturer, c.manufacturer);
    EXPECT_EQ(diagnostics.m_lmpSubversion, c.lmpSubversion);
    EXPECT_EQ(diagnostics.m_hciRevision, c.hciRevision);
    // For manufacturer 10 the part after the slash has two sources. With 0x413C under key 702, the
    // value of key 615 is used, here 4321. If key 615 is missing, or key 702 holds another value,
    // the control version is used: 2 << 16 | 17 reads as "2.17". With neither, only the subversion
    // is shown.
    EXPECT_EQ(diagnostics.m_firmware, c.firmware);
    EXPECT_EQ(diagnostics.m_vid, c.vid);
    EXPECT_EQ(diagnostics.m_pid, c.pid);
    EXPECT_EQ(diagnostics.m_transportName, "USB radio");
    // Both sides hold the address in the same byte order; the radio's HCI answer has it reversed.
    EXPECT_EQ(0, std::memcmp(diagnostics.m_address, alpha.bytes.data(), 6));
  }
}

TEST_F(DiagnosticsOverTheAir, SuspendAndResumeReachTheRadioAsItsMakersControlMessages) {
  const std::filesystem::path capture = platform::testing::MakeTempDir("diagnostic-capture") / "alpha.btsnoop";
  // Set up before the restart, so that the service started next runs with the capture in place.
  CaptureAlpha(capture);
  ASSERT_NO_FATAL_FAILURE(StartAlphaWith(RadioSettings{.manufacturer = 10,
                                                       .lmpSubversion = 3000,
                                                       .hciRevision = 600,
                                                       .hardwareId = "USB\\VID_413C&PID_8000&REV_0100"}));
  {
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    EXPECT_EQ(diagnostics.SendSuspendCommand(1), 0);
    EXPECT_EQ(diagnostics.SendSuspendCommand(0), 0);
  }
  std::vector<Bytes> vendor;
  // The opcode 0xFC00 is sent low byte first, so it appears as 00 FC. The filter is needed because
  // the capture also holds other commands sent to the radio.
  for (const Bytes& command : CapturedCommands(capture))
    if (command.size() >= 2 && command[0] == 0x00 && command[1] == 0xFC) vendor.push_back(command);
  // Asserted rather than expected, because the next lines index both entries.
  ASSERT_EQ(vendor.size(), 2u);
  // After the opcode comes the parameter length 7, which covers CD to the end. Suspend and resume
  // differ in a single byte, 05 against 07.
  EXPECT_EQ(vendor[0], (Bytes{0x00, 0xFC, 0x07, 0xCD, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00}));
  EXPECT_EQ(vendor[1], (Bytes{0x00, 0xFC, 0x07, 0xCD, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00}));
  // The byte checks above have already run, so without tshark only the second reading of the
  // capture is left out.
  if (!platform::radio::capture::HasProgram("tshark")) GTEST_SKIP() << "no tshark";
  const auto seen = platform::radio::capture::TsharkFields(capture, "bthci_cmd.opcode == 0xfc00", {"frame.len"});
  // Each frame is the type byte, two opcode bytes, the length byte and 7 parameters, 11 in all.
  EXPECT_EQ(seen, (std::vector<std::string>{"11", "11"}));
}

// The stack driver's HCI command request passes any command to the radio and answers with the
// event that answered it; a block that is not a whole command is refused without reaching it.
TEST_F(DiagnosticsOverTheAir, TheHciCommandRequestPassesAnyCommandAndRefusesBrokenBlocks) {
  // Key 702 is set so that the persistent-store read in the table has a known value to return.
  ASSERT_NO_FATAL_FAILURE(StartAlphaWith(RadioSettings{.manufacturer = 10, .store = {{702, 0x413C}}}));
  HANDLE kestra = CreateFileA("\\\\.\\KESTRA", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(kestra, INVALID_HANDLE_VALUE);
  // The head (reserved, length, offset, packet type), then the command.
  const auto block = [](WORD packetType, const Bytes& command, WORD offset = 0, int lengthDelta = 0) {
    // The offset counts from the end of the head, so that many zero bytes are put between the head
    // and the command.
    Bytes out(drv::kHciCommandHeadSize + offset, 0);
    // lengthDelta falsifies only the length field, not the data. With 0x7FFF, a 3-byte command
    // claims 0x8002 bytes.
    platform::bytes::StoreU16Le(out.data() + 2, static_cast<WORD>(static_cast<int>(command.size()) + lengthDelta));
    platform::bytes::StoreU16Le(out.data() + 4, offset);
    platform::bytes::StoreU16Le(out.data() + 6, packetType);
    out.insert(out.end(), command.begin(), command.end());
    return out;
  };
  struct Case {
    const char* what;
    Bytes block;
    WORD event;  // 0: refused
    Bytes head;  // the answer's first bytes after its event code and length
  };
  // The offset is changed after the block was built without padding, so it points past the end of
  // the few bytes that are there.
  Bytes movedAway = block(2, {0x09, 0x10, 0});
  platform::bytes::StoreU16Le(movedAway.data() + 4, 100);
  const auto alpha = platform::air::MachineRadioAddress(a_.root());
  // A command-complete answer holds the number of commands allowed, the opcode low byte first and
  // status 0. The address follows in reverse, since HCI sends it lowest byte first.
  Bytes address = {1, 0x09, 0x10, 0};
  address.insert(address.end(), alpha.bytes.rbegin(), alpha.bytes.rend());
  // Event 0x0E is a command complete and 0x0F a command status. The command with handle 0x0099
  // gets a status event because no such connection exists, which is error 0x02. An unknown opcode
  // still reaches the radio and comes back with error 0x01, unlike the broken blocks. In the store
  // read, BE 02 is key 702 and the closing 3C 41 is its value 0x413C. The block declaring two
  // parameters is refused because none follow.
  const Case cases[] = {
      {"read the address", block(2, {0x09, 0x10, 0}), 0x0E, address},
      {"at an offset", block(2, {0x09, 0x10, 0}, 4), 0x0E, address},
      {"a command the radio does not know", block(2, {0x7F, 0x0C, 0}), 0x0E, {1, 0x7F, 0x0C, 0x01}},
      {"a command answered later", block(2, {0x1D, 0x04, 2, 0x99, 0x00}), 0x0F, {0x02, 1, 0x1D, 0x04}},
      {"a persistent-store read", block(3, {0x00, 0xFC, 19, 0xC2, 0, 0, 9, 0, 0, 0, 0x03, 0x70, 0, 0, 0xBE, 0x02, 1, 0,
                                          0, 0, 0, 0}),
       0xFF, {19, 0xC2, 1, 0, 9, 0, 0, 0, 0x03, 0x70, 0, 0, 0xBE, 0x02, 1, 0, 0, 0, 0x3C, 0x41}},
      {"another packet type", block(1, {0x09, 0x10, 0}), 0, {}},
      {"a length that is not the command's", block(2, {0x09, 0x10, 0}, 0, 1), 0, {}},
      {"parameters the command does not have", block(2, {0x09, 0x10, 2}), 0, {}},
      {"a length beyond the block", block(2, {0x09, 0x10, 0}, 0, 0x7FFF), 0, {}},
      {"an offset beyond the block", movedAway, 0, {}},
      {"a head alone", Bytes(drv::kHciCommandHeadSize, 0), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE answer[drv::kHciCommandAnswerSize] = {};
    DWORD got = 0;
    // The call takes a non-const input pointer, hence the cast.
    const BOOL done = DeviceIoControl(kestra, drv::KestraCode(drv::kestra::kHciCommandWithWait),
                                      const_cast<BYTE*>(c.block.data()), static_cast<DWORD>(c.block.size()), answer,
                                      sizeof answer, &got, nullptr);
    if (c.event == 0) {
      EXPECT_FALSE(done);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      // A refused request has no answer to compare.
      continue;
    }
    ASSERT_TRUE(done);
    // The driver returns the full fixed-size block whatever the event; the event's real length is
    // in bytes 2 and 3.
    EXPECT_EQ(got, drv::kHciCommandAnswerSize);
    EXPECT_EQ(platform::bytes::LoadU16Le(answer), c.event);
    EXPECT_EQ(platform::bytes::LoadU16Le(answer + 2), c.head.size());
    EXPECT_EQ(Bytes(answer + 4, answer + 4 + c.head.size()), c.head);
  }
  CloseHandle(kestra);
}

// A manufacturer-10 radio's persistent store is read over whichever transport carries it: the USB
// transport's vendor command, the serial transports' message channel (answers left from earlier
// exchanges taken away first) or the radio interface device's.
TEST_F(DiagnosticsOverTheAir, ThePersistentStoreIsReadOverTheRadiosOwnTransport) {
  const std::string kestraKey = std::string(drv::kDriverSettingsKey) + "\\KESTRA";
  const char* interfaceDevice = "ZYNBUS\\RADIO\\0";
  struct Case {
    const char* what;
    DWORD transportType;  // KESTRA's answer
    const char* transportDriver;
    bool interfaceDevice, oldAnswerWaiting;
    const char* firmware;
  };
  // Without a way to reach the store, the text ends after the subversion, since no control version
  // is set here to take its place. The order of the cases matters: the two without a driver or
  // device come after those that add one and rely on its being taken away again.
  const Case cases[] = {
      {"USB", 1, nullptr, false, false, "Version 3000 / 4321"},
      {"UART", 3, "TOLVANEY", false, false, "Version 3000 / 4321"},
      {"BCSP", 5, "MURRICAN", false, false, "Version 3000 / 4321"},
      {"UART with an old answer waiting", 3, "TOLVANEY", false, true, "Version 3000 / 4321"},
      {"the interface device", 2, nullptr, true, false, "Version 3000 / 4321"},
      {"UART without its driver", 3, nullptr, false, false, "Version 3000"},
      {"the interface class without a device", 2, nullptr, false, false, "Version 3000"},
  };
  // The number itself is free, but the hand-written message below has to carry the same one.
  const DWORD transportId = 0x51;
  SHSetValueA(HKEY_LOCAL_MACHINE, kestraKey.c_str(), "TransportId", REG_DWORD, &transportId, sizeof transportId);
  // Started once for all cases; the loop changes only the transport settings and drivers around
  // the same radio and store.
  ASSERT_NO_FATAL_FAILURE(StartAlphaWith(RadioSettings{
      .manufacturer = 10, .lmpSubversion = 3000, .hciRevision = 600, .store = {{702, 0x413C}, {615, 4321}}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SHSetValueA(HKEY_LOCAL_MACHINE, kestraKey.c_str(), "TransportType", REG_DWORD, &c.transportType, sizeof(DWORD));
    if (c.transportDriver) drv::SetDriverState(c.transportDriver, drv::DriverState::kPresent);
    if (c.interfaceDevice) {
      ASSERT_EQ(drv::AddRadioInterfaceDevice({.instanceId = interfaceDevice,
                                              .hardwareId = "PCI\\VEN_1234&DEV_5678&SUBSYS_00000000",
                                              .deviceName = "Radio on the bus",
                                              .flags = drv::usb::kFlagInUse}),
                ERROR_SUCCESS);
    }
    // Unless this old answer is taken away before the object sends its own requests, it would be
    // read as the reply to the first of them, and the answers would no longer match the keys asked
    // for.
    if (c.oldAnswerWaiting) {
      // Key 615's answer, written to the radio and never read.
      HANDLE uart = CreateFileA("\\\\.\\TOLVANEY", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(uart, INVALID_HANDLE_VALUE);
      // A message to the transport starts with the four-byte transport id, low byte first,
      // followed by the store request.
      Bytes write(4);
      platform::bytes::StoreU32Le(write.data(), transportId);
      const Bytes message = BtPersistentStoreMessage(615);
      write.insert(write.end(), message.begin(), message.end());
      DWORD got = 0;
      ASSERT_TRUE(DeviceIoControl(uart, drv::TransportCode(drv::transport::kWriteMessage), write.data(),
                                  static_cast<DWORD>(write.size()), nullptr, 0, &got, nullptr));
      CloseHandle(uart);
    }
    CBtDiagnosticUtils diagnostics;
    ASSERT_EQ(diagnostics.OpenDriver(), 0);
    ASSERT_EQ(diagnostics.ReadDeviceInfo(), 0);
    EXPECT_EQ(diagnostics.m_firmware, c.firmware);
    if (c.interfaceDevice) {
      EXPECT_EQ(diagnostics.m_transportName, "Radio on the bus");
      EXPECT_EQ(diagnostics.m_vid, 0x1234);
      EXPECT_EQ(diagnostics.m_pid, 0x5678);
      // The USB transport from StartAlphaWith is still listed, so the interface device is the
      // second entry, with index 0 within its own kind.
      ASSERT_EQ(diagnostics.m_deviceCount, 2);
      EXPECT_EQ(diagnostics.m_devices[1].kind, 3);
      EXPECT_EQ(diagnostics.m_devices[1].index, 0);
      // Taken away so that the last case finds the interface class without a device.
      platform::devices::SetDevicePresent(interfaceDevice, false);
    }
    // Puts the driver back to absent; otherwise "UART without its driver" would still find
    // TOLVANEY from an earlier case.
    if (c.transportDriver) drv::SetDriverState(c.transportDriver, drv::DriverState::kAbsent);
  }
}

}  // namespace diagnostic_radio_test
}  // namespace tarnwell
