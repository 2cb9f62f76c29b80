/*
 * Seals secrets into registry values and opens them again with an exchange key kept in a provider
 * container. A write runs from BtRegSetProtectedValue through encryptKeyValue, which makes a
 * container or key it finds lacking, to the registry; a read runs back through decryptKeyValue,
 * which creates nothing. Both choose the container from the registry handle alone, so a value must
 * be read through the same kind of handle that wrote it. The cfg helpers lay text and fixed-size
 * fields over that pair, while the remaining functions create, delete or probe a container without
 * touching stored values.
 */
#include "tarnwell/config/protected_values.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/base/format.h"
#include "platform/crypt/protected_value.h"
#include "platform/kernel/debug_output.h"
#include "tarnwell/config/cfg_registry.h"

namespace tarnwell {

namespace {

// CRYPT_MACHINE_KEYSET is 0x20, so a trace line with keyset=0x20 concerns the machine's container
// and keyset=0x0 the user's.
DWORD KeysetFlags(bool user) { return user ? 0 : CRYPT_MACHINE_KEYSET; }

// A provider context and a key, released on every path.
class KeyContext {
 public:
  ~KeyContext() {
    // The key goes first: its handle belongs to the provider context and is no longer valid once
    // that is released.
    if (key_) CryptDestroyKey(key_);
    if (prov_) CryptReleaseContext(prov_, 0);
  }
  // Gives the address for an out parameter and releases nothing beforehand, so it may be filled
  // successfully only once. encryptKeyValue passes it a second time only after the first
  // acquisition failed.
  HCRYPTPROV* prov() { return &prov_; }
  HCRYPTPROV provider() const { return prov_; }
  HCRYPTKEY* key() { return &key_; }
  HCRYPTKEY exchangeKey() const { return key_; }

 private:
  HCRYPTPROV prov_ = 0;
  HCRYPTKEY key_ = 0;
};

BOOL AcquireContainer(HCRYPTPROV* prov, bool user, DWORD extraFlags) {
  return platform::crypt::AcquireSealingContainer(kKeyContainerSetting, prov, KeysetFlags(user) | extraFlags);
}

bool UsesUserContainer(HKEY key) { return key == HKEY_CURRENT_USER; }

// Must directly follow the failing call, since it reads that call's last error. The error survives
// the trace, so the caller can still test it afterwards.
void TraceFailure(const char* operation, const char* call, bool user) {
  const DWORD error = GetLastError();
  KeyStoreTrace("%s: %s failed. keyset=0x%x, Error=%d (0x%x)\n", operation, call, KeysetFlags(user), error, error);
}

}  // namespace

void KeyStoreTrace(const char* format, ...) {
  // Formatting and the debugger output may both change the last error, and encryptKeyValue decides
  // by it after tracing.
  const DWORD saved = GetLastError();
  va_list args;
  va_start(args, format);
  const std::string line = platform::FormatV(format, args);
  va_end(args);
  OutputDebugStringA(line.c_str());
  SetLastError(saved);
}

bool encryptKeyValue(bool user, LPCSTR valueName, DWORD type, std::span<const BYTE> data, std::vector<BYTE>& sealed) {
  KeyContext context;
  if (!AcquireContainer(context.prov(), user, 0)) {
    TraceFailure("encryptKeyValue", "CryptAcquireContext", user);
    // A container that is there but cannot be used is made anew. One that is missing is only
    // created: another process may be creating it at this moment, and deleting its fresh
    // container would lose what it sealed.
    const bool missing = GetLastError() == CryptErrorCode(NTE_BAD_KEYSET);
    HCRYPTPROV scratch = 0;
    if (!missing) AcquireContainer(&scratch, user, CRYPT_DELETEKEYSET);
    // The result does not decide anything: if another process made the container first, this fails
    // and the acquisition below picks up that process's container.
    if (AcquireContainer(&scratch, user, CRYPT_NEWKEYSET)) CryptReleaseContext(scratch, 0);
    if (!AcquireContainer(context.prov(), user, 0)) {
      TraceFailure("encryptKeyValue", "CryptAcquireContext", user);
      return false;
    }
  }
  if (!CryptGetUserKey(context.provider(), AT_KEYEXCHANGE, context.key())) {
    // A container just created holds no key yet, and only that case leads to a new one. Any other
    // error stops here, because replacing a key would make the values sealed with it unreadable.
    if (GetLastError() != CryptErrorCode(NTE_NO_KEY)) {
      TraceFailure("encryptKeyValue", "CryptGetUserKey", user);
      return false;
    }
    if (!CryptGenKey(context.provider(), AT_KEYEXCHANGE, 0, context.key())) {
      TraceFailure("encryptKeyValue", "CryptGenKey", user);
      return false;
    }
  }
  if (platform::crypt::SealProtectedValue(context.exchangeKey(), valueName, type, data, sealed) != ERROR_SUCCESS) {
    KeyStoreTrace("encryptKeyValue: sealing failed.\n");
    return false;
  }
  return true;
}

bool decryptKeyValue(bool user, LPCSTR valueName, std::span<const BYTE> sealed, DWORD& type, std::vector<BYTE>& data) {
  KeyContext context;
  if (!AcquireContainer(context.prov(), user, 0)) {
    TraceFailure("decryptKeyValue", "CryptAcquireContext", user);
    return false;
  }
  // A missing key is a plain failure here: a newly generated one could not open what an earlier
  // key sealed.
  if (!CryptGetUserKey(context.provider(), AT_KEYEXCHANGE, context.key())) {
    TraceFailure("decryptKeyValue", "CryptGetUserKey", user);
    return false;
  }
  return platform::crypt::OpenProtectedValue(context.exchangeKey(), valueName, sealed, type, data) == ERROR_SUCCESS;
}

LONG BtRegSetProtectedValue(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD length) {
  // A null pointer is accepted with length 0, so an empty value can be sealed too.
  if (!valueName || (!data && length != 0)) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> sealed;
  if (!encryptKeyValue(UsesUserContainer(key), valueName, type, std::span<const BYTE>(data, length), sealed))
    return static_cast<LONG>(ERROR_ENCRYPTION_FAILED);
  // The caller's type travels inside the sealed bytes, while the registry type is fixed, which is
  // what the read checks first.
  return RegSetValueExA(key, valueName, 0, REG_BINARY, sealed.data(), static_cast<DWORD>(sealed.size()));
}

LONG BtRegQueryProtectedValue(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD length) {
  if (!valueName || !length) return ERROR_INVALID_PARAMETER;
  // The size may change between the two reads when another process writes meanwhile.
  std::vector<BYTE> stored;
  DWORD storedType = REG_NONE;
  LONG status = ERROR_MORE_DATA;
  // If the value grows from 100 to 120 bytes after its size was asked, the second read reports
  // ERROR_MORE_DATA and the next pass asks again. After eight such passes that status goes to the
  // caller.
  for (int attempt = 0; attempt < 8 && status == ERROR_MORE_DATA; ++attempt) {
    DWORD size = 0;
    status = RegQueryValueExA(key, valueName, nullptr, &storedType, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    stored.assign(size, 0);
    status = RegQueryValueExA(key, valueName, nullptr, &storedType, stored.data(), &size);
    // Drops the tail when the value became shorter between the two reads.
    stored.resize(size);
  }
  if (status != ERROR_SUCCESS) return status;
  if (storedType != REG_BINARY) return static_cast<LONG>(ERROR_DECRYPTION_FAILED);

  DWORD declared = REG_NONE;
  std::vector<BYTE> plain;
  if (!decryptKeyValue(UsesUserContainer(key), valueName, stored, declared, plain))
    return static_cast<LONG>(ERROR_DECRYPTION_FAILED);
  const DWORD size = static_cast<DWORD>(plain.size());
  if (data) {
    if (*length < size) {
      // The opened secret is wiped on this early return as well, so it does not stay behind in
      // freed memory.
      platform::crypt::Wipe(plain.data(), plain.size());
      return ERROR_MORE_DATA;
    }
    // An empty vector may give a null pointer, which memcpy must not receive.
    if (size > 0) std::memcpy(data, plain.data(), plain.size());
  }
  platform::crypt::Wipe(plain.data(), plain.size());
  if (type) *type = declared;
  *length = size;
  return ERROR_SUCCESS;
}

DWORD BtInitializeMachineKeyContainer() {
  // The container stays usable by the machine's own account only: no access is opened to others.
  HCRYPTPROV prov = 0;
  // CRYPT_NEWKEYSET fails with NTE_EXISTS when the container is already there, so a repeated call
  // returns that error and leaves the existing key alone.
  if (!AcquireContainer(&prov, false, CRYPT_NEWKEYSET)) {
    const DWORD error = GetLastError();
    KeyStoreTrace("BtInitializeMachineKeyContainer: CryptAcquireContext failed.Error=%d (0x%x)\n", error, error);
    return error;
  }
  CryptReleaseContext(prov, 0);
  return 0;
}

DWORD BtInitializeUserKeyContainer() {
  HCRYPTPROV prov = 0;
  if (!AcquireContainer(&prov, true, CRYPT_NEWKEYSET)) {
    const DWORD error = GetLastError();
    KeyStoreTrace("BtInitializeUserKeyContainer: CryptAcquireContext failed.Error=%d (0x%x)\n", error, error);
    return error;
  }
  CryptReleaseContext(prov, 0);
  return 0;
}

BOOL BtDeleteMachineKeyContainer() {
  HCRYPTPROV prov = 0;
  // Deleting yields no usable handle, so there is nothing to release. Values sealed with the
  // deleted key stay in the registry but no longer open.
  return AcquireContainer(&prov, false, CRYPT_DELETEKEYSET) ? TRUE : FALSE;
}

BOOL BtDeleteUserKeyContainers() {
  HCRYPTPROV prov = 0;
  return AcquireContainer(&prov, true, CRYPT_DELETEKEYSET) ? TRUE : FALSE;
}

BOOL BtIsUserKeyContainerExist() {
  HCRYPTPROV prov = 0;
  // Any failure to acquire counts as absent, not just a missing container.
  if (!AcquireContainer(&prov, true, 0)) return FALSE;
  CryptReleaseContext(prov, 0);
  return TRUE;
}

namespace cfg {

bool ReadProtectedText(HKEY key, const char* name, std::string& value, DWORD capacity) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (!QueryValueType(key, name, type, size)) return false;
  // The stored type decides the path: plain text is read directly, everything else must open as a
  // protected value.
  if (type == REG_SZ) return ReadText(key, name, value, capacity);
  std::vector<BYTE> data(capacity);
  DWORD length = capacity;
  const bool ok = BtRegQueryProtectedValue(key, name, nullptr, nullptr, data.data(), &length) == ERROR_SUCCESS &&
                  TextFromBytes(data.data(), length, capacity, value);
  platform::crypt::Wipe(data.data(), data.size());
  return ok;
}

LONG WriteProtectedText(HKEY key, const char* name, const std::string& value, DWORD capacity, bool wholeField) {
  // Capacity counts the terminator and must be at least 1. Forty characters with a capacity of 16
  // give min(40, 15, 40) = 15; an embedded null ends the text earlier.
  const std::size_t length = std::min<std::size_t>({value.size(), capacity - 1, std::strlen(value.c_str())});
  // A whole field is padded with zeros to its capacity, so the sealed data has one size for every
  // text; otherwise just the text and its terminator are sealed.
  std::vector<BYTE> data(wholeField ? capacity : length + 1, 0);
  std::memcpy(data.data(), value.data(), length);
  const LONG status = BtRegSetProtectedValue(key, name, 0, wholeField ? REG_BINARY : REG_SZ, data.data(),
                                             static_cast<DWORD>(data.size()));
  platform::crypt::Wipe(data.data(), data.size());
  return status;
}

bool ReadProtectedBytes(HKEY key, const char* name, BYTE* out, DWORD size) {
  std::vector<BYTE> data(size);
  DWORD length = size;
  // A longer value already fails with ERROR_MORE_DATA, and the length comparison refuses a shorter
  // one. In both cases out keeps its contents.
  const bool ok = BtRegQueryProtectedValue(key, name, nullptr, nullptr, data.data(), &length) == ERROR_SUCCESS &&
                  length == size;
  if (ok) std::memcpy(out, data.data(), size);
  platform::crypt::Wipe(data.data(), data.size());
  return ok;
}

}  // namespace cfg

}  // namespace tarnwell
