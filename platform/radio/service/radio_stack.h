// One machine's radio stack assembled: the host stack (HCI, links, security manager with its link
// key store, L2CAP) on the machine's controller, RFCOMM, the machine's SDP records and server, and
// the btsnoop capture when the machine's setting asks for one. Every engine runs on the host
// stack's one event loop; calls from other threads go through Call.
//
//   auto stack = OpenMachineStack(&error);          // the machine's controller on the served air
//   stack->Call([&] { stack->rfcomm().Listen(...); });
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/radio/host/host_stack.h"
#include "platform/radio/rfcomm/rfcomm.h"
#include "platform/radio/sdp/sdp_database.h"
#include "platform/radio/sdp/sdp_server.h"

namespace platform::radio::service {

// The machine's radio settings: HKLM "Software\Platform\Radio", "Name" (REG_SZ) and
// "ClassOfDevice" (REG_DWORD); the address is the machine's stable radio address.
inline constexpr const char* kRadioKey = "Software\\Platform\\Radio";
inline constexpr const char* kRadioNameValue = "Name";
inline constexpr const char* kRadioClassValue = "ClassOfDevice";
inline constexpr std::uint32_t kDefaultClassOfDevice = 0x10010C;  // object transfer, laptop computer
// What the radio says of itself (hci::RadioIdentity; given to the controller only when the machine
// has one of these): "HciRevision", "Manufacturer", "LmpSubversion" (REG_DWORD), "FirmwareText"
// (REG_SZ), "ControlVersion" (REG_DWORD, major << 16 | minor) and the persistent-store keys as
// REG_DWORD values named by the key's decimal number under the subkey "PersistentStore".
inline constexpr const char* kRadioHciRevisionValue = "HciRevision";
inline constexpr const char* kRadioManufacturerValue = "Manufacturer";
inline constexpr const char* kRadioLmpSubversionValue = "LmpSubversion";
inline constexpr const char* kRadioFirmwareTextValue = "FirmwareText";
inline constexpr const char* kRadioControlVersionValue = "ControlVersion";
inline constexpr const char* kRadioStoreKey = "Software\\Platform\\Radio\\PersistentStore";
LocalRadioConfig MachineRadioConfig(const std::filesystem::path& machineRoot);

class RadioStack {
 public:
  // The keys are the stack's own (the registry store for a machine, a memory store in tests).
  RadioStack(std::unique_ptr<air::HostLink> link, std::unique_ptr<LinkKeyStore> keys);
  ~RadioStack();
  RadioStack(const RadioStack&) = delete;
  RadioStack& operator=(const RadioStack&) = delete;

  // RFCOMM's settings, before Start. By default frames are as large as RFCOMM allows (a port's
  // reader wakes, and a client's read is answered, once per frame, so larger frames take fewer
  // rounds for the same bytes), with few credits to keep a port's receive window at the bytes of
  // RFCOMM's own default (32 frames of 4 KB).
  static rfcomm::Options LargeFrameOptions();
  void SetRfcommOptions(const rfcomm::Options& options) { rfcommOptions_ = options; }

  // Any thread but the loop's: brings the radio up and starts RFCOMM and the SDP server.
  bool Start(const LocalRadioConfig& config, std::uint64_t timeoutMs = 30000);
  // Ends every connection and the loop.
  void Stop();

  bool Call(const std::function<void()>& task) { return host_.Call(task); }
  air::EventLoop& loop() { return host_.loop(); }
  HostStack& host() { return host_; }
  rfcomm::Rfcomm& rfcomm() { return *rfcomm_; }
  sdp::SdpDatabase& records() { return records_; }
  BdAddr address() const { return host_.address(); }
  // The settings the radio runs with; the loop thread changes them (a new name or class).
  const LocalRadioConfig& config() const { return config_; }
  LocalRadioConfig& mutable_config() { return config_; }

 private:
  std::unique_ptr<LinkKeyStore> keys_;
  HostStack host_;
  std::unique_ptr<rfcomm::Rfcomm> rfcomm_;
  sdp::SdpDatabase records_;
  std::unique_ptr<sdp::SdpServer> sdpServer_;
  LocalRadioConfig config_;
  rfcomm::Options rfcommOptions_ = LargeFrameOptions();
  bool started_ = false;
};

// The machine's stack (machine root of this process): a new controller on the served air, link
// keys in the registry, the capture when set. Null with *error when the air cannot be reached or
// the radio does not come up.
std::unique_ptr<RadioStack> OpenMachineStack(std::string* error);

}  // namespace platform::radio::service
