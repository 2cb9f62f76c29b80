#include "platform/radio/drivers/radio_interface.h"

#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/devices/device_list.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/stream_objects.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/transport_answers.h"
#include "platform/radio/drivers/transport_messages.h"
#include "platform/registry/scoped_key.h"

namespace platform::radio::drivers {

namespace {

std::string HardwareKeyPath(const std::string& instanceId) {
  return std::string(devices::kEnumPath) + "\\" + instanceId + "\\Device Parameters";
}

class RadioInterfaceHandle : public kernel::DeviceControlObject {
 public:
  explicit RadioInterfaceHandle(std::string instanceId) : instanceId_(std::move(instanceId)) {}
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    auto* bytesOut = static_cast<std::uint8_t*>(out);
    if (auto answered = InterfaceDeviceAnswer(HardwareKeyPath(instanceId_), code, bytesOut, outSize, returned))
      return *answered;
    if (auto answered = TransportMessageRequest(instanceId_, false, code, static_cast<const std::uint8_t*>(in), inSize,
                                                bytesOut, outSize, returned))
      return *answered;
    return blocks::Fail(ERROR_INVALID_FUNCTION);
  }

 private:
  const std::string instanceId_;
};

void SetText(HKEY key, const char* name, const std::optional<std::string>& text) {
  if (!text) {
    RegDeleteValueA(key, name);
    return;
  }
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                        static_cast<DWORD>(text->size() + 1));
}

}  // namespace

LONG AddRadioInterfaceDevice(const RadioInterfaceDevice& device) {
  devices::Device entry;
  entry.instanceId = device.instanceId;
  entry.classGuid = devices::kSystemClass;
  entry.className = "System";
  entry.hardwareIds = {device.instanceId.substr(0, device.instanceId.rfind('\\'))};
  entry.description = device.deviceName.value_or("Radio");
  if (LONG status = devices::AddDevice(entry); status != ERROR_SUCCESS) return status;
  if (LONG status = devices::AddDeviceInterface(device.instanceId, kRadioInterfaceClass); status != ERROR_SUCCESS)
    return status;
  registry::ScopedKey hardware;
  if (LONG status = devices::OpenHardwareKey(device.instanceId, KEY_ALL_ACCESS, true, hardware.out());
      status != ERROR_SUCCESS)
    return status;
  SetText(hardware.get(), "HardwareId", device.hardwareId);
  SetText(hardware.get(), "DeviceName", device.deviceName);
  if (device.flags)
    return RegSetValueExA(hardware.get(), "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*device.flags),
                          sizeof(DWORD));
  RegDeleteValueA(hardware.get(), "Flags");
  return ERROR_SUCCESS;
}

void RegisterRadioInterfaceDevices() {
  kernel::RegisterDeviceInterfaceOpener(text::Utf8ToUtf16(guid::Format(kRadioInterfaceClass)),
                                        [](std::u16string_view rest, DWORD) -> std::shared_ptr<kernel::StreamObject> {
                                          const auto instance = devices::InterfaceDeviceOf(rest, kRadioInterfaceClass);
                                          if (!instance) return nullptr;
                                          return std::make_shared<RadioInterfaceHandle>(*instance);
                                        });
}

}  // namespace platform::radio::drivers
