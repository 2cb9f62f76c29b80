/*
 * Reads and writes single registry values for the configuration store, and opens the keys they
 * live in with the registry view that suits the process. The typed reads funnel through one raw
 * read that checks the type and the maximum size, then decode the bytes; they touch the caller's
 * variable only once everything has passed. The writes encode into a byte buffer or a cut text and
 * go through one setter. Numbers are stored low byte first whatever the layout of the structures
 * in memory. The WOW64 answer is the one piece of state kept for the whole process.
 */
#include "tarnwell/config/cfg_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/base/bytes.h"

namespace tarnwell {

namespace {

// -1 until asked, then 0 or 1.
std::atomic<int> g_wow64{-1};

}  // namespace

// Two threads may both find -1 and ask; they store the same answer, so no lock is needed. A failed
// query counts as not running under WOW64, and that answer is kept too.
BOOL BtIsWow64() {
  int known = g_wow64.load();
  if (known < 0) {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(nullptr, &wow64)) wow64 = FALSE;
    known = wow64 ? 1 : 0;
    g_wow64.store(known);
  }
  return known;
}

REGSAM BtRegSam(REGSAM desired) { return BtIsWow64() ? desired | KEY_WOW64_64KEY : desired; }

void cfg::testing::ResetWow64() { g_wow64.store(-1); }

// Closes the key held so far before taking the other's. Without the self check, assigning an
// object to itself would close its key and lose it. The source is emptied so that its destructor
// does not close the same handle again.
CfgKey& CfgKey::operator=(CfgKey&& other) noexcept {
  if (this != &other) {
    Close();
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

// Closes first, so a reused object does not leak its old handle, and after a failed open the old
// key is gone too. For the same reason root must not be the key this very object holds.
LONG CfgKey::Open(HKEY root, const std::string& path, REGSAM desired) {
  Close();
  return RegOpenKeyExA(root, path.c_str(), 0, BtRegSam(desired), &key_);
}

LONG CfgKey::Create(HKEY root, const std::string& path, REGSAM desired, DWORD* disposition) {
  Close();
  return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, BtRegSam(desired), nullptr, &key_,
                         disposition);
}

void CfgKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

std::string BtCfgJoin(const std::string& parent, const std::string& child) {
  return child.empty() ? parent : parent + "\\" + child;
}

namespace cfg {

namespace {

// The value's data when it has one of the types and fits in capacity bytes.
bool ReadRaw(HKEY key, const char* name, std::initializer_list<DWORD> types, std::vector<BYTE>& data,
             DWORD capacity) {
  // The buffer has exactly the allowed size, so a longer value makes the query fail with
  // ERROR_MORE_DATA and is treated like a missing one. A shorter one passes here; callers that
  // need an exact size check it themselves.
  data.assign(capacity, 0);
  DWORD type = REG_NONE;
  DWORD size = capacity;
  if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
  if (std::find(types.begin(), types.end(), type) == types.end()) return false;
  data.resize(size);
  return true;
}

bool ReadTextOf(HKEY key, const char* name, std::initializer_list<DWORD> types, std::string& value, DWORD capacity) {
  std::vector<BYTE> data;
  return ReadRaw(key, name, types, data, capacity) && TextFromBytes(data.data(), static_cast<DWORD>(data.size()),
                                                                   capacity, value);
}

LONG Set(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExA(key, name, 0, type, data, size);
}

std::string Cut(const std::string& value, DWORD capacity) {
  const std::size_t room = capacity > 0 ? capacity - 1 : 0;
  // Also stops at a zero inside the string, since a reader would stop there. With capacity 4,
  // "abcdef" becomes "abc", and the writers then store 4 bytes with the terminator.
  const std::size_t end = std::min({value.size(), room, std::strlen(value.c_str())});
  return value.substr(0, end);
}

}  // namespace

bool TextFromBytes(const BYTE* data, DWORD size, DWORD capacity, std::string& value) {
  const BYTE* end = std::find(data, data + size, BYTE{0});
  // With capacity 4, the three bytes "abc" without a zero are accepted, but "abcd" is refused.
  if (end == data + size && size >= capacity) return false;  // no room left for the terminator
  value.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(end - data));
  return true;
}

bool QueryValueType(HKEY key, const char* name, DWORD& type, DWORD& size) {
  // With no data buffer the registry reports just the type and the size, so the value itself is
  // not fetched.
  size = 0;
  return RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

bool ReadDword(HKEY key, const char* name, DWORD& value) {
  std::vector<BYTE> data;
  if (!ReadRaw(key, name, {REG_DWORD}, data, 4) || data.size() != 4) return false;
  value = platform::bytes::LoadU32Le(data.data());
  return true;
}

bool ReadText(HKEY key, const char* name, std::string& value, DWORD capacity) {
  return ReadTextOf(key, name, {REG_SZ, REG_EXPAND_SZ}, value, capacity);
}

bool ReadBinaryText(HKEY key, const char* name, std::string& value, DWORD capacity) {
  return ReadTextOf(key, name, {REG_BINARY}, value, capacity);
}

bool ReadBytes(HKEY key, const char* name, BYTE* out, DWORD size) {
  std::vector<BYTE> data;
  if (!ReadRaw(key, name, {REG_BINARY}, data, size) || data.size() != size) return false;
  std::copy(data.begin(), data.end(), out);
  return true;
}

bool ReadBytesUpTo(HKEY key, const char* name, BYTE* out, DWORD size) {
  std::vector<BYTE> data;
  if (!ReadRaw(key, name, {REG_BINARY}, data, size)) return false;
  // The tail is zeroed so that nothing of the buffer's earlier content survives behind a short
  // value: 3 bytes read into a field of 8 leave 5 zeros.
  std::fill(std::copy(data.begin(), data.end(), out), out + size, BYTE{0});
  return true;
}

bool ReadFileTime(HKEY key, const char* name, FILETIME& value) {
  BYTE data[8];
  if (!ReadBytes(key, name, data, sizeof data)) return false;
  value.dwLowDateTime = platform::bytes::LoadU32Le(data);
  value.dwHighDateTime = platform::bytes::LoadU32Le(data + 4);
  return true;
}

bool ReadGuid(HKEY key, const char* name, GUID& value) {
  BYTE data[16];
  if (!ReadBytes(key, name, data, sizeof data)) return false;
  platform::bytes::ByteReader reader(data, sizeof data);
  value.Data1 = reader.U32Le();
  value.Data2 = reader.U16Le();
  value.Data3 = reader.U16Le();
  // The first three members are numbers and are read low byte first; the last eight bytes are a
  // plain sequence and keep their order. WriteGuid mirrors this.
  reader.Copy(value.Data4);
  return true;
}

LONG WriteDword(HKEY key, const char* name, DWORD value) {
  BYTE data[4];
  platform::bytes::StoreU32Le(data, value);
  return Set(key, name, REG_DWORD, data, sizeof data);
}

LONG WriteText(HKEY key, const char* name, const std::string& value, DWORD capacity) {
  const std::string text = Cut(value, capacity);
  // The size counts the terminator, so even an empty text is stored as one zero byte.
  return Set(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

LONG WriteBinaryText(HKEY key, const char* name, const std::string& value, DWORD capacity) {
  const std::string text = Cut(value, capacity);
  return Set(key, name, REG_BINARY, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

LONG WriteBytes(HKEY key, const char* name, const BYTE* data, DWORD size) {
  return Set(key, name, REG_BINARY, data, size);
}

LONG WriteFileTime(HKEY key, const char* name, const FILETIME& value) {
  BYTE data[8];
  platform::bytes::StoreU32Le(data, value.dwLowDateTime);
  platform::bytes::StoreU32Le(data + 4, value.dwHighDateTime);
  return Set(key, name, REG_BINARY, data, sizeof data);
}

LONG WriteGuid(HKEY key, const char* name, const GUID& value) {
  BYTE data[16];
  platform::bytes::ByteWriter writer{std::span<BYTE>(data)};
  writer.U32Le(value.Data1).U16Le(value.Data2).U16Le(value.Data3).Bytes(value.Data4);
  return Set(key, name, REG_BINARY, data, sizeof data);
}

}  // namespace cfg

}  // namespace tarnwell
