#include "platform/radio/drivers/transport_answers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "platform/radio/drivers/driver_settings.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/registry/registry.h"

namespace platform::radio::drivers {

namespace {

using blocks::Fail;

// One value of the device's settings subkey: its type and bytes; nullopt when missing.
std::optional<std::pair<DWORD, std::vector<BYTE>>> DeviceSetting(const std::string& device, const char* name) {
  const std::string key = std::string(kDriverSettingsKey) + "\\" + device;
  DWORD type = 0, size = 0;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size + 1);
  if (SHGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size);
  return std::make_pair(type, std::move(data));
}

std::optional<DWORD> DwordSetting(const std::string& device, const char* name) {
  const auto value = DeviceSetting(device, name);
  if (!value || value->first != REG_DWORD || value->second.size() != sizeof(DWORD)) return std::nullopt;
  return bytes::LoadU32Le(value->second.data());
}

std::optional<std::string> TextSetting(const std::string& device, const char* name) {
  const auto value = DeviceSetting(device, name);
  if (!value || value->first != REG_SZ) return std::nullopt;
  const auto& data = value->second;
  return std::string(reinterpret_cast<const char*>(data.data()),
                     strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
}

BOOL Give(const std::vector<BYTE>& answer, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < answer.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
  *returned = static_cast<DWORD>(answer.size());
  return TRUE;
}

std::vector<BYTE> WideText(const std::string& utf8) {
  const std::u16string wide = text::Utf8ToUtf16(utf8);
  std::vector<BYTE> bytes((wide.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < wide.size(); ++i) bytes::StoreU16Le(bytes.data() + 2 * i, wide[i]);
  return bytes;
}

}  // namespace

std::optional<BOOL> KestraTransportAnswer(DWORD code, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (code != KestraCode(kestra::kTransportInfo)) return std::nullopt;
  std::vector<BYTE> answer(kestra::kTransportInfoSize, 0);
  bytes::StoreU32Le(answer.data(), DwordSetting("KESTRA", "TransportType").value_or(1));
  bytes::StoreU32Le(answer.data() + 4, DwordSetting("KESTRA", "TransportId").value_or(0));
  const std::string name = TextSetting("KESTRA", "TransportName").value_or("ZYNUSB-0");
  std::memcpy(answer.data() + 8, name.data(), std::min<std::size_t>(name.size(), answer.size() - 9));
  return Give(answer, out, outSize, returned);
}

std::optional<BOOL> UsbTransportAnswer(const std::string& device, DWORD code, std::uint8_t* out, DWORD outSize,
                                       DWORD* returned) {
  if (code == TransportCode(usb::kHardwareId) || code == TransportCode(usb::kDeviceName)) {
    const auto text = TextSetting(device, code == TransportCode(usb::kHardwareId) ? "HardwareId" : "DeviceName");
    if (!text) return Fail(ERROR_NOT_SUPPORTED);
    return Give(WideText(*text), out, outSize, returned);
  }
  if (code == TransportCode(usb::kFlags)) {
    const auto flags = DwordSetting(device, "Flags");
    if (!flags) return Fail(ERROR_NOT_SUPPORTED);
    std::vector<BYTE> answer(4);
    bytes::StoreU32Le(answer.data(), *flags);
    return Give(answer, out, outSize, returned);
  }
  if (code == TransportCode(usb::kPowerSettings)) {
    const auto power = DeviceSetting(device, "PowerSettings");
    if (!power || power->first != REG_BINARY) return Fail(ERROR_NOT_SUPPORTED);
    return Give(power->second, out, outSize, returned);
  }
  return std::nullopt;
}

}  // namespace platform::radio::drivers
