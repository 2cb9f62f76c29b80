// The drivers' faces without a radio: opening by name in each state, the transports' targets, and
// the stack driver's answers to bad or early requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <vector>
#include <cstring>
#include <thread>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/kernel/handles.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/drivers/driver_settings.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "platform/radio/drivers/radio_interface.h"
#include "platform/radio/drivers/transport_answers.h"
#include "platform/devices/device_list.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/radio/drivers/zynavdt_codes.h"

namespace platform::radio::drivers {
namespace {

// The share mode lets several handles to one driver be open together, which the trace reader test
// needs. Without FILE_FLAG_OVERLAPPED each request blocks its thread until the driver answers. On
// failure the last error is left as CreateFileA set it, so read it before making other calls. The
// caller closes the handle.
HANDLE OpenDriver(const char* name) {
  return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Driver states belong to the process, not to a handle or a test, so a state left behind would
// change what the next test can open. TearDown restores these three drivers to their start values.
// A test that changes another driver, as the settings test does with ZYNUSB-3, has to put it back
// itself.
class DriversTest : public ::testing::Test {
 protected:
  // Runs before every test; after the first one the call changes nothing, so it does not reset
  // states.
  void SetUp() override { InstallDrivers(); }
  void TearDown() override {
    SetDriverState("KESTRA", DriverState::kPresent);
    SetDriverState("TOLVANEY", DriverState::kAbsent);
    SetDriverState("MURRICAN", DriverState::kAbsent);
  }
};

// Relies on the start states. The lower-case name opens because device names are matched without
// regard to case, while a trailing path or a .VXD suffix makes a different name that no driver
// has.
TEST_F(DriversTest, DefaultMachineHasTheStackDriverAndAUsbRadio) {
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {{"\\\\.\\KESTRA", true},      {"\\\\.\\kestra", true},     {"\\\\.\\ZYNUSB-0", true},
               {"\\\\.\\TOLVANEY", false},   {"\\\\.\\MURRICAN", false},  {"\\\\.\\KESTRA\\x", false},
               {"\\\\.\\KESTRA.VXD", false}, {"\\\\.\\ZYNAVDT", true}};
  for (const auto& c : cases) {
    HANDLE h = OpenDriver(c.name);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.name;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    else EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.name;
  }
}

TEST_F(DriversTest, StatesDecideOpenAndRequests) {
  SetDriverState("KESTRA", DriverState::kAbsent);
  EXPECT_EQ(OpenDriver("\\\\.\\KESTRA"), INVALID_HANDLE_VALUE);

  SetDriverState("KESTRA", DriverState::kFailing);
  HANDLE h = OpenDriver("\\\\.\\KESTRA");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t version[4] = {};
  // Starts at a value the driver would not report, so the check for 0 below proves that a failed
  // request clears the count and does not just leave it alone.
  DWORD got = 7;
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kVersion), nullptr, 0, version, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(got, 0u);

  // The handle opened while the driver was failing is used again on purpose: the state is looked
  // up at each request and not fixed at the open, so the same handle now works.
  SetDriverState("KESTRA", DriverState::kPresent);
  ASSERT_TRUE(DeviceIoControl(h, KestraCode(kestra::kVersion), nullptr, 0, version, 4, &got, nullptr));
  EXPECT_EQ(got, 4u);
  EXPECT_NE(bytes::LoadU32Le(version), 0u);
  // The older device type is refused, as by a current driver.
  EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(kKestraLegacyDeviceType, kestra::kVersion, 0, 0), nullptr, 0, version,
                               4, &got, nullptr));

  // A driver that goes away under an open handle fails the handle's requests.
  SetDriverState("KESTRA", DriverState::kAbsent);
  // The error differs from that of an open: opening an absent driver gives ERROR_FILE_NOT_FOUND,
  // while a handle that outlived its driver gives ERROR_DEVICE_NOT_CONNECTED. The handle still has
  // to be closed.
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kVersion), nullptr, 0, version, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
}

// The AV add-on driver refuses short blocks and the requests it does not take before it reaches
// for the radio.
TEST_F(DriversTest, AddOnDriverRefusesShortBlocksAndOtherRequests) {
  HANDLE h = OpenDriver("\\\\.\\ZYNAVDT");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t block[zynavdt::kScoParametersBlockSize] = {};
  // The first two cases fail on their size and the last two on their code. These codes are
  // complete control codes and go to DeviceIoControl as they are; just the bare function number
  // 0x306 has to pass through ZynavdtCode.
  struct Case {
    DWORD code;
    DWORD size;
    DWORD error;
  } cases[] = {{zynavdt::kCancelSniff, 5, ERROR_INVALID_PARAMETER},
               {zynavdt::kScoSetParameters, zynavdt::kScoParametersBlockSize - 1, ERROR_INVALID_PARAMETER},
               {zynavdt::kScoOpenChannel, 8, ERROR_INVALID_FUNCTION},
               {ZynavdtCode(0x306), 0, ERROR_INVALID_FUNCTION}};
  for (const auto& c : cases) {
    DWORD got = 7;
    EXPECT_FALSE(DeviceIoControl(h, c.code, block, c.size, nullptr, 0, &got, nullptr)) << std::hex << c.code;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.code;
    EXPECT_EQ(got, 0u);
  }
  // A retransmission effort beyond the radio's byte.
  bytes::StoreU32Le(block + 16, 0x100);
  // The block now has its full size, so the value alone causes the refusal: 0x100 is 256, one more
  // than the 255 a byte can hold. Cutting it to a byte would silently turn it into 0.
  DWORD got = 0;
  EXPECT_FALSE(DeviceIoControl(h, zynavdt::kScoSetParameters, block, sizeof block, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
}

TEST_F(DriversTest, StackDriverBeforeStartAndBadBlocks) {
  HANDLE h = OpenDriver("\\\\.\\KESTRA");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Sized for the largest answer asked for here, an event record of 367 bytes, so it also holds
  // the 269-byte result blocks.
  std::uint8_t out[kEventRecordSize] = {};
  std::uint8_t in[kSecurityLevelBlockSize] = {};
  DWORD got = 0;
  // Registration needs a started stack; the event read of a stopped stack is empty at once.
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kRegister), nullptr, 0, out, kResultBlockSize, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(h, KestraCode(kestra::kEventRead), in, 4, out, kEventRecordSize, &got, nullptr));
  EXPECT_EQ(got, 0u);
  // The stack's trace reader starts before the start request: its read waits, and ends empty when
  // the trace is disabled or at the next stop request (also of a stack that never started).
  for (DWORD ender : {kestra::kTraceDisable, kestra::kStop}) {
    // The waiting read gets a handle of its own, and the request that ends it comes through h. The
    // wait therefore belongs to the driver's trace and not to one handle.
    HANDLE reader = OpenDriver("\\\\.\\KESTRA");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::atomic<bool> ended{false};
    DWORD traced = 7;
    // Must be taken before the thread starts. Taken afterwards, it could already include the
    // waiting reader, and the loop below would then wait for one more parked thread that never
    // comes.
    const std::size_t parked = clock::ParkedThreads();
    // The thread writes to locals of this loop pass, so it has to be joined before they go out of
    // scope. ended is atomic because it is read while the thread still runs; traced needs no such
    // care, as it is read after the join.
    std::thread read([&] {
      std::uint8_t trace[kTraceReadSize];
      EXPECT_TRUE(
          DeviceIoControl(reader, KestraCode(kestra::kTraceRead), nullptr, 0, trace, sizeof trace, &traced, nullptr));
      ended = true;
    });
    while (clock::ParkedThreads() <= parked) std::this_thread::yield();  // the read waits
    // The thread is parked by now, so a false here means that the read is really waiting and has
    // not merely been slow to start.
    EXPECT_FALSE(ended) << ender;
    EXPECT_TRUE(DeviceIoControl(h, KestraCode(ender), nullptr, 0, out, kResultBlockSize, &got, nullptr)) << ender;
    // If the request above did not end the read, the test would hang here. Closing the reader's
    // handle has to wait until its request has returned.
    read.join();
    EXPECT_EQ(traced, 0u) << ender;
    CloseHandle(reader);
  }

  // Three kinds of refusal: a short input gives ERROR_INVALID_PARAMETER, a short output
  // ERROR_INSUFFICIENT_BUFFER, and a well-formed request that needs the radio ERROR_NOT_READY. The
  // two kSniffMode rows show the order: 13 bytes fail on the size, and 14 bytes get past it and
  // fail on the missing radio. For the HCI command, 8 + 2 bytes lack the parameter length byte,
  // while 8 + 3 are enough, so there the 271-byte answer buffer is what fails.
  struct Case {
    DWORD function;
    DWORD inSize;
    DWORD outSize;
    DWORD error;
  } cases[] = {
      {kestra::kEventRead, 3, kEventRecordSize, ERROR_INVALID_PARAMETER},
      {kestra::kEventRead, 4, kEventRecordSize - 1, ERROR_INSUFFICIENT_BUFFER},
      {kestra::kVersion, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {kestra::kPinReply, kPinReplyBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kStartInquiry, kInquiryBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kSetReadMask, 7, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kAddDevice, kAddDeviceBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kBond, kBondBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kPinType, kPinTypeBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kSecurityMode, 0, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kSetClass, 2, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kRemoteVersion, 5, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kDiscoverability, kDiscoverabilityBlockSize, kResultBlockSize, ERROR_NOT_READY},
      {kestra::kTraceLevel, 0, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kHciCommandWithWait, kHciCommandHeadSize + 2, kHciCommandAnswerSize, ERROR_INVALID_PARAMETER},
      {kestra::kHciCommandWithWait, kHciCommandHeadSize + 3, kHciCommandAnswerSize - 1, ERROR_INSUFFICIENT_BUFFER},
      {kestra::kSniffMode, kSniffBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kSniffMode, kSniffBlockSize, kResultBlockSize, ERROR_NOT_READY},
      {kestra::kCreateSco, kCreateScoBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kEscoConnResponse, kEscoBlockSize - 1, kResultBlockSize, ERROR_INVALID_PARAMETER},
      {kestra::kReadRssi, 6, kResultBlockSize, ERROR_NOT_READY},
      {kestra::kPan, kPanBlockSize - 1, 0, ERROR_INVALID_PARAMETER},
      {kestra::kPan, kPanBlockSize, kPanStatsSize, ERROR_NOT_SUPPORTED},
      {0x3FF, 0, kResultBlockSize, ERROR_INVALID_FUNCTION},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DeviceIoControl(h, KestraCode(c.function), in, c.inSize, out, c.outSize, &got, nullptr))
        << std::hex << c.function;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.function;
  }
  // The LAN access requests take whole blocks and need nothing else.
  std::uint8_t lan[kLanBlockSize] = {};
  // One byte short, 205 of 206, is refused; the whole zeroed block is accepted below although the
  // stack was never started.
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kLanStart), lan, kLanBlockSize - 1, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (DWORD function : {kestra::kLanStart, kestra::kLanConfigChanged})
    EXPECT_TRUE(DeviceIoControl(h, KestraCode(function), lan, sizeof lan, nullptr, 0, &got, nullptr)) << function;
  EXPECT_TRUE(DeviceIoControl(h, KestraCode(kestra::kLanStop), nullptr, 0, nullptr, 0, &got, nullptr));
  // Filter blocks whose count runs past the block, or with an entry of an unknown type.
  std::uint8_t filters[4 + kFilterEntrySize] = {2, 0, 0, 0, 2};
  // The block is 4 + 7 = 11 bytes long and claims 2 entries. By the sum in FiltersAt, (11 - 4) / 7
  // = 1 entry fits, and 2 is more than 1, so it is refused before an entry is read.
  for (DWORD function : {kestra::kInquiryFilters, kestra::kDeviceFilters}) {
    EXPECT_FALSE(DeviceIoControl(h, KestraCode(function), filters, sizeof filters, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // With a count of 1 the block is now consistent, which leaves the entry's type byte at offset 4
  // as the reason to fail: 3 is neither a class (1) nor an address (2).
  filters[0] = 1;
  filters[4] = 3;
  EXPECT_FALSE(
      DeviceIoControl(h, KestraCode(kestra::kInquiryFilters), filters, sizeof filters, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A whole HCI command goes to the radio, which is not there before the stack starts.
  std::uint8_t command[kHciCommandHeadSize + 3] = {0, 0, 3, 0, 0, 0, 2, 0, 0x03, 0x0C, 0};
  // The command above is consistent throughout: its head gives a data length of 3 at offset 0 and
  // packet type 2, and the 3 bytes are the opcode and a parameter length of 0. With a full-size
  // answer buffer too, nothing but the missing radio can refuse it.
  std::uint8_t answer[kHciCommandAnswerSize];
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kHciCommandWithWait), command, sizeof command, answer,
                               sizeof answer, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  // A PIN longer than 16 bytes is refused before it reaches anything.
  std::uint8_t pin[kPinReplyBlockSize] = {};
  // The PIN's length byte. The block has its full 32 bytes, so the size check passes and the
  // length decides: 17 is one more than kPinSize, which PinAt does not accept.
  pin[7] = 17;
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kPinReply), pin, sizeof pin, out, kResultBlockSize, &got,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Overlapped requests are not taken; a file is no device.
  OVERLAPPED* overlapped = reinterpret_cast<OVERLAPPED*>(out);
  // The same request without the OVERLAPPED pointer succeeds on a present driver, so the pointer
  // is the reason for the refusal.
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kVersion), nullptr, 0, out, 4, &got, overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  // The handle has just been closed, so the error is about the handle itself and not about the
  // driver or the request.
  EXPECT_FALSE(DeviceIoControl(h, KestraCode(kestra::kVersion), nullptr, 0, out, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DriversTest, TransportTargets) {
  SetDriverState("MURRICAN", DriverState::kPresent);
  HANDLE h = OpenDriver("\\\\.\\MURRICAN");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The port name stands at the start of the block, and the copy of 5 bytes takes its terminating
  // zero along. The driver answers with a 4-byte target handle, which the caller hands back
  // unchanged to delete the target.
  std::uint8_t block[transport::kTargetBlockSize] = {};
  std::memcpy(block, "COM4", 5);
  std::uint8_t target[4] = {};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, TransportCode(transport::kAddTarget), block, sizeof block, target, 4, &got,
                              nullptr));
  EXPECT_EQ(got, 4u);
  EXPECT_TRUE(DeviceIoControl(h, TransportCode(transport::kDeleteTarget), target, 4, nullptr, 0, &got, nullptr));
  // A target is deleted once; a port name that is no COM port or runs off its field is refused.
  EXPECT_FALSE(DeviceIoControl(h, TransportCode(transport::kDeleteTarget), target, 4, nullptr, 0, &got, nullptr));
  // Ten letters in a row leave the name without a terminating zero in its field. A reader that
  // trusted the text to end would run on into the bytes behind it.
  std::memset(block, 'C', 10);
  EXPECT_FALSE(DeviceIoControl(h, TransportCode(transport::kAddTarget), block, sizeof block, target, 4, &got,
                               nullptr));
  // The 5 bytes include a zero, so this name does end, even though letters from the fill above
  // remain behind it. It is refused for what it says, not for its length.
  std::memcpy(block, "LPT1", 5);
  EXPECT_FALSE(DeviceIoControl(h, TransportCode(transport::kAddTarget), block, sizeof block, target, 4, &got,
                               nullptr));
  CloseHandle(h);
}

// The transport answers come from the machine's settings; what the machine lacks is not answered.
TEST_F(DriversTest, TransportAnswersComeFromTheMachinesSettings) {
  platform::testing::TempMachine machine;
  HANDLE kestra = OpenDriver("\\\\.\\KESTRA");
  ASSERT_NE(kestra, INVALID_HANDLE_VALUE);
  std::uint8_t answer[128] = {};
  DWORD got = 0;
  // The answer is 88 bytes: the type at 0, the id at 4 and the name from 8, which leaves 80 bytes
  // for the name. With nothing set under KESTRA's key, the driver reports type 1, id 0 and
  // ZYNUSB-0.
  ASSERT_TRUE(DeviceIoControl(kestra, KestraCode(kestra::kTransportInfo), nullptr, 0, answer, 88, &got, nullptr));
  EXPECT_EQ(got, 88u);
  EXPECT_EQ(bytes::LoadU32Le(answer), 1u);
  EXPECT_EQ(bytes::LoadU32Le(answer + 4), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(answer + 8), "ZYNUSB-0");
  const std::string kestraKey = std::string(kDriverSettingsKey) + "\\KESTRA";
  const DWORD serial = 3, id = 7;
  // Written while the handle is open: the next request must already give the new values, so the
  // driver may not keep what it read earlier. The name's size of 9 counts its terminating zero.
  SHSetValueA(HKEY_LOCAL_MACHINE, kestraKey.c_str(), "TransportType", REG_DWORD, &serial, 4);
  SHSetValueA(HKEY_LOCAL_MACHINE, kestraKey.c_str(), "TransportId", REG_DWORD, &id, 4);
  SHSetValueA(HKEY_LOCAL_MACHINE, kestraKey.c_str(), "TransportName", REG_SZ, "TOLVANEY", 9);
  ASSERT_TRUE(DeviceIoControl(kestra, KestraCode(kestra::kTransportInfo), nullptr, 0, answer, 88, &got, nullptr));
  EXPECT_EQ(bytes::LoadU32Le(answer), 3u);
  EXPECT_EQ(bytes::LoadU32Le(answer + 4), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(answer + 8), "TOLVANEY");
  EXPECT_FALSE(DeviceIoControl(kestra, KestraCode(kestra::kTransportInfo), nullptr, 0, answer, 87, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  CloseHandle(kestra);

  EXPECT_EQ(OpenDriver("\\\\.\\ZYNUSB-3"), INVALID_HANDLE_VALUE);
  SetDriverState("ZYNUSB-3", DriverState::kPresent);
  HANDLE usb = OpenDriver("\\\\.\\ZYNUSB-3");
  ASSERT_NE(usb, INVALID_HANDLE_VALUE);
  // Nothing is stored for this device yet. A missing setting is reported as ERROR_NOT_SUPPORTED,
  // so a caller can tell it from an empty or zero value.
  for (DWORD function : {usb::kHardwareId, usb::kDeviceName, usb::kFlags, usb::kPowerSettings}) {
    EXPECT_FALSE(DeviceIoControl(usb, TransportCode(function), nullptr, 0, answer, sizeof answer, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }
  const std::string usbKey = std::string(kDriverSettingsKey) + "\\ZYNUSB-3";
  const DWORD inUse = usb::kFlagInUse;
  const std::uint8_t shortPower[6] = {1, 0, 0, 0, 1, 0};
  SHSetValueA(HKEY_LOCAL_MACHINE, usbKey.c_str(), "HardwareId", REG_SZ, "USB\\VID_413C&PID_8000", 22);
  SHSetValueA(HKEY_LOCAL_MACHINE, usbKey.c_str(), "Flags", REG_DWORD, &inUse, 4);
  SHSetValueA(HKEY_LOCAL_MACHINE, usbKey.c_str(), "PowerSettings", REG_BINARY, shortPower, sizeof shortPower);
  ASSERT_TRUE(DeviceIoControl(usb, TransportCode(usb::kHardwareId), nullptr, 0, answer, sizeof answer, &got, nullptr));
  ASSERT_EQ(got, 44u);  // 21 characters and the terminating zero, wide
  EXPECT_EQ(answer[0], 'U');
  EXPECT_EQ(answer[1], 0);
  // The terminating zero follows 21 wide characters, at byte 21 * 2 = 42.
  EXPECT_EQ(bytes::LoadU16Le(answer + 42), 0u);
  // Ten bytes cannot hold the 44-byte text; the request fails and does not hand back a shortened
  // one.
  EXPECT_FALSE(DeviceIoControl(usb, TransportCode(usb::kHardwareId), nullptr, 0, answer, 10, &got, nullptr));
  ASSERT_TRUE(DeviceIoControl(usb, TransportCode(usb::kFlags), nullptr, 0, answer, 4, &got, nullptr));
  EXPECT_EQ(bytes::LoadU32Le(answer), usb::kFlagInUse);
  // A short power answer is given as stored: its reader judges it.
  ASSERT_TRUE(DeviceIoControl(usb, TransportCode(usb::kPowerSettings), nullptr, 0, answer, 44, &got, nullptr));
  EXPECT_EQ(got, 6u);
  CloseHandle(usb);
  // TearDown does not cover this driver, and the start state is absent.
  SetDriverState("ZYNUSB-3", DriverState::kAbsent);
}

// The serial transports' message channel refuses blocks that are not its own before it reaches
// for the radio, and without a running stack there is no radio to write to; a read that finds
// nothing within its time-out answers no bytes.
TEST_F(DriversTest, SerialMessageChannelChecksItsBlocks) {
  platform::testing::TempMachine machine;
  const std::string kestraKey = std::string(kDriverSettingsKey) + "\\KESTRA";
  const DWORD id = 7;
  SHSetValueA(HKEY_LOCAL_MACHINE, kestraKey.c_str(), "TransportId", REG_DWORD, &id, 4);
  SetDriverState("TOLVANEY", DriverState::kPresent);
  HANDLE h = OpenDriver("\\\\.\\TOLVANEY");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Builds a serial transport's block: the 32-bit transport id, then rest bytes of filler. For a
  // write the filler is the message; for a read its place belongs to the 32-bit time-out.
  const auto block = [](DWORD transportId, std::size_t rest) {
    std::vector<std::uint8_t> out(4 + rest, 0x11);
    bytes::StoreU32Le(out.data(), transportId);
    return out;
  };
  struct Case {
    const char* what;
    DWORD function;
    std::vector<std::uint8_t> in;
    DWORD error;
  };
  // The stored id is 7, so blocks with 8 are meant for another transport. block(7, 18) appears
  // twice: as kWriteMessage it passes the block checks and fails for lack of a radio, while as the
  // interface device's write the code itself is unknown here.
  const Case cases[] = {
      {"another transport's id", transport::kWriteMessage, block(8, 18), ERROR_INVALID_PARAMETER},
      {"no id", transport::kWriteMessage, {7, 0}, ERROR_INVALID_PARAMETER},
      {"an empty message", transport::kWriteMessage, block(7, 0), ERROR_INVALID_PARAMETER},
      {"a message longer than a command holds", transport::kWriteMessage, block(7, 255), ERROR_INVALID_PARAMETER},
      {"no radio running", transport::kWriteMessage, block(7, 18), ERROR_NOT_READY},
      {"a read without its time-out", transport::kReadMessage, block(7, 2), ERROR_INVALID_PARAMETER},
      {"a read of another transport", transport::kReadMessage, block(8, 4), ERROR_INVALID_PARAMETER},
      {"the interface device's write", transport::kInterfaceWriteMessage, block(7, 18), ERROR_INVALID_FUNCTION},
  };
  std::uint8_t answer[64] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h, TransportCode(c.function), const_cast<std::uint8_t*>(c.in.data()),
                                 static_cast<DWORD>(c.in.size()), answer, sizeof answer, &got, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A read waits its time-out for an answer (on the virtual clock: time moves while it waits).
  for (DWORD timeoutMs : {0u, 2000u}) {
    SCOPED_TRACE(timeoutMs);
    // Each pass gets a fresh clock, so the first wait does not count towards the second.
    clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock::VirtualClock virtualClock(options);
    std::vector<std::uint8_t> read = block(7, 4);
    // Replaces the filler with the real time-out. Left in place, 0x11111111 would ask for a wait
    // of 286331153 ms, more than three days.
    bytes::StoreU32Le(read.data() + 4, timeoutMs);
    DWORD got = 5;
    const std::uint64_t start = virtualClock.NowMs();
    EXPECT_TRUE(DeviceIoControl(h, TransportCode(transport::kReadMessage), read.data(), 8, answer, sizeof answer, &got,
                                nullptr));
    EXPECT_EQ(got, 0u);
    // Equality can be demanded because time is virtual: 0 has to return without moving the clock,
    // and 2000 has to move it by exactly 2000 ms, with no early return.
    EXPECT_EQ(virtualClock.NowMs() - start, timeoutMs);
  }
  CloseHandle(h);
}

// A radio interface device opens by its interface path while it is present, answers its identity
// from its hardware key, and nothing that is not its own.
TEST_F(DriversTest, RadioInterfaceDevicesOpenByTheirPathAndAnswerTheirIdentity) {
  platform::testing::TempMachine machine;
  ASSERT_EQ(AddRadioInterfaceDevice({.instanceId = "ZYNBUS\\RADIO\\1",
                                     .hardwareId = "PCI\\VEN_1234&DEV_5678&SUBSYS_0",
                                     .deviceName = "Radio on the bus",
                                     .flags = usb::kFlagInUse}),
            ERROR_SUCCESS);
  const std::string path = devices::DeviceInterfacePath("ZYNBUS\\RADIO\\1", kRadioInterfaceClass);
  std::string upper = path;
  // The path has to open in upper case too, so the match must ignore case. The cast to unsigned
  // char is needed because toupper is undefined for negative values, which a plain char can have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HANDLE h = OpenDriver(upper.c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << upper;
  std::uint8_t answer[256] = {};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, TransportCode(transport::kDeviceName), nullptr, 0, answer, sizeof answer, &got,
                              nullptr));
  EXPECT_EQ(got, 34u);  // 16 characters and the zero, wide
  EXPECT_EQ(answer[0], 'R');
  ASSERT_TRUE(DeviceIoControl(h, TransportCode(transport::kIdentifier), nullptr, 0, answer, sizeof answer, &got,
                              nullptr));
  EXPECT_EQ(answer[0], 'P');
  ASSERT_TRUE(DeviceIoControl(h, TransportCode(usb::kFlags), nullptr, 0, answer, sizeof answer, &got, nullptr));
  EXPECT_EQ(bytes::LoadU32Le(answer), usb::kFlagInUse);
  // The USB transports' own codes and the serial write are not the interface device's.
  for (DWORD function : {usb::kHardwareId, usb::kPowerSettings, transport::kWriteMessage}) {
    EXPECT_FALSE(DeviceIoControl(h, TransportCode(function), nullptr, 0, answer, sizeof answer, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  }
  CloseHandle(h);

  // Another device's path, or this one gone, does not open.
  EXPECT_EQ(OpenDriver(devices::DeviceInterfacePath("ZYNBUS\\RADIO\\2", kRadioInterfaceClass).c_str()),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The device stays listed and is just marked as not present. The path that opened above must
  // then fail, so presence is checked at the open.
  ASSERT_EQ(devices::SetDevicePresent("ZYNBUS\\RADIO\\1", false), ERROR_SUCCESS);
  EXPECT_EQ(OpenDriver(path.c_str()), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace platform::radio::drivers
