// The Windows version the machine reports: Windows 7 SP1 (6.1.7601, NT platform) unless a test or
// the environment variable PLATFORM_WINDOWS_VERSION (inherited by child processes) says otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

// The records of both character widths share one layout; the EX form extends the plain one, so
// a pointer to it passes where the plain one is asked for.
template <typename Char>
struct OsVersionInfo {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  Char szCSDVersion[128];
};
template <typename Char>
struct OsVersionInfoEx : OsVersionInfo<Char> {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using OSVERSIONINFOA = OsVersionInfo<CHAR>;
using OSVERSIONINFOW = OsVersionInfo<WCHAR>;
using OSVERSIONINFOEXA = OsVersionInfoEx<CHAR>;
using OSVERSIONINFOEXW = OsVersionInfoEx<WCHAR>;
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using DWORDLONG = ULONGLONG;

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;
inline constexpr WORD VER_SUITE_SINGLEUSERTS = 0x0100;

inline constexpr DWORD VER_MINORVERSION = 0x01;
inline constexpr DWORD VER_MAJORVERSION = 0x02;
inline constexpr DWORD VER_BUILDNUMBER = 0x04;
inline constexpr DWORD VER_PLATFORMID = 0x08;
inline constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
inline constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;
inline constexpr DWORD VER_SUITENAME = 0x40;
inline constexpr DWORD VER_PRODUCT_TYPE = 0x80;

inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_GREATER = 2;
inline constexpr BYTE VER_GREATER_EQUAL = 3;
inline constexpr BYTE VER_LESS = 4;
inline constexpr BYTE VER_LESS_EQUAL = 5;
inline constexpr BYTE VER_AND = 6;
inline constexpr BYTE VER_OR = 7;

// dwOSVersionInfoSize chooses the plain or the EX record; any other size fails with
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
BOOL GetVersionExW(LPOSVERSIONINFOW info);
// FALSE with ERROR_OLD_WIN_VERSION when the machine does not match; major, minor and service pack
// numbers given together compare as one version, by the condition of the first of them.
BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, DWORDLONG conditionMask);
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

namespace platform::version {

struct WindowsVersion {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  WORD servicePackMajor = 1;
  WORD servicePackMinor = 0;
  WORD suiteMask = VER_SUITE_SINGLEUSERTS;
  BYTE productType = VER_NT_WORKSTATION;
  std::string csdVersion = "Service Pack 1";
};

WindowsVersion Machine();
void SetMachine(const WindowsVersion& version);

// "6.1", as the registry's "CurrentVersion" value holds it.
std::string CurrentVersionText(const WindowsVersion& version);

// The environment form: "major.minor.build[,platform[,spMajor.spMinor[,productType[,suiteMask[,csd]]]]]",
// e.g. "5.1.2600,2,3.0,1,256,Service Pack 3". Omitted fields take the defaults above, the CSD text
// follows the service pack ("Service Pack N", empty for none).
std::optional<WindowsVersion> Parse(std::string_view text);
std::string Format(const WindowsVersion& version);

}  // namespace platform::version
