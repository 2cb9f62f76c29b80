/*
 * Assembles a machine's radio stack from its registry settings and runs RFCOMM and an SDP server
 * on top of the host stack. The controller link comes first, wrapped when a capture is wanted, and
 * the settings are then read and handed to Start. Start brings the host up before it builds the
 * upper engines, since they live on the host's loop and use its L2CAP. Stop goes the other way,
 * engines first and host last.
 */
#include "platform/radio/service/radio_stack.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/base/machine.h"
#include "platform/radio/air/air_client.h"
#include "platform/radio/capture/capture_setting.h"
#include "platform/radio/capture/captured_host_link.h"
#include "platform/radio/host/registry_link_key_store.h"
#include "platform/radio/rfcomm/frame.h"
#include "platform/registry/registry.h"

namespace platform::radio::service {

namespace {

std::optional<std::string> ReadText(HKEY key, const char* name) {
  char buffer[256];
  DWORD type = 0;
  DWORD size = sizeof buffer;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  // The stored size may count the terminating NUL, so "PC" can arrive as three bytes; trailing
  // NULs are dropped to keep them out of the name.
  std::string text(buffer, size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<DWORD> ReadDword(HKEY key, const char* name) {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

std::string HostName() {
  // The zeroed buffer and the byte held back keep the name terminated even if gethostname cuts it
  // short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "PC";
  return name;
}

// Yields nothing unless at least one value was found, so a machine without these settings leaves
// the identity unset.
std::optional<hci::RadioIdentity> MachineRadioIdentity(HKEY key) {
  hci::RadioIdentity identity;
  bool any = false;
  const auto take = [&](const char* name, std::uint16_t* field) {
    if (auto value = ReadDword(key, name)) {
      *field = static_cast<std::uint16_t>(*value);
      any = true;
    }
  };
  take(kRadioHciRevisionValue, &identity.hciRevision);
  take(kRadioManufacturerValue, &identity.manufacturer);
  take(kRadioLmpSubversionValue, &identity.lmpSubversion);
  if (auto text = ReadText(key, kRadioFirmwareTextValue)) {
    identity.firmwareText = *text;
    any = true;
  }
  if (auto version = ReadDword(key, kRadioControlVersionValue)) {
    // High word first: 0x00020005 becomes the pair (2, 5).
    identity.controlVersion = std::make_pair(static_cast<std::uint16_t>(*version >> 16),
                                             static_cast<std::uint16_t>(*version));
    any = true;
  }
  HKEY store = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRadioStoreKey, 0, KEY_READ, &store) == ERROR_SUCCESS) {
    char name[32];
    for (DWORD i = 0;; ++i) {
      // Reset on each round because RegEnumValueA overwrites it with the length of the name it
      // returned.
      DWORD nameSize = sizeof name;
      if (RegEnumValueA(store, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      char* end = nullptr;
      const unsigned long number = std::strtoul(name, &end, 10);
      const auto value = ReadDword(store, name);
      // Takes whole decimal names that fit 16 bits: "12" is kept, while "12x", "abc" and "70000"
      // are skipped.
      if (!value || end == name || *end || number > 0xFFFF) continue;
      identity.store[static_cast<std::uint16_t>(number)] = static_cast<std::uint16_t>(*value);
      any = true;
    }
    RegCloseKey(store);
  }
  if (!any) return std::nullopt;
  return identity;
}

}  // namespace

LocalRadioConfig MachineRadioConfig(const std::filesystem::path& machineRoot) {
  LocalRadioConfig config;
  config.address = air::MachineRadioAddress(machineRoot);
  config.name = HostName();
  config.classOfDevice = kDefaultClassOfDevice;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRadioKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (auto name = ReadText(key, kRadioNameValue)) config.name = *name;
    if (auto cod = ReadDword(key, kRadioClassValue)) config.classOfDevice = *cod & 0xFFFFFF;
    config.identity = MachineRadioIdentity(key);
    RegCloseKey(key);
  }
  return config;
}

// host_ keeps using *keys_, so keys_ must stay declared before host_: built first, destroyed last.
RadioStack::RadioStack(std::unique_ptr<air::HostLink> link, std::unique_ptr<LinkKeyStore> keys)
    : keys_(std::move(keys)), host_(std::move(link), *keys_) {}

RadioStack::~RadioStack() {
  Stop();
  // The engines above L2CAP go first, while the loop's engines they point at still exist.
  sdpServer_.reset();
  rfcomm_.reset();
}

rfcomm::Options RadioStack::LargeFrameOptions() {
  rfcomm::Options options;
  // The MTU covers header and checksum besides the payload, so the largest frame fits one L2CAP
  // packet.
  options.l2capMtu = static_cast<std::uint16_t>(rfcomm::kMaxInfoLength + rfcomm::kMaxFrameOverhead);
  options.receiveCredits = 4;
  return options;
}

bool RadioStack::Start(const LocalRadioConfig& config, std::uint64_t timeoutMs) {
  config_ = config;
  if (!host_.Start(config, timeoutMs)) return false;
  // Stays false if Call cannot run the task, so that also counts as a failed start.
  bool ok = false;
  host_.Call([&] {
    rfcomm_ = std::make_unique<rfcomm::Rfcomm>(host_.loop(), host_.l2cap(), host_.security(), rfcommOptions_);
    sdpServer_ = std::make_unique<sdp::SdpServer>(host_.l2cap(), records_);
    ok = rfcomm_->Start() && sdpServer_->Start();
  });
  started_ = ok;
  return ok;
}

void RadioStack::Stop() {
  // The engines are null until Start has built them; clearing the flag also lets the destructor
  // call Stop again without stopping them twice.
  if (started_) {
    host_.Call([&] {
      sdpServer_->Stop();
      rfcomm_->Stop();
    });
    started_ = false;
  }
  host_.Stop();
}

std::unique_ptr<RadioStack> OpenMachineStack(std::string* error) {
  auto link = air::ConnectController(air::AirFolder(), error);
  if (!link) return nullptr;
  // Wrapped before the stack takes the link, so the capture also sees the traffic of the bring-up.
  if (auto writer = capture::OpenMachineCapture()) link = capture::CaptureHostLink(std::move(link), writer);
  auto stack = std::make_unique<RadioStack>(std::move(link), std::make_unique<RegistryLinkKeyStore>());
  if (!stack->Start(MachineRadioConfig(MachineRoot()))) {
    *error = "the radio did not come up";
    return nullptr;
  }
  return stack;
}

}  // namespace platform::radio::service
