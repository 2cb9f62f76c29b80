#include "platform/radio/capture/capture_setting.h"

#include <cstdlib>
#include <string>

#include "platform/base/machine.h"
#include "platform/base/utf.h"
#include "platform/registry/registry.h"

namespace platform::radio::capture {

namespace {

using platform::text::utf::AppendUtf16AsUtf8;
using platform::text::utf::AppendUtf8AsUtf16;

std::optional<std::string> RegistrySetting() {
  HKEY key = nullptr;
  std::u16string keyName, valueName;
  AppendUtf8AsUtf16(kCaptureKey, keyName);
  AppendUtf8AsUtf16(kCaptureValue, valueName);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
  } else {
    status = ERROR_FILE_NOT_FOUND;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  text.resize(text.find(u'\0'));
  std::string path;
  if (AppendUtf16AsUtf8(text, path)) return std::nullopt;  // true: the text was broken
  return path;
}

}  // namespace

std::optional<std::filesystem::path> CapturePath() {
  std::string path;
  if (const char* variable = std::getenv(kCaptureEnvironmentVariable); variable && *variable) {
    path = variable;
  } else if (auto setting = RegistrySetting()) {
    path = *setting;
  }
  if (path.empty()) return std::nullopt;
  std::filesystem::path result(path);
  if (result.is_relative()) result = MachineRoot() / result;
  return result;
}

std::shared_ptr<BtsnoopWriter> OpenMachineCapture() {
  auto path = CapturePath();
  if (!path) return nullptr;
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  auto writer = std::make_shared<BtsnoopWriter>();
  if (!writer->Open(*path)) return nullptr;
  return writer;
}

}  // namespace platform::radio::capture
