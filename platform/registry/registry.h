// The registry calls, A and W forms, with Windows' numbers and results.
//
// Every process of a machine sees one registry, kept in registry.db of the machine root. Each call
// reads or writes the database directly (nothing is cached past a call, so a change made by
// another process is seen by the next call) and every write is one transaction. HKEYs are this
// process's own handles, not kernel handles.
//
// Roots: HKEY_LOCAL_MACHINE; HKEY_USERS holding the machine's one user; HKEY_CURRENT_USER, that
// user's key under HKEY_USERS; HKEY_CLASSES_ROOT, the merged view of HKLM\Software\Classes and
// HKCU\Software\Classes (per-user keys first; a new key goes to the machine's side unless its
// parent exists only per user).
//
// Key and value names compare without case and keep the case they were written with; subkeys
// enumerate sorted by their upper-case form, values in the order they were created. Text values
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are stored as the W form writes them; the A form converts
// through the machine's ANSI code page on the way in and out, terminators included as given.
//
// Failures are returned (LONG error codes, the last error is not touched): ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED (a right the handle lacks; RegDeleteKey of a key with subkeys),
// ERROR_MORE_DATA (the caller's buffer is too small; the size needed is returned),
// ERROR_NO_MORE_ITEMS, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_BAD_PATHNAME,
// ERROR_KEY_DELETED (the handle's key was deleted), ERROR_REGISTRY_CORRUPT (the database file is
// damaged or not a registry), ERROR_REGISTRY_IO_FAILED, ERROR_BUSY (another process held the
// database longer than the busy time-out).
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

struct SECURITY_ATTRIBUTES;  // platform/kernel/handles.h; the registry ignores it

using REGSAM = DWORD;
using LSTATUS = LONG;

// Predefined keys: sign-extended 32-bit values, as on 64-bit Windows.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001u)));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002u)));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000003u)));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_WOW64_RES = 0x0300;
// With the standard rights: DELETE 0x10000, READ_CONTROL 0x20000, WRITE_DAC 0x40000,
// WRITE_OWNER 0x80000, SYNCHRONIZE 0x100000 (which the combined masks leave out).
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options of RegCreateKeyEx and RegOpenKeyEx.
inline constexpr DWORD REG_OPTION_RESERVED = 0x0;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;

// Dispositions of RegCreateKeyEx.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, HKEY* result);
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result);

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* security, HKEY* result, LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* security, HKEY* result, LPDWORD disposition);
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, HKEY* result);
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, HKEY* result);

LSTATUS RegCloseKey(HKEY key);

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// Deletes a key that has no subkeys ("" deletes the handle's own key).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM desired, DWORD reserved);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved);
// Deletes a subkey with everything below it; a null subKey empties the handle's own key (its
// subkeys and values) and keeps the key.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// Name sizes are in characters: in, the buffer's size with room for the terminator; out, the
// length without it.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);

// The shell's registry helpers: open, act and close in one call. SHGetValue returns REG_EXPAND_SZ
// text as stored (unexpanded); SHDeleteKey deletes the subkey with everything below it.
LSTATUS SHGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD dataSize);
LSTATUS SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data, LPDWORD dataSize);
LSTATUS SHSetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD dataSize);
LSTATUS SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD dataSize);
LSTATUS SHDeleteValueA(HKEY key, LPCSTR subKey, LPCSTR valueName);
LSTATUS SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName);
LSTATUS SHDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey);

// Whether a process runs as a 32-bit program on 64-bit Windows. Our processes are native, so the
// answer is FALSE unless a test says otherwise (platform/registry/registry_testing.h).
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
