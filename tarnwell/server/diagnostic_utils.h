// Driver diagnostics: CBtDiagnosticUtils talks to the radio below the stack on a handle of its
// own. It learns the transport and the radio's version, address, hardware identifiers and
// firmware text, sends raw HCI commands through the stack driver, and tells a USB radio that the
// PC suspends or resumes. Short-lived locals: open, use, close.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

class CBtDiagnosticUtils {
 public:
  static constexpr DWORD kAnswerSize = 268;
  static constexpr int kMaxDevices = 4;
  // Transports.
  static constexpr int kTransportUnknown = 0, kTransportUsb = 1, kTransportSerial = 2, kTransportInterface = 3,
                       kTransportBcsp = 5;

  CBtDiagnosticUtils();
  virtual ~CBtDiagnosticUtils();
  CBtDiagnosticUtils(const CBtDiagnosticUtils&) = delete;
  CBtDiagnosticUtils& operator=(const CBtDiagnosticUtils&) = delete;

  // 0, or 5 when the stack driver cannot be opened.
  LONG OpenDriver();
  // 0, or 1 when closing fails.
  LONG CloseDriver();
  // 0, or 4 when no driver is open and the radio is not Windows'.
  LONG ReadDeviceInfo();
  // block: the driver's HCI command block (8-byte head, then the command); answer: kAnswerSize
  // bytes. 0, or 1 on failure or an empty answer.
  LONG SendHciCommand(const BYTE* block, DWORD blockSize, BYTE* answer);
  // Tells a manufacturer-10 USB radio of VID 0x413C or PID 0x8000 that the PC suspends (1) or
  // resumes (0). 0.
  LONG SendSuspendCommand(BYTE suspend);

  struct Device {
    std::string name;
    DWORD flags = 0;
    int kind = 0;  // 1 USB, 3 other
    int index = 0;
  };

  HANDLE m_driver;
  BOOL m_windowsStack = FALSE;
  int m_transport = kTransportUsb;
  DWORD m_transportId = 0;
  std::string m_transportName;
  BD_ADDR m_address{};
  BYTE m_hciVersion = 0;
  WORD m_hciRevision = 0;
  BYTE m_lmpVersion = 0;
  WORD m_manufacturer = 0;
  WORD m_lmpSubversion = 0;
  int m_firmwareManufacturer = 59;
  std::string m_firmware;
  int m_deviceCount = 0;
  Device m_devices[kMaxDevices];
  WORD m_vid = 0;
  WORD m_pid = 0;

 private:
  void ClearDeviceInfo();
  bool ReadLocalVersion();
  bool ReadVersionBlock(BYTE* block);
  void ReadHardwareIds();
  // One found device's identifier, name and flag word (its requests for the first two by kind);
  // false when it does not answer whole.
  bool ReadDeviceIdentity(HANDLE device, int kind, int index, const char* what);
  void ReadFirmwareText();
  // An HCI command (opcode, parameters) of the packet type; the answer's data (after the event
  // head), empty on failure.
  std::vector<BYTE> Command(WORD opcode, const BYTE* parameters, BYTE length, WORD packetType = 2);
  // The whole command as BtControlMessageCommand and BtPersistentStoreCommand build it.
  std::vector<BYTE> RawCommand(const std::vector<BYTE>& command, WORD packetType);
  bool PersistentStoreRead(WORD key, WORD* value);
  // The persistent-store answer message to the key's read over the transport; empty when none.
  std::vector<BYTE> UsbStoreExchange(WORD key);
  std::vector<BYTE> SerialStoreExchange(WORD key);
  std::vector<BYTE> InterfaceStoreExchange(WORD key);
  bool ControlMessage(WORD control, std::vector<BYTE>* answer);
};

}  // namespace tarnwell
