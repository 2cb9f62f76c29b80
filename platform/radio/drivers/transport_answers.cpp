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

std::string DriverSettings(const std::string& device) { return std::string(kDriverSettingsKey) + "\\" + device; }

// One value of a settings key (an HKLM path): its type and bytes; nullopt when missing.
std::optional<std::pair<DWORD, std::vector<BYTE>>> DeviceSetting(const std::string& key, const char* name) {
  DWORD type = 0, size = 0;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size + 1);
  if (SHGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size);
  return std::make_pair(type, std::move(data));
}

std::optional<DWORD> DwordSetting(const std::string& key, const char* name) {
  const auto value = DeviceSetting(key, name);
  if (!value || value->first != REG_DWORD || value->second.size() != sizeof(DWORD)) return std::nullopt;
  return bytes::LoadU32Le(value->second.data());
}

std::optional<std::string> TextSetting(const std::string& key, const char* name) {
  const auto value = DeviceSetting(key, name);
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

// Identifier, name and flag word from a settings key; the requests of the first two by the
// device's own codes.
std::optional<BOOL> IdentityAnswer(const std::string& key, DWORD identifierCode, DWORD nameCode, DWORD code,
                                   std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (code == identifierCode || code == nameCode) {
    const auto text = TextSetting(key, code == identifierCode ? "HardwareId" : "DeviceName");
    if (!text) return Fail(ERROR_NOT_SUPPORTED);
    return Give(WideText(*text), out, outSize, returned);
  }
  if (code == TransportCode(usb::kFlags)) {
    const auto flags = DwordSetting(key, "Flags");
    if (!flags) return Fail(ERROR_NOT_SUPPORTED);
    std::vector<BYTE> answer(4);
    bytes::StoreU32Le(answer.data(), *flags);
    return Give(answer, out, outSize, returned);
  }
  return std::nullopt;
}

}  // namespace

std::optional<BOOL> KestraTransportAnswer(DWORD code, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (code != KestraCode(kestra::kTransportInfo)) return std::nullopt;
  std::vector<BYTE> answer(kestra::kTransportInfoSize, 0);
  bytes::StoreU32Le(answer.data(), DwordSetting(DriverSettings("KESTRA"), "TransportType").value_or(1));
  bytes::StoreU32Le(answer.data() + 4, KestraTransportId());
  const std::string name = TextSetting(DriverSettings("KESTRA"), "TransportName").value_or("ZYNUSB-0");
  std::memcpy(answer.data() + 8, name.data(), std::min<std::size_t>(name.size(), answer.size() - 9));
  return Give(answer, out, outSize, returned);
}

DWORD KestraTransportId() { return DwordSetting(DriverSettings("KESTRA"), "TransportId").value_or(0); }

std::optional<BOOL> UsbTransportAnswer(const std::string& device, DWORD code, std::uint8_t* out, DWORD outSize,
                                       DWORD* returned) {
  const std::string key = DriverSettings(device);
  if (auto answered = IdentityAnswer(key, TransportCode(usb::kHardwareId), TransportCode(usb::kDeviceName), code, out,
                                     outSize, returned))
    return answered;
  if (code == TransportCode(usb::kPowerSettings)) {
    const auto power = DeviceSetting(key, "PowerSettings");
    if (!power || power->first != REG_BINARY) return Fail(ERROR_NOT_SUPPORTED);
    return Give(power->second, out, outSize, returned);
  }
  return std::nullopt;
}

std::optional<BOOL> InterfaceDeviceAnswer(const std::string& settingsKey, DWORD code, std::uint8_t* out,
                                          DWORD outSize, DWORD* returned) {
  return IdentityAnswer(settingsKey, TransportCode(transport::kIdentifier), TransportCode(transport::kDeviceName), code,
                        out, outSize, returned);
}

}  // namespace platform::radio::drivers
