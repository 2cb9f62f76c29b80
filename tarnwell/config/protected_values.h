// Protected values: secrets kept in the registry sealed (link keys, per-user OBEX credentials,
// trusted masks, the LAN access password, the fixed PIN). A protected value is a REG_BINARY value
// in the sealed form of platform/crypt/protected_value.h, sealed with the key of a container of
// the provider; the value's name is bound to it, so a copy under another name does not read.
//
// The container: the machine's when the key handle given is anything but the predefined root
// HKEY_CURRENT_USER itself, the user's otherwise (every caller passes an opened subkey, so every
// stored value is sealed with the machine's). Its name is the machine setting "KeyContainerName"
// of HKEY_LOCAL_MACHINE "Software\Corvane\Install", "Grybbmb Pajfoeswr Nsz Zykhozcwp Grff" when
// that is not set.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/crypt/crypt.h"
#include "platform/crypt/sealing_container.h"
#include "platform/registry/registry.h"

namespace tarnwell {

inline constexpr const char* kDefaultKeyContainerName = "Grybbmb Pajfoeswr Nsz Zykhozcwp Grff";
// The setting that names the container of protected values.
inline constexpr platform::crypt::SealingContainerSetting kKeyContainerSetting{
    "Software\\Corvane\\Install", "KeyContainerName", kDefaultKeyContainerName};
inline std::string BtKeyContainerName() { return platform::crypt::SealingContainerName(kKeyContainerSetting); }

// Seals the data under the value's name and writes it as REG_BINARY. 0, ERROR_OUTOFMEMORY,
// ERROR_ENCRYPTION_FAILED (nothing written) or the error of RegSetValueEx.
LONG BtRegSetProtectedValue(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD length);

// Reads and opens a protected value. 0 with the declared type, the data and its length (a null
// data asks for the length only); ERROR_MORE_DATA when *length is smaller than the data (nothing
// copied, *length unchanged); ERROR_DECRYPTION_FAILED when the value is not REG_BINARY or does
// not open; or the error of the registry read (2 when the value is missing). A read never
// changes the stored value.
LONG BtRegQueryProtectedValue(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                              LPDWORD length);

// Seal and open under the user's (user true) or the machine's container. Writing re-creates a
// container that cannot be acquired and makes its key when it has none; reading never does.
bool encryptKeyValue(bool user, LPCSTR valueName, DWORD type, std::span<const BYTE> data, std::vector<BYTE>& sealed);
bool decryptKeyValue(bool user, LPCSTR valueName, std::span<const BYTE> sealed, DWORD& type, std::vector<BYTE>& data);

// Container upkeep for the start-up repair. The machine's container is usable only by the
// machine's own account. Initialise: 0 or the failing call's error; delete: 1 on success.
DWORD BtInitializeMachineKeyContainer();
BOOL BtDeleteMachineKeyContainer();
DWORD BtInitializeUserKeyContainer();
BOOL BtDeleteUserKeyContainers();
BOOL BtIsUserKeyContainerExist();

// One line to the debugger output, the thread's last error kept as it was.
void KeyStoreTrace(const char* format, ...);

namespace cfg {

// A text kept as a protected value (declared type REG_SZ, or REG_BINARY holding the whole field
// for the credentials). A plain REG_SZ of that name, left by another program, is read as it is
// and replaced by the sealed form at the next write.
bool ReadProtectedText(HKEY key, const char* name, std::string& value, DWORD capacity);
LONG WriteProtectedText(HKEY key, const char* name, const std::string& value, DWORD capacity, bool wholeField);

// Exactly size bytes kept as a protected value.
bool ReadProtectedBytes(HKEY key, const char* name, BYTE* data, DWORD size);

}  // namespace cfg

}  // namespace tarnwell
