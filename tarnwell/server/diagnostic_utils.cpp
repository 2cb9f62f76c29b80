/*
 * Gathers what can be learned of the local Bluetooth radio: transport, address, versions, firmware
 * text and USB devices. OpenDriver comes first and picks either the Windows stack or the KESTRA
 * driver; ReadDeviceInfo then fills the remaining members. HCI traffic passes from Command or
 * RawCommand through SendHciCommand to the driver, and comes back as a byte vector that is empty
 * on failure. Later steps lean on members set by earlier ones: the manufacturer selects how
 * firmware text is obtained, and the transport, revision and hardware ids decide whether and how
 * vendor messages are sent.
 */
#include "tarnwell/server/diagnostic_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/device_control.h"
#include "platform/radio/drivers/transport_answers.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/server/diagnostic_texts.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using platform::bytes::LoadU16Le;
using platform::bytes::StoreU16Le;

constexpr WORD kReadLocalVersion = 0x1001;
constexpr WORD kReadBdAddr = 0x1009;
constexpr WORD kVendorFirmware0 = 0xFC0F;
constexpr WORD kVendorFirmware28 = 0xFE00;
constexpr WORD kPacketCommand = 2;
constexpr WORD kPacketVendor = 3;
// The comparison is strict, so 525 is the lowest HCI revision for which ControlMessage sends
// anything.
constexpr WORD kControlRevisionAbove = 524;
constexpr DWORD kPersistentStoreRetryMs = 1000;
constexpr WORD kKeyDeviceType = 702;
constexpr WORD kKeyBuild = 615;
constexpr int kUsbDevices = 10;

DWORD DiagnosticKestraCode(DWORD function) { return drv::KestraCode(function); }

// Maps the driver's type number to the class's constants. The result matters beyond display:
// PersistentStoreRead and ControlMessage refuse to run unless it is kTransportUsb.
int TransportOf(DWORD type) {
  switch (type) {
    case 1:
    case 17: return CBtDiagnosticUtils::kTransportUsb;
    case 2: return CBtDiagnosticUtils::kTransportInterface;
    case 3: return CBtDiagnosticUtils::kTransportSerial;
    case 4: return 4;
    case 5: return 5;
    default: return CBtDiagnosticUtils::kTransportUnknown;
  }
}

// A zero-terminated wide text answer of a USB transport; nothing for an empty or odd answer.
bool WideAnswer(HANDLE device, DWORD function, std::string* text) {
  BYTE answer[512] = {};
  DWORD got = 0;
  if (!DeviceIoControl(device, drv::TransportCode(function), nullptr, 0, answer, sizeof answer, &got, nullptr) ||
      got < 2 || got % 2 != 0)
    return false;
  std::u16string wide;
  // The bound covers text that arrives without its terminator. An answer of just two zero bytes
  // succeeds with an empty string.
  for (DWORD i = 0; i + 1 < got; i += 2) {
    const char16_t c = static_cast<char16_t>(LoadU16Le(answer + i));
    if (c == 0) break;
    wide.push_back(c);
  }
  *text = platform::text::Utf16ToUtf8(wide);
  return true;
}

// Succeeds only on an answer of exactly four bytes, and leaves the caller's flags untouched
// otherwise.
bool FlagAnswer(HANDLE device, DWORD* flags) {
  BYTE answer[4] = {};
  DWORD got = 0;
  if (!DeviceIoControl(device, drv::TransportCode(drv::usb::kFlags), nullptr, 0, answer, sizeof answer, &got,
                       nullptr) ||
      got != sizeof answer)
    return false;
  *flags = platform::bytes::LoadU32Le(answer);
  return true;
}

}  // namespace

// The invalid handle is the mark for "not open" that the other methods test, so the destructor may
// run without a prior OpenDriver.
CBtDiagnosticUtils::CBtDiagnosticUtils() : m_driver(INVALID_HANDLE_VALUE) { ClearDeviceInfo(); }

CBtDiagnosticUtils::~CBtDiagnosticUtils() { CloseDriver(); }

// Resets the gathered data only; the driver handle and the Windows stack flag keep their values.
void CBtDiagnosticUtils::ClearDeviceInfo() {
  // USB is the assumption until the driver reports a transport, so vendor exchanges stay possible
  // when the transport query fails.
  m_transport = kTransportUsb;
  m_transportId = 0;
  m_transportName.clear();
  std::memset(m_address, 0, sizeof m_address);
  m_hciVersion = m_lmpVersion = 0;
  m_hciRevision = m_manufacturer = m_lmpSubversion = 0;
  // Differs from m_manufacturer, which resets to 0. If no version is ever read, ReadFirmwareText
  // then takes its default branch instead of sending the vendor command of manufacturer 0.
  m_firmwareManufacturer = 59;
  m_firmware.clear();
  m_deviceCount = 0;
  for (Device& device : m_devices) device = Device{};
  m_vid = m_pid = 0;
}

// Returns 0 when a stack was found and 5 when the KESTRA device cannot be opened. A failed
// transport or version query does not fail the open. On the Windows stack path m_driver stays
// invalid, so the HCI methods report failure there.
LONG CBtDiagnosticUtils::OpenDriver() {
  if (BtGetProfilePack() && MsSocketReadLocalBDA(m_address)) {
    m_windowsStack = TRUE;
    return 0;
  }
  m_driver = CreateFileA("\\\\.\\KESTRA", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (m_driver == INVALID_HANDLE_VALUE) return 5;
  BYTE answer[drv::kestra::kTransportInfoSize] = {};
  DWORD got = 0;
  if (DeviceIoControl(m_driver, DiagnosticKestraCode(drv::kestra::kTransportInfo), nullptr, 0, answer, sizeof answer,
                      &got, nullptr) &&
      got == sizeof answer) {
    m_transport = TransportOf(platform::bytes::LoadU32Le(answer));
    m_transportId = platform::bytes::LoadU32Le(answer + 4);
    const char* name = reinterpret_cast<const char*>(answer + 8);
    // The name follows two DWORDs and may fill its field without a terminator, so the length is
    // bounded by the rest of the buffer.
    m_transportName.assign(name, strnlen(name, sizeof answer - 8));
  }
  ReadLocalVersion();
  return 0;
}

// Closing twice does no harm: the handle is forgotten even when CloseHandle fails, and a later
// call returns 0.
LONG CBtDiagnosticUtils::CloseDriver() {
  if (m_driver == INVALID_HANDLE_VALUE) return 0;
  const BOOL closed = CloseHandle(m_driver);
  m_driver = INVALID_HANDLE_VALUE;
  return closed ? 0 : 1;
}

// block must have room for kResultBlockSize bytes. Ten is the least that covers the last field
// used, the subversion at bytes 8 and 9.
bool CBtDiagnosticUtils::ReadVersionBlock(BYTE* block) {
  DWORD got = 0;
  return DeviceIoControl(m_driver, DiagnosticKestraCode(drv::kestra::kLocalVersion), nullptr, 0, block,
                         drv::kResultBlockSize, &got, nullptr) &&
         got >= 10;
}

bool CBtDiagnosticUtils::ReadLocalVersion() {
  if (m_driver == INVALID_HANDLE_VALUE) return false;
  BYTE block[drv::kResultBlockSize] = {};
  if (!ReadVersionBlock(block)) return false;
  // Revision and subversion both zero are taken as a version not yet obtained. The command asks
  // the radio, its direct answer is ignored, and the block is read from the driver again; zeros
  // the second time are accepted.
  if (LoadU16Le(block + 8) == 0 && LoadU16Le(block + 3) == 0) {
    Command(kReadLocalVersion, nullptr, 0);
    if (!ReadVersionBlock(block)) return false;
  }
  m_hciVersion = block[2];
  // This field starts at an odd offset, so it is loaded bytewise rather than through a WORD
  // pointer.
  m_hciRevision = LoadU16Le(block + 3);
  m_lmpVersion = block[5];
  m_manufacturer = LoadU16Le(block + 6);
  m_lmpSubversion = LoadU16Le(block + 8);
  m_firmwareManufacturer = m_manufacturer;
  return true;
}

// answer must hold kAnswerSize bytes. The driver writes into a larger local buffer first, and
// anything beyond kAnswerSize is cut off. An empty answer counts as failure; 0 means success.
LONG CBtDiagnosticUtils::SendHciCommand(const BYTE* block, DWORD blockSize, BYTE* answer) {
  if (m_driver == INVALID_HANDLE_VALUE || !block || !answer) return 1;
  BYTE full[drv::kHciCommandAnswerSize] = {};
  DWORD got = 0;
  if (!DeviceIoControl(m_driver, DiagnosticKestraCode(drv::kestra::kHciCommandWithWait), const_cast<BYTE*>(block),
                       blockSize, full, sizeof full, &got, nullptr) ||
      got == 0)
    return 1;
  std::memcpy(answer, full, std::min<DWORD>(got, kAnswerSize));
  return 0;
}

// Wraps a finished command in the driver's head, with its size at byte 2 and packet type at byte
// 6, and unwraps the reply, whose payload length is at byte 2 and data at byte 4. A failed
// exchange and a reply without payload both give an empty vector.
std::vector<BYTE> CBtDiagnosticUtils::RawCommand(const std::vector<BYTE>& command, WORD packetType) {
  std::vector<BYTE> block(drv::kHciCommandHeadSize + command.size(), 0);
  StoreU16Le(block.data() + 2, static_cast<WORD>(command.size()));
  StoreU16Le(block.data() + 6, packetType);
  std::copy(command.begin(), command.end(), block.begin() + drv::kHciCommandHeadSize);
  BYTE answer[kAnswerSize] = {};
  if (SendHciCommand(block.data(), static_cast<DWORD>(block.size()), answer) != 0) return {};
  // The reported length is clamped to the buffer. A reply under four bytes leaves zeros from the
  // initialisation, so no stray length is read.
  const WORD length = std::min<WORD>(LoadU16Le(answer + 2), kAnswerSize - 4);
  return std::vector<BYTE>(answer + 4, answer + 4 + length);
}

// Opcode 0x1009 without parameters becomes the bytes 09 10 00. parameters may be null only when
// length is 0.
std::vector<BYTE> CBtDiagnosticUtils::Command(WORD opcode, const BYTE* parameters, BYTE length, WORD packetType) {
  std::vector<BYTE> command(3u + length);
  command[0] = static_cast<BYTE>(opcode);
  command[1] = static_cast<BYTE>(opcode >> 8);
  command[2] = length;
  if (length) std::memcpy(command.data() + 3, parameters, length);
  return RawCommand(command, packetType);
}

// Returns 4, with the data cleared, when neither stack is open; otherwise 0, even if single
// queries fail.
LONG CBtDiagnosticUtils::ReadDeviceInfo() {
  if (m_driver == INVALID_HANDLE_VALUE && !m_windowsStack) {
    ClearDeviceInfo();
    return 4;
  }
  ReadLocalVersion();
  if (!m_windowsStack) {
    // The status, then the address least significant byte first (after the command's echo).
    const std::vector<BYTE> data = Command(kReadBdAddr, nullptr, 0);
    // Three echo bytes, the status and six address bytes make ten. data[9], the most significant,
    // lands in m_address[0]; on a failed answer the former address stays.
    if (data.size() >= 10 && data[3] == 0)
      for (int i = 0; i < 6; ++i) m_address[i] = data[9 - i];
  } else {
    MsSocketReadLocalBDA(m_address);
  }
  // Must precede the firmware text: the version query sent there uses m_vid and m_pid to form its
  // first opcode byte.
  ReadHardwareIds();
  ReadFirmwareText();
  return 0;
}

void CBtDiagnosticUtils::ReadHardwareIds() {
  for (int n = 0; n < kUsbDevices && m_deviceCount < kMaxDevices; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\ZYNUSB-%d", n);
    HANDLE device = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Device numbers may have gaps, so a missing one does not end the search.
    if (device == INVALID_HANDLE_VALUE) continue;
    std::string identifier, deviceName;
    DWORD flags = 0;
    const bool read = WideAnswer(device, drv::usb::kHardwareId, &identifier) &&
                      WideAnswer(device, drv::usb::kDeviceName, &deviceName) && FlagAnswer(device, &flags);
    CloseHandle(device);
    if (!read) {  // a device that does not answer whole is passed over
      TracePrintf(TRACE_TYPE_GENERIC, "CBtDiagnosticUtils::ReadHardwareIds: %s does not answer whole, skipped",
                  name);
      continue;
    }
    Device& entry = m_devices[m_deviceCount++];
    entry.name = deviceName.substr(0, 255);
    entry.flags = flags;
    entry.kind = 1;
    entry.index = n;
    // The device in use supplies the transport name and ids. An identifier that does not parse
    // leaves m_vid and m_pid as they were.
    if (flags & drv::usb::kFlagInUse) {
      m_transportName = entry.name;
      BtParseHardwareIds(identifier, m_vid, m_pid);
    }
  }
}

// Only an empty answer is retried, once and after a blocking wait of a second; a malformed one
// ends the read at once. *value is written on success only.
bool CBtDiagnosticUtils::PersistentStoreRead(WORD key, WORD* value) {
  if (m_transport != kTransportUsb) return false;  // the serial transports' exchange is not offered here
  const std::vector<BYTE> command = BtPersistentStoreCommand(key);
  const BYTE length = command[2];
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::vector<BYTE> data = RawCommand(command, kPacketVendor);
    if (data.empty()) {
      if (attempt == 0) Sleep(kPersistentStoreRetryMs);
      continue;
    }
    // The answer must repeat the command's length byte, 19, and the channel byte before the
    // message itself begins at byte 2.
    if (data.size() < 2 || data[0] != length || data[1] != 0xC2) {
      TracePrintf(TRACE_TYPE_GENERIC, "CBtDiagnosticUtils::PersistentStoreRead: key %d, answer refused (%d bytes)",
                  key, static_cast<int>(data.size()));
      return false;
    }
    const auto found = BtPersistentStoreValue(std::vector<BYTE>(data.begin() + 2, data.end()), key);
    if (!found) {
      TracePrintf(TRACE_TYPE_GENERIC,
                  "CBtDiagnosticUtils::PersistentStoreRead: key %d, no value in the answer (%d bytes)", key,
                  static_cast<int>(data.size()));
      return false;
    }
    *value = *found;
    return true;
  }
  return false;
}

// Sends one control message and accepts an answer with 0xCD at byte 1. The caller gets the whole
// answer, including the bytes before the control word; answer may be null.
bool CBtDiagnosticUtils::ControlMessage(WORD control, std::vector<BYTE>* answer) {
  if (m_transport != kTransportUsb || m_hciRevision <= kControlRevisionAbove) return false;
  const std::vector<BYTE> data = RawCommand(BtControlMessageCommand(control, m_vid, m_pid), kPacketCommand);
  if (data.size() < 2 || data[1] != 0xCD) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtDiagnosticUtils::ControlMessage: message %d, answer refused (%d bytes)",
                control, static_cast<int>(data.size()));
    return false;
  }
  if (answer) *answer = data;
  return true;
}

void CBtDiagnosticUtils::ReadFirmwareText() {
  m_firmware.clear();
  switch (m_firmwareManufacturer) {
    case 0:
    case 28: {
      const std::vector<BYTE> data =
          Command(m_firmwareManufacturer == 0 ? kVendorFirmware0 : kVendorFirmware28, nullptr, 0);
      std::optional<std::string> text;
      // Drops the three echo bytes, because BtVendorFirmwareText expects the status first.
      if (data.size() > 3)
        text = BtVendorFirmwareText(m_firmwareManufacturer, std::vector<BYTE>(data.begin() + 3, data.end()));
      if (text)
        m_firmware = *text;
      else
        TracePrintf(TRACE_TYPE_GENERIC,
                    "CBtDiagnosticUtils::ReadDeviceInfo: no firmware text in the vendor answer (%d bytes)",
                    static_cast<int>(data.size()));
      break;
    }
    case 10: {
      m_firmware = BtFirmwareTextFromVersion(10, m_lmpSubversion, m_hciRevision);
      WORD deviceType = 0;
      // Without a device type the text from the version numbers stands alone.
      if (!PersistentStoreRead(kKeyDeviceType, &deviceType)) break;
      WORD build = 0;
      std::vector<BYTE> version;
      char more[32] = {};
      // For 0x413C the stored build is preferred, and the control query is the fallback. For
      // 0x049F only the query is tried; if nothing answers, more stays empty.
      if (deviceType == 0x413C && PersistentStoreRead(kKeyBuild, &build)) {
        std::snprintf(more, sizeof more, " / %d", build);
      } else if ((deviceType == 0x413C || deviceType == 0x049F) && ControlMessage(kControlVersionQuery, &version)) {
        // The answer carries 0x7D, then the two version numbers (16-bit words after the head).
        if (version.size() >= 10 && LoadU16Le(version.data() + 4) == 0x7D)
          std::snprintf(more, sizeof more, " / %d.%d", LoadU16Le(version.data() + 6), LoadU16Le(version.data() + 8));
        else
          TracePrintf(TRACE_TYPE_GENERIC, "CBtDiagnosticUtils::ReadDeviceInfo: no version in the answer (%d bytes)",
                      static_cast<int>(version.size()));
      }
      m_firmware += more;
      break;
    }
    default:
      m_firmware = BtFirmwareTextFromVersion(m_firmwareManufacturer, m_lmpSubversion, m_hciRevision);
      break;
  }
  // Manufacturer 0 answers have no length limit of their own, unlike the 79 characters for 28.
  if (m_firmware.size() > 80) m_firmware.resize(80);
}

LONG CBtDiagnosticUtils::SendSuspendCommand(BYTE suspend) {
  // m_manufacturer is 0 until a version has been read, so nothing is sent before a successful
  // OpenDriver.
  if (m_manufacturer != 10) return 0;
  // OpenDriver does not look up the hardware ids, so they are fetched here on first need; the
  // command's first byte depends on them.
  if (m_vid == 0) ReadHardwareIds();
  if (m_vid == 0x413C || m_pid == 0x8000) ControlMessage(suspend ? kControlSuspend : kControlResume, nullptr);
  return 0;
}

}  // namespace tarnwell
