#include "platform/radio/drivers/drivers.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "platform/radio/drivers/kestra_device.h"
#include "platform/radio/drivers/radio_interface.h"
#include "platform/radio/drivers/transport_answers.h"
#include "platform/radio/drivers/transport_messages.h"
#include "platform/radio/drivers/zynl2cap_device.h"
#include "platform/radio/drivers/zynavdt_device.h"

namespace platform::radio::drivers {

namespace {

std::mutex g_lock;  // the states and the transports' targets
std::map<std::string, DriverState> g_states = {
    {"KESTRA", DriverState::kPresent},
    {"ZYNUSB-0", DriverState::kPresent},  {"ZYNUSB-1", DriverState::kAbsent}, {"ZYNUSB-2", DriverState::kAbsent},
    {"ZYNUSB-3", DriverState::kAbsent},   {"ZYNUSB-4", DriverState::kAbsent}, {"ZYNUSB-5", DriverState::kAbsent},
    {"ZYNUSB-6", DriverState::kAbsent},   {"ZYNUSB-7", DriverState::kAbsent}, {"ZYNUSB-8", DriverState::kAbsent},
    {"ZYNUSB-9", DriverState::kAbsent},
    {"TOLVANEY", DriverState::kAbsent},
    {"MURRICAN", DriverState::kAbsent},
    {"ZYNL2CAP", DriverState::kPresent},
    {"ZYNAVDT", DriverState::kPresent},
};

std::string Upper(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}

KestraFace g_kestraFace;  // under g_lock

DriverState StateOf(const std::string& device) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_states.find(device);
  return found == g_states.end() ? DriverState::kAbsent : found->second;
}

// One open handle of a driver; requests go to the driver while it is present.
class DriverHandle : public kernel::DeviceControlObject {
 public:
  explicit DriverHandle(std::string device) : device_(std::move(device)) {}
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    const DriverState state = StateOf(device_);
    if (state == DriverState::kFailing) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    if (state == DriverState::kAbsent) {  // the device went away under an open handle
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    return Handle(code, static_cast<const std::uint8_t*>(in), inSize, static_cast<std::uint8_t*>(out), outSize,
                  returned);
  }

 protected:
  virtual BOOL Handle(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                      DWORD* returned) = 0;
  const std::string device_;
};

// A driver whose requests go to one function.
using DeviceControl = BOOL (*)(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                               DWORD* returned);

class FunctionHandle : public DriverHandle {
 public:
  FunctionHandle(std::string device, DeviceControl control) : DriverHandle(std::move(device)), control_(control) {}

 protected:
  BOOL Handle(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
              DWORD* returned) override {
    return control_(code, in, inSize, out, outSize, returned);
  }

 private:
  const DeviceControl control_;
};

BOOL KestraControl(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                   DWORD* returned) {
  if (auto answered = KestraTransportAnswer(code, out, outSize, returned)) return *answered;
  return KestraDevice::Instance().Control(code, in, inSize, out, outSize, returned);
}

// A serial or USB transport: registers the COM ports that carry a radio as targets.
class TransportHandle : public DriverHandle {
 public:
  using DriverHandle::DriverHandle;

 protected:
  BOOL Handle(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
              DWORD* returned) override {
    if (code == TransportCode(transport::kAddTarget)) {
      // "COMn" in a zero-terminated 10-byte field, then the line settings.
      if (inSize < transport::kTargetBlockSize || !std::memchr(in, 0, 10) || std::strncmp(
              reinterpret_cast<const char*>(in), "COM", 3) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (outSize < transport::kTargetHandleSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::lock_guard<std::mutex> guard(g_lock);
      const std::uint32_t target = ++nextTarget_[device_];
      targets_[device_][target] = reinterpret_cast<const char*>(in);
      bytes::StoreU32Le(out, target);
      *returned = transport::kTargetHandleSize;
      return TRUE;
    }
    if (code == TransportCode(transport::kDeleteTarget)) {
      std::lock_guard<std::mutex> guard(g_lock);
      if (inSize < transport::kTargetHandleSize || !targets_[device_].erase(bytes::LoadU32Le(in))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      return TRUE;
    }
    if (device_.rfind("ZYNUSB-", 0) == 0) {
      if (auto answered = UsbTransportAnswer(device_, code, out, outSize, returned)) return *answered;
    } else if (auto answered = TransportMessageRequest(device_, true, code, in, inSize, out, outSize, returned)) {
      return *answered;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }

 private:
  static inline std::map<std::string, std::map<std::uint32_t, std::string>> targets_;
  static inline std::map<std::string, std::uint32_t> nextTarget_;
};

std::shared_ptr<kernel::StreamObject> Open(const std::string& device, std::u16string_view rest) {
  if (!rest.empty() || StateOf(device) == DriverState::kAbsent) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (device == "KESTRA") {
    KestraFace face;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      face = g_kestraFace;
    }
    if (face) return face();
    return std::make_shared<FunctionHandle>(device, &KestraControl);
  }
  if (device == "ZYNL2CAP") return OpenZynL2cap();
  if (device == "ZYNAVDT") return std::make_shared<FunctionHandle>(device, &ZynavdtControl);
  return std::make_shared<TransportHandle>(device);
}

}  // namespace

void ReinstallDrivers() {
  for (const char* device : kDeviceNames) {
    const std::string name = device;
    kernel::RegisterDeviceNamespace(text::Utf8ToUtf16(name), [name](std::u16string_view rest, DWORD) {
      return Open(name, rest);
    });
  }
  RegisterRadioInterfaceDevices();
}

void InstallDrivers() {
  static std::once_flag once;
  std::call_once(once, ReinstallDrivers);
}

void SetDriverState(std::string_view device, DriverState state) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_states[Upper(device)] = state;
}

DriverState GetDriverState(std::string_view device) { return StateOf(Upper(device)); }

void SetKestraFace(KestraFace face) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_kestraFace = std::move(face);
}

void SetKestraMachineRoot(const std::filesystem::path& root) { KestraDevice::Instance().SetMachineRoot(root); }

}  // namespace platform::radio::drivers
