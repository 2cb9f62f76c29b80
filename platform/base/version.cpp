/*
 * Keeps the Windows version this process reports and answers the version calls from it. The
 * version starts from an environment variable, if that holds a valid text, and can be replaced at
 * run time, which rewrites the variable. Queries take a copy under the lock and then work without
 * it. The narrow and wide calls share templates for filling records, and both comparison calls
 * reduce their argument to one common record before testing it against the condition mask.
 */
#include "platform/base/version.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace platform::version {

namespace {

// Read once, when the state is first needed, and written by SetMachine, so that processes started
// with this environment begin with the same version.
constexpr const char* kEnvironmentVariable = "PLATFORM_WINDOWS_VERSION";

struct MachineVersion {
  std::mutex lock;
  WindowsVersion version;
};

MachineVersion& State() {
  static MachineVersion* state = [] {
    auto* s = new MachineVersion;  // lives for the process, usable from any static
    // An unset, empty or unparsable value leaves the defaults of WindowsVersion in place.
    if (const char* env = std::getenv(kEnvironmentVariable); env && *env)
      if (auto parsed = Parse(env)) s->version = *parsed;
    return s;
  }();
  return *state;
}

// Reads an entire field as a decimal number that must fit T; out is untouched on failure.
template <typename T>
bool Number(std::string_view text, T& out) {
  unsigned long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // Empty text fails with an error code, and "10x" fails because parsing stops before the end. The
  // cast back to T matters: for a WORD, ~T{0} is promoted to int and is -1, and only the cast
  // makes it 65535.
  if (ec != std::errc() || ptr != end || value > static_cast<unsigned long long>(static_cast<T>(~T{0})))
    return false;
  out = static_cast<T>(value);
  return true;
}

// Splits "a.b.c" into exactly count numbers.
template <typename T>
bool Dotted(std::string_view text, std::vector<T*> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The last field takes all the remaining text, so with three fields "6.1.7601.2" leaves
    // "7601.2", which Number refuses. Earlier fields may already have been written when this
    // returns false.
    const auto dot = i + 1 < fields.size() ? text.find('.') : std::string_view::npos;
    if (i + 1 < fields.size() && dot == std::string_view::npos) return false;
    if (!Number(text.substr(0, dot), *fields[i])) return false;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return true;
}

bool Compare(ULONGLONG actual, ULONGLONG wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    default: return false;
  }
}

// The mask holds three bits for each type, placed by the position of the type's bit.
// VER_BUILDNUMBER is 4, bit 2, so its condition sits in bits 6 to 8. type must have a bit set.
BYTE ConditionOf(DWORDLONG mask, DWORD type) {
  int index = 0;
  while (index < 32 && !(type & (1u << index))) ++index;
  return static_cast<BYTE>((mask >> (index * 3)) & 0x7);
}

// The EX fields both character widths share.
struct Wanted {
  DWORD major, minor, build, platformId;
  WORD servicePackMajor, servicePackMinor, suiteMask;
  BYTE productType;
};

BOOL Verify(const Wanted& want, DWORD typeMask, DWORDLONG conditionMask) {
  if (typeMask == 0 || conditionMask == 0) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  const WindowsVersion have = Machine();
  bool match = true;

  // Major, minor and the service pack numbers as one version, most significant first.
  struct Part {
    DWORD type;
    ULONGLONG have, want;
  };
  // The order of this table decides significance, since the loop below shifts earlier parts
  // upwards.
  const Part parts[] = {
      {VER_MAJORVERSION, have.major, want.major},
      {VER_MINORVERSION, have.minor, want.minor},
      {VER_SERVICEPACKMAJOR, have.servicePackMajor, want.servicePackMajor},
      {VER_SERVICEPACKMINOR, have.servicePackMinor, want.servicePackMinor},
  };
  BYTE versionCondition = 0;
  ULONGLONG haveVersion = 0, wantVersion = 0;
  for (const auto& part : parts) {
    if (!(typeMask & part.type)) continue;
    // The first selected part that has a condition sets it for the combined number; conditions on
    // later parts are not consulted.
    if (!versionCondition) versionCondition = ConditionOf(conditionMask, part.type);
    // Sixteen bits a part, so all four just fill 64 bits. Version 6.1 against a wanted 5.2
    // compares 0x60001 with 0x50002 and is greater, although its minor number is smaller.
    haveVersion = (haveVersion << 16) | (part.have & 0xFFFF);
    wantVersion = (wantVersion << 16) | (part.want & 0xFFFF);
  }
  if (versionCondition) match = Compare(haveVersion, wantVersion, versionCondition);

  // Build, platform and product type are compared one by one with their own conditions, and each
  // must hold as well.
  if (typeMask & VER_BUILDNUMBER)
    match = match && Compare(have.build, want.build, ConditionOf(conditionMask, VER_BUILDNUMBER));
  if (typeMask & VER_PLATFORMID)
    match = match && Compare(have.platformId, want.platformId, ConditionOf(conditionMask, VER_PLATFORMID));
  if (typeMask & VER_PRODUCT_TYPE)
    match = match && Compare(have.productType, want.productType, ConditionOf(conditionMask, VER_PRODUCT_TYPE));
  if (typeMask & VER_SUITENAME) {
    const BYTE condition = ConditionOf(conditionMask, VER_SUITENAME);
    // With 0x100 present and 0x300 wanted, VER_OR succeeds and the other conditions fail. Wanting
    // no suite at all succeeds either way.
    const bool all = (have.suiteMask & want.suiteMask) == want.suiteMask;
    const bool any = (have.suiteMask & want.suiteMask) != 0 || want.suiteMask == 0;
    match = match && (condition == VER_OR ? any : all);
  }
  if (!match) {
    // This code tells a version that does not match from a call with bad arguments.
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

// Info may be the short or the extended record; copyCsd supplies the only step that depends on the
// character width.
template <typename Info, typename Char>
void FillCommon(Info& info, const WindowsVersion& v, void (*copyCsd)(Char*, const std::string&)) {
  info.dwMajorVersion = v.major;
  info.dwMinorVersion = v.minor;
  info.dwBuildNumber = v.build;
  info.dwPlatformId = v.platformId;
  copyCsd(info.szCSDVersion, v.csdVersion);
}

void CopyNarrow(CHAR* out, const std::string& text) {
  const std::string ansi = text::Utf16ToAnsi(text::Utf8ToUtf16(text));
  // At most 127 characters are copied, and the terminator follows them; longer text is cut.
  const std::size_t n = std::min<std::size_t>(ansi.size(), 127);
  ansi.copy(out, n);
  out[n] = 0;
}

void CopyWide(WCHAR* out, const std::string& text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  const std::size_t n = std::min<std::size_t>(wide.size(), 127);
  wide.copy(out, n);
  out[n] = 0;
}

// The size the caller stored in the record tells which layout it has, so it is checked before
// anything is written. Any other size is refused and the record stays as it was.
template <typename Info, typename InfoEx, typename Char>
BOOL GetVersion(Info* info, void (*copyCsd)(Char*, const std::string&)) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const WindowsVersion v = Machine();
  if (info->dwOSVersionInfoSize == sizeof(InfoEx)) {
    // This cast is valid only because the size has just shown that the caller passed the extended
    // record.
    auto* ex = static_cast<InfoEx*>(info);
    FillCommon(*ex, v, copyCsd);
    ex->wServicePackMajor = v.servicePackMajor;
    ex->wServicePackMinor = v.servicePackMinor;
    ex->wSuiteMask = v.suiteMask;
    ex->wProductType = v.productType;
    ex->wReserved = 0;
    return TRUE;
  }
  if (info->dwOSVersionInfoSize == sizeof(Info)) {
    FillCommon(*info, v, copyCsd);
    return TRUE;
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return FALSE;
}

template <typename InfoEx>
Wanted WantedOf(const InfoEx& info) {
  // The values are matched to Wanted by position, so this order must follow its declaration.
  return {info.dwMajorVersion,    info.dwMinorVersion,    info.dwBuildNumber, info.dwPlatformId,
          info.wServicePackMajor, info.wServicePackMinor, info.wSuiteMask,    info.wProductType};
}

}  // namespace

// Returns a copy, so a caller sees one consistent version even if another thread replaces it
// meanwhile.
WindowsVersion Machine() {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.version;
}

void SetMachine(const WindowsVersion& version) {
  auto& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.version = version;
  }
  // Uses the argument rather than the shared state, so the lock is no longer needed here.
  setenv(kEnvironmentVariable, Format(version).c_str(), 1);
}

std::string CurrentVersionText(const WindowsVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// Reads "major.minor.build,platform,sp.spminor,product,suite,text". Only the first field is
// required, and one malformed field rejects the whole text.
std::optional<WindowsVersion> Parse(std::string_view text) {
  std::vector<std::string_view> fields;
  // Stops after five fields, so whatever follows the fifth comma is the service pack text and may
  // contain commas itself.
  while (fields.size() < 5) {
    const auto comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) {
      // The null data pointer marks that no comma was left. An empty text after a fifth comma
      // still has a pointer, which is how hasCsd tells an empty name from an absent one.
      text = {};
      break;
    }
    text = text.substr(comma + 1);
  }
  const bool hasCsd = fields.size() == 5 && text.data() != nullptr;

  WindowsVersion v;
  // Leaving out the service pack field means none, whereas other omitted fields keep their
  // defaults.
  v.servicePackMajor = 0;
  if (!Dotted<DWORD>(fields[0], {&v.major, &v.minor, &v.build})) return std::nullopt;
  if (fields.size() > 1 && !Number(fields[1], v.platformId)) return std::nullopt;
  if (fields.size() > 2 && !Dotted<WORD>(fields[2], {&v.servicePackMajor, &v.servicePackMinor})) return std::nullopt;
  if (fields.size() > 3 && !Number(fields[3], v.productType)) return std::nullopt;
  if (fields.size() > 4 && !Number(fields[4], v.suiteMask)) return std::nullopt;
  // Without an explicit text the name is derived: service pack 1 gives "Service Pack 1", and 0
  // gives an empty name.
  v.csdVersion = hasCsd ? std::string(text)
                 : v.servicePackMajor ? "Service Pack " + std::to_string(v.servicePackMajor)
                                      : std::string();
  return v;
}

// Writes all six fields in the order Parse reads them. The last comma is present even when the
// name is empty, so Parse does not derive one in its place.
std::string Format(const WindowsVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "," +
         std::to_string(v.platformId) + "," + std::to_string(v.servicePackMajor) + "." +
         std::to_string(v.servicePackMinor) + "," + std::to_string(v.productType) + "," +
         std::to_string(v.suiteMask) + "," + v.csdVersion;
}

}  // namespace platform::version

using namespace platform::version;

BOOL GetVersionExA(LPOSVERSIONINFOA info) { return GetVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(info, CopyNarrow); }
BOOL GetVersionExW(LPOSVERSIONINFOW info) { return GetVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(info, CopyWide); }

BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, DWORDLONG conditionMask) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Verify(WantedOf(*info), typeMask, conditionMask);
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Verify(WantedOf(*info), typeMask, conditionMask);
}

// Returns the mask with the condition stored for each type in typeMask; a condition outside 1 to
// VER_OR leaves it unchanged.
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
  if (condition == 0 || condition > VER_OR) return conditionMask;
  for (int index = 0; index < 8; ++index) {
    if (!(typeMask & (1u << index))) continue;
    // The old bits are cleared first, as OR alone would mix two conditions. For VER_MAJORVERSION,
    // bit 1, VER_GREATER_EQUAL is 3 and becomes 3 << 3 = 0x18.
    conditionMask &= ~(0x7ull << (index * 3));
    conditionMask |= static_cast<ULONGLONG>(condition & 0x7) << (index * 3);
  }
  return conditionMask;
}
