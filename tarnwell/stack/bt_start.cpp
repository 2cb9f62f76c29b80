#include "tarnwell/stack/bt_start.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/hosts/outside_exports.h"
#include "platform/kernel/handles.h"
#include "platform/registry/registry.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_init.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

std::atomic<BOOL> bStackStopped{TRUE};

namespace {

constexpr const char* kLocalDeviceKey = "Software\\Corvane\\BTConfig\\LocalDevice";
constexpr UINT8 kNoPort = 255;
constexpr DWORD kMaxPortRecords = 127;
constexpr DWORD kDeviceDescSize = 260;

std::mutex g_targetLock;  // the in-progress marks
bool g_addInProgress = false;
bool g_deleteInProgress = false;
std::atomic<HANDLE> g_transport{INVALID_HANDLE_VALUE};
std::atomic<UINT32> g_target{0};
tBT_TRANSPORT_SETTINGS g_settings;
std::atomic<const tBT_HUB_ENTRIES*> g_hub{nullptr};
// Countdowns in ticks (main thread only).
int g_startStackCount = 1;
int g_hubStartCount = 2;
int g_addTargetCount = 0;
int g_deleteTargetCount = 0;

bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD size = sizeof *value;
  DWORD type = 0;
  return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof *value;
}

// Sends one request to a transport with the target block or handle.
bool TransportRequest(DWORD function, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got) {
  return DeviceIoControl(g_transport, drv::TransportCode(function), const_cast<void*>(in), inSize, out, outSize, got,
                         nullptr);
}

// The radio's description ("DeviceDesc" of the LocalDevice key); empty when it is missing.
std::string ReadDeviceDesc() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLocalDeviceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[kDeviceDescSize] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const bool read = RegQueryValueExA(key, "DeviceDesc", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS && type == REG_SZ;
  RegCloseKey(key);
  return read ? std::string(text, strnlen(text, sizeof text)) : std::string();
}

// The COM port of the radio: the number of the first port whose record from Hask_GetPorts
// names the radio's description; kNoPort when there is none, or the description or the
// enumeration is missing. An empty description names no port (it would match every one).
UINT8 FindRadioPort() {
  const std::string desc = ReadDeviceDesc();
  if (desc.empty()) return kNoPort;
  CDllUtils hask("Hask.dll", FALSE, TRUE);
  auto getPorts = reinterpret_cast<platform::hosts::HaskGetPorts>(hask.GetProc("Hask_GetPorts"));
  if (!getPorts) return kNoPort;
  std::vector<BYTE> records(kMaxPortRecords * platform::hosts::kPortRecordSize);
  DWORD count = kMaxPortRecords;
  if (getPorts(records.data(), &count) != 0) return kNoPort;
  for (DWORD i = 0; i < std::min(count, kMaxPortRecords); ++i) {
    const BYTE* record = records.data() + i * platform::hosts::kPortRecordSize;
    const std::string_view text(reinterpret_cast<const char*>(record),
                                strnlen(reinterpret_cast<const char*>(record), platform::hosts::kPortRecordTextSize));
    if (text.find(desc) == std::string_view::npos) continue;
    const UINT32 port = platform::bytes::LoadU32Le(record + platform::hosts::kPortRecordTextSize);
    return port < kNoPort ? static_cast<UINT8>(port) : kNoPort;
  }
  return kNoPort;
}

void AddTargetNow() {
  if (KestraIs9xFamily()) g_addTargetCount = g_settings.device_delay;
  else BTAddTarget();
}

}  // namespace

tBT_TRANSPORT_SETTINGS BtReadTransportSettings() {
  tBT_TRANSPORT_SETTINGS s;
  s.record_cb = TraceRecordSender;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLocalDeviceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  DWORD v = 0;
  if (ReadDword(key, "Type", &v)) s.type = static_cast<UINT8>(v);
  if (s.type == 0 || s.type == 3) {
    s.parity = s.type == 3 ? 2 : 0;
    if (ReadDword(key, "PortNumber", &v)) s.port = static_cast<UINT8>(v);
    if (ReadDword(key, "BaudRate", &v)) s.baud = v;
    if (ReadDword(key, "StopBits", &v)) s.stop_bits = static_cast<UINT8>(v);
    if (ReadDword(key, "Parity", &v)) s.parity = static_cast<UINT8>(v);
    if (ReadDword(key, "ByteSize", &v)) s.byte_size = static_cast<UINT8>(v);
    if (ReadDword(key, "UseFlowControl", &v)) s.flow_control = static_cast<UINT8>(v);
    if (ReadDword(key, "DeviceDelay", &v)) s.device_delay = static_cast<UINT8>(v);
  }
  RegCloseKey(key);
  return s;
}

const tBT_TRANSPORT_SETTINGS& BtGetTransportSettings() { return g_settings; }

void BTSetHubEntries(const tBT_HUB_ENTRIES* entries) { g_hub = entries; }

void BTLowerEdgeStart(const tBT_TRANSPORT_SETTINGS& settings) {
  g_settings = settings;
  g_startStackCount = 1;
  g_hubStartCount = 2;
  g_addTargetCount = 0;
  g_deleteTargetCount = 0;
}

void BTStackTimerActions() {
  if (bStackStopped) return;
  if (g_startStackCount && --g_startStackCount == 0) BTStartStack();
  if (g_hubStartCount && --g_hubStartCount == 0)
    if (auto hub = g_hub.load(); hub && hub->init) hub->init();
  if (g_addTargetCount && --g_addTargetCount == 0) BTAddTarget();
  if (g_deleteTargetCount && --g_deleteTargetCount == 0) BTDeleteTarget();
}

int BTStartStack() {
  HANDLE kestraHandle = KestraOpen();
  if (kestraHandle == INVALID_HANDLE_VALUE) return 0;
  hKestraDevice = kestraHandle;
  TRACE_StartThread(g_settings.record_cb);
  if (!KestraIoctl(kestraHandle, kestra::kStart, nullptr, 0, nullptr, 0, nullptr)) {
    TracePrintf(TRACE_TYPE_GENERIC, "Unable to start stack, Code: %d", static_cast<int>(GetLastError()));
    return 0;
  }
  BTM_IfRegister(1);
  SDP_Init();
  if (BTM_GetDeviceMode() == 2) return 1;
  const char* device = nullptr;
  const char* name9x = nullptr;
  if (g_settings.type == 0) {
    device = "\\\\.\\TOLVANEY";
    name9x = "TOLVANEY.VXD";
  } else if (g_settings.type == 3) {
    device = "\\\\.\\MURRICAN";
    name9x = "MURRICAN.VXD";
  } else {
    return 1;
  }
  const bool nine = KestraIs9xFamily();
  const std::string path = nine ? std::string("\\\\.\\") + name9x : std::string(device);
  HANDLE transport = KestraOpenDriver(path.c_str(), false);
  if (transport == INVALID_HANDLE_VALUE) {
    TracePrintf(TRACE_TYPE_GENERIC, "Unable to open %s device...\n", name9x);
    CloseHandle(hKestraDevice.exchange(INVALID_HANDLE_VALUE));
    return 0;
  }
  g_transport = transport;
  if (g_settings.type == 0) {
    BTAddTarget();
    return 1;
  }
  if (g_settings.port == kNoPort) g_settings.port = FindRadioPort();
  if (g_settings.port == kNoPort) {
    TracePrintf(TRACE_TYPE_GENERIC, "Unable to obtain COM port for BCSP device type...\n");
    return 0;
  }
  AddTargetNow();
  return 1;
}

void BTAddTarget() {
  {
    std::lock_guard<std::mutex> guard(g_targetLock);
    if (g_addInProgress) return;
    g_addInProgress = true;
  }
  UINT8 block[drv::transport::kTargetBlockSize] = {};
  std::snprintf(reinterpret_cast<char*>(block), 10, "COM%d", g_settings.port);
  platform::bytes::StoreU32Le(block + 10, g_settings.baud);
  block[14] = g_settings.byte_size;
  block[15] = g_settings.parity;
  block[16] = g_settings.stop_bits;
  block[17] = g_settings.flow_control;
  UINT8 out[4] = {};
  DWORD got = 0;
  const bool ok = TransportRequest(drv::transport::kAddTarget, block, sizeof block, out, sizeof out, &got);
  {
    std::lock_guard<std::mutex> guard(g_targetLock);
    g_addInProgress = false;
  }
  if (ok && got == 4) {
    g_target = platform::bytes::LoadU32Le(out);
    TracePrintf(TRACE_TYPE_GENERIC, "Add target completed\n");
  } else {
    TracePrintf(TRACE_TYPE_ERROR, "AddTarget failed - 0x%x...\n", GetLastError());
  }
}

void BTDeleteTarget() {
  {
    std::lock_guard<std::mutex> guard(g_targetLock);
    if (g_deleteInProgress) return;
    g_deleteInProgress = true;
  }
  UINT8 in[4];
  platform::bytes::StoreU32Le(in, g_target);
  DWORD got = 0;
  const bool ok = TransportRequest(drv::transport::kDeleteTarget, in, sizeof in, nullptr, 0, &got);
  {
    std::lock_guard<std::mutex> guard(g_targetLock);
    g_deleteInProgress = false;
  }
  if (ok) TracePrintf(TRACE_TYPE_GENERIC, "Delete target completed");
  else TracePrintf(TRACE_TYPE_ERROR, "DeleteTarget failed - 0x%x...", GetLastError());
}

void BTComPortArrival(UINT8 port) {
  if (g_settings.type != 3 || g_transport.load() == INVALID_HANDLE_VALUE) return;
  if (port == kNoPort || FindRadioPort() != port) return;  // another device's port
  g_settings.port = port;
  AddTargetNow();
}

void BTComPortRemoval(UINT8 port) {
  if (g_settings.type != 3 || port != g_settings.port) return;
  if (KestraIs9xFamily()) g_deleteTargetCount = 1;
  else BTDeleteTarget();
}

void BTLowerEdgeStop(DWORD timeout) {
  if (HANDLE transport = g_transport.exchange(INVALID_HANDLE_VALUE); transport != INVALID_HANDLE_VALUE) {
    g_transport = transport;
    BTDeleteTarget();
    g_transport = INVALID_HANDLE_VALUE;
    CloseHandle(transport);
  }
  if (HANDLE h = hKestraDevice.load(); h != INVALID_HANDLE_VALUE) {
    if (!KestraIoctl(h, kestra::kStop, nullptr, 0, nullptr, 0, nullptr))
      TracePrintf(TRACE_TYPE_GENERIC, "Unable to start stop, Code: %d", static_cast<int>(GetLastError()));
  }
  // The readers end as their reads complete; only then does the shared handle go.
  if (!BTM_WaitReadersEnd(timeout)) TracePrintf(TRACE_TYPE_ERROR, "BTStop: a reader thread did not end\n");
  if (HANDLE h = hKestraDevice.exchange(INVALID_HANDLE_VALUE); h != INVALID_HANDLE_VALUE) CloseHandle(h);
  g_startStackCount = 1;
  g_hubStartCount = 2;
}

void BTLowerEdgeExit() {
  if (auto hub = g_hub.load(); hub && hub->suspend) hub->suspend(0);
  BTM_IfDeregister();
}

BOOL BTQuerySuspend() {
  TracePrintf(TRACE_TYPE_GENERIC, "BTQuerySuspend Start\n");
  const auto* hub = g_hub.load();
  const BOOL answer = hub && hub->query_suspend ? hub->query_suspend() : TRUE;
  TracePrintf(TRACE_TYPE_GENERIC, "BTQuerySuspend End\n");
  return answer;
}

void BTSuspend() {
  TracePrintf(TRACE_TYPE_GENERIC, "BTSuspend Start\n");
  if (auto hub = g_hub.load(); hub && hub->suspend) hub->suspend(1);
  TracePrintf(TRACE_TYPE_GENERIC, "BTSuspend End\n");
}

void BTResume() {
  TracePrintf(TRACE_TYPE_GENERIC, "BTResume Start\n");
  if (auto hub = g_hub.load(); hub && hub->resume) hub->resume();
  TracePrintf(TRACE_TYPE_GENERIC, "BTResume End\n");
}

}  // namespace tarnwell
