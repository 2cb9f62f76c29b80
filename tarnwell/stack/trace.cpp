#include "tarnwell/stack/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/kernel/debug_output.h"
#include "platform/net/winsock.h"
#include "platform/registry/registry.h"
#include "tarnwell/stack/gki_internal.h"

namespace tarnwell {
namespace {

constexpr const char* kDebugKey = "Software\\Corvane\\BTConfig\\Debug";
constexpr const char* kModuleValues[TRACE_REGISTRY_MODULES] = {
    "sdp_trace_level",  "rfcomm_trace_level", "sync_trace_level", "btcom_trace_level",
    "obex_trace_level", "l2cap_trace_level",  "avdt_trace_level"};
// Without a receiver these modules trace everything.
constexpr TraceModule kFullWithoutReceiver[] = {TRACE_MODULE_GOEP, TRACE_MODULE_GAP, TRACE_MODULE_L2CAP,
                                                TRACE_MODULE_AG, TRACE_MODULE_AVDT};

std::atomic<TRACE_LEVEL> g_levels[TRACE_MODULE_COUNT];
std::atomic<bool> g_debugger{false};
std::atomic<SOCKET> g_socket{INVALID_SOCKET};
std::atomic<DWORD> g_receiver{0};  // IPv4 address, first part of the dotted form in the high byte

// What the first TraceInit read from the registry.
std::mutex g_init_mutex;
bool g_registry_read = false;
TRACE_LEVEL g_registry_levels[TRACE_REGISTRY_MODULES];

char g_wide_ring[TRACE_WIDE_RING_SIZE];
int g_wide_pos = 0;
int g_wide_left = TRACE_WIDE_RING_SIZE;

std::optional<DWORD> ReadDword(HKEY key, const char* name) {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

void ReadRegistry() {
  for (auto& level : g_registry_levels) level = 0;
  DWORD receiver = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDebugKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    receiver = ReadDword(key, "LogIpAddr").value_or(0);
    const DWORD fallback = ReadDword(key, "trace_level").value_or(0);
    for (int i = 0; i < TRACE_REGISTRY_MODULES; ++i)
      g_registry_levels[i] = static_cast<TRACE_LEVEL>(ReadDword(key, kModuleValues[i]).value_or(fallback) & 0xFF);
    g_debugger.store(ReadDword(key, "TarnwellTrace").value_or(0) != 0);
    RegCloseKey(key);
  }
  g_receiver.store(receiver);
}

// A UDP socket on any local address and an ephemeral port; any failure leaves it closed.
void OpenSocket() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    WSACleanup();
    return;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    WSACleanup();
    return;
  }
  g_socket.store(s);
}

void SendDatagram(SOCKET s, const char* data, int length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(g_receiver.load());
  to.sin_port = htons(TRACE_UDP_PORT);
  sendto(s, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void PutLe16(char* p, UINT16 v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

UINT16 GetLe16(const BYTE* p) { return static_cast<UINT16>(p[0] | p[1] << 8); }

// Formats into buffer, at most max characters; returns the length written.
int FormatCut(char* buffer, int max, const char* format, va_list args) {
  const int n = platform::FormatToBuffer(buffer, static_cast<std::size_t>(max), format, args);
  if (n >= 0 && n <= max) return n;
  return static_cast<int>(strnlen(buffer, static_cast<std::size_t>(max)));
}

}  // namespace

TRACE_LEVEL GetTraceLevel(TraceModule module) {
  if (module < 0 || module >= TRACE_MODULE_COUNT) return 0;
  return g_levels[module].load(std::memory_order_relaxed);
}

void SetTraceLevel(TraceModule module, TRACE_LEVEL level) {
  if (module < 0 || module >= TRACE_MODULE_COUNT) return;
  g_levels[module].store(level, std::memory_order_relaxed);
}

void TraceInit() {
  std::lock_guard<std::mutex> guard(g_init_mutex);
  for (auto& level : g_levels) level.store(0);
  const bool first = !g_registry_read;
  if (first) {
    g_registry_read = true;
    ReadRegistry();
  }
  for (int i = 0; i < TRACE_REGISTRY_MODULES; ++i) g_levels[i].store(g_registry_levels[i]);
  if (g_receiver.load() == 0) {
    for (TraceModule m : kFullWithoutReceiver) g_levels[m].store(BT_TRACE_LEVEL_DEBUG);
    return;
  }
  if (first) OpenSocket();
}

void TracePrintf(UINT16 type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_debugger.load(std::memory_order_relaxed)) {
    char line[TRACE_DEBUGGER_MAX_CHARS + 2] = {};
    va_list copy;
    va_copy(copy, args);
    int n = FormatCut(line, TRACE_DEBUGGER_MAX_CHARS, format, copy);
    va_end(copy);
    if (n == 0 || line[n - 1] != '\n') line[n++] = '\n';
    line[n] = '\0';
    OutputDebugStringA(line);
  }
  const SOCKET s = g_socket.load();
  if (s != INVALID_SOCKET) {
    char datagram[TRACE_DATAGRAM_HEADER_SIZE + TRACE_DATAGRAM_MAX_CHARS + 1] = {};
    const int n = FormatCut(datagram + TRACE_DATAGRAM_HEADER_SIZE, TRACE_DATAGRAM_MAX_CHARS, format, args);
    PutLe16(datagram, type);
    PutLe16(datagram + 2, static_cast<UINT16>(n));
    SendDatagram(s, datagram, TRACE_DATAGRAM_HEADER_SIZE + n);
  }
  va_end(args);
}

void TraceWriteText(const char* text) { TracePrintf(TRACE_TYPE_GENERIC, "%s", text == nullptr ? "" : text); }

std::size_t TraceRecordLength(const BYTE* record) {
  return TRACE_DATAGRAM_HEADER_SIZE + std::size_t{GetLe16(record + 2)} + GetLe16(record + 4);
}

void TraceSendRecord(UINT16 type, BYTE* record, std::size_t size) {
  const SOCKET s = g_socket.load();
  if (s == INVALID_SOCKET || record == nullptr || size < TRACE_DATAGRAM_HEADER_SIZE) return;
  const std::size_t length = TraceRecordLength(record);
  if (length > size) return;
  BYTE own_type[2] = {record[0], record[1]};
  record[0] = static_cast<BYTE>(type & 0xFF);
  record[1] = static_cast<BYTE>(type >> 8);
  SendDatagram(s, reinterpret_cast<const char*>(record), static_cast<int>(length));
  record[0] = own_type[0];
  record[1] = own_type[1];
}

void TraceRecordSender(BYTE* record) {
  if (record != nullptr) TraceSendRecord(GetLe16(record), record, TRACE_RECORD_BUFFER_SIZE);
}

const char* TraceWideToNarrow(const WCHAR* text) {
  std::string narrow = platform::text::Utf16ToAnsi(platform::text::FromWide(text));
  // A text longer than the ring is cut to the whole ring.
  if (narrow.size() + 1 > TRACE_WIDE_RING_SIZE) narrow.resize(TRACE_WIDE_RING_SIZE - 1);
  const int need = static_cast<int>(narrow.size()) + 1;
  GkiLockGuard lock;
  if (g_wide_left < need) {
    g_wide_pos = 0;
    g_wide_left = TRACE_WIDE_RING_SIZE;
  }
  char* out = g_wide_ring + g_wide_pos;
  std::memcpy(out, narrow.c_str(), static_cast<std::size_t>(need));
  g_wide_left -= need;
  if (g_wide_left > 0) {
    g_wide_pos += need;
  } else {
    g_wide_pos = 0;
    g_wide_left = TRACE_WIDE_RING_SIZE;
  }
  return out;
}

namespace trace::testing {

void Reset() {
  std::lock_guard<std::mutex> guard(g_init_mutex);
  for (auto& level : g_levels) level.store(0);
  g_debugger.store(false);
  const SOCKET s = g_socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) {
    closesocket(s);
    WSACleanup();
  }
  g_receiver.store(0);
  g_registry_read = false;
  GkiLockGuard lock;
  g_wide_pos = 0;
  g_wide_left = TRACE_WIDE_RING_SIZE;
}

}  // namespace trace::testing

}  // namespace tarnwell
