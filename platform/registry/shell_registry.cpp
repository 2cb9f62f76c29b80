// The shell's one-call registry helpers, built on the registry calls of the same width.
#include "platform/registry/registry.h"

namespace {

// Gives the narrow calls the names that the templates below use, so each helper is written once.
// WideCalls must offer the same names with matching parameters.
struct AnsiCalls {
  using Char = char;
  static constexpr auto OpenKeyEx = RegOpenKeyExA;
  static constexpr auto CreateKeyEx = RegCreateKeyExA;
  static constexpr auto QueryValueEx = RegQueryValueExA;
  static constexpr auto SetValueEx = RegSetValueExA;
  static constexpr auto DeleteValue = RegDeleteValueA;
  static constexpr auto DeleteTree = RegDeleteTreeA;
};

struct WideCalls {
  using Char = WCHAR;
  static constexpr auto OpenKeyEx = RegOpenKeyExW;
  static constexpr auto CreateKeyEx = RegCreateKeyExW;
  static constexpr auto QueryValueEx = RegQueryValueExW;
  static constexpr auto SetValueEx = RegSetValueExW;
  static constexpr auto DeleteValue = RegDeleteValueW;
  static constexpr auto DeleteTree = RegDeleteTreeW;
};

// Closes the key when the call is done.
class ScopedKey {
 public:
  ScopedKey() = default;
  // A key that was never opened is null and is not closed.
  ~ScopedKey() {
    if (key_) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Opens the key with no more than the right to query, so a key that only allows reading values is
// enough. When the open fails, its error is returned and type, data and dataSize are not touched.
// Otherwise dataSize goes to the query as it is: the buffer's size in bytes going in, the data's
// size coming out.
template <class Calls>
LSTATUS GetValue(HKEY key, const typename Calls::Char* subKey, const typename Calls::Char* valueName, LPDWORD type,
                 LPVOID data, LPDWORD dataSize) {
  ScopedKey open;
  // ERROR_SUCCESS is 0, so any other status ends the helper here.
  if (LSTATUS error = Calls::OpenKeyEx(key, subKey, 0, KEY_QUERY_VALUE, open.out())) return error;
  return Calls::QueryValueEx(open.get(), valueName, nullptr, type, static_cast<LPBYTE>(data), dataSize);
}

// Creates the key when it is missing, where GetValue and DeleteValue only open it. The two steps
// are separate calls: if setting the value fails, a key made by the first step stays.
template <class Calls>
LSTATUS SetValue(HKEY key, const typename Calls::Char* subKey, const typename Calls::Char* valueName, DWORD type,
                 LPCVOID data, DWORD dataSize) {
  ScopedKey open;
  if (LSTATUS error = Calls::CreateKeyEx(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                         open.out(), nullptr))
    return error;
  // The result is worked out before open's destructor closes the key, here as in the other
  // helpers.
  return Calls::SetValueEx(open.get(), valueName, 0, type, static_cast<const BYTE*>(data), dataSize);
}

// Opens and never creates, so deleting a value under a missing key gives the open's error and
// leaves no empty key behind.
template <class Calls>
LSTATUS DeleteValue(HKEY key, const typename Calls::Char* subKey, const typename Calls::Char* valueName) {
  ScopedKey open;
  if (LSTATUS error = Calls::OpenKeyEx(key, subKey, 0, KEY_SET_VALUE, open.out())) return error;
  return Calls::DeleteValue(open.get(), valueName);
}

template <class Calls>
LSTATUS DeleteKey(HKEY key, const typename Calls::Char* subKey) {
  // RegDeleteTree takes a null subkey to mean the contents of the key itself, so without this
  // check a null subkey with HKEY_CURRENT_USER would empty the whole root.
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  return Calls::DeleteTree(key, subKey);
}

}  // namespace

LSTATUS SHGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD dataSize) {
  return GetValue<AnsiCalls>(key, subKey, valueName, type, data, dataSize);
}
LSTATUS SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data, LPDWORD dataSize) {
  return GetValue<WideCalls>(key, subKey, valueName, type, data, dataSize);
}
LSTATUS SHSetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD dataSize) {
  return SetValue<AnsiCalls>(key, subKey, valueName, type, data, dataSize);
}
// Sizes count bytes in this width too: u"ab" with its terminator is 6.
LSTATUS SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD dataSize) {
  return SetValue<WideCalls>(key, subKey, valueName, type, data, dataSize);
}
LSTATUS SHDeleteValueA(HKEY key, LPCSTR subKey, LPCSTR valueName) {
  return DeleteValue<AnsiCalls>(key, subKey, valueName);
}
LSTATUS SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName) {
  return DeleteValue<WideCalls>(key, subKey, valueName);
}
LSTATUS SHDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKey<AnsiCalls>(key, subKey); }
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKey<WideCalls>(key, subKey); }
