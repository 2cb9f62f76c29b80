#include "tarnwell/stack/btm_link_events.h"

#include <cstring>
#include <mutex>

#include "platform/base/bytes.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
namespace ev = drv::event;

constexpr int kScoIndexes = 3;
constexpr UINT16 kLanAccessServiceClass = 0x1102;
constexpr UINT32 kGnwBits = (1u << ev::kLanUp) | (1u << ev::kLanDown) | (1u << ev::kGroupNetworkStatus);
constexpr UINT32 kAutoConnectBits = (1u << ev::kSerialConnected) | (1u << ev::kSerialDisconnected);
constexpr std::size_t kSerialServiceName = 26;
constexpr std::size_t kEventDataSize = drv::kEventRecordSize - drv::kEventDataOffset;

std::atomic<tBTM_SCO_CB> g_scoUp[kScoIndexes];
std::atomic<tBTM_SCO_CB> g_scoDown[kScoIndexes];
std::atomic<tBTM_SCO_VOLUME_CB> g_scoVolume[kScoIndexes];
std::atomic<tBTM_GNW_SERVER_CB> g_gnwServer{nullptr};
std::atomic<tBTM_GNW_CLIENT_CB> g_gnwClient{nullptr};
std::atomic<tBTM_AUTO_CONNECT_CB> g_autoConnect{nullptr};
std::atomic<tBTM_HID_MGMT_CB> g_hid{nullptr};
std::atomic<tBTM_AV_MGMT_CB> g_avA{nullptr};
std::atomic<tBTM_AV_MGMT_CB> g_avB{nullptr};
std::atomic<tBTM_WIZARD_CB> g_wizard{nullptr};
std::atomic<tBTM_VOICE_DEMAND_CB> g_voiceDemand{nullptr};
std::atomic<tBTM_SCO_VOLUME_CB> g_msScoVolume{nullptr};
std::mutex g_avTableLock;
tBTM_AV_MGMT_ENTRY g_avTable[BTM_AV_MGMT_TABLE_SIZE];

// Stores the callback and sets or clears its bits, then sends the mask.
template <class Cb>
void Register(std::atomic<Cb>& slot, Cb cb, UINT32 bits) {
  slot = cb;
  btm_if_set_mask_bits(bits, cb != nullptr);
  BTM_SetReadMask();
}

}  // namespace

void btm_if_set_sco_callbacks(UINT16 sco_index, tBTM_SCO_CB up, tBTM_SCO_CB down) {
  if (sco_index >= kScoIndexes) return;
  g_scoUp[sco_index] = up;
  g_scoDown[sco_index] = down;
  bool any = false;
  for (int i = 0; i < kScoIndexes; ++i) any = any || g_scoUp[i].load() || g_scoDown[i].load();
  btm_if_set_mask_bits((1u << ev::kScoUp) | (1u << ev::kScoDown), any);
  BTM_SetReadMask();
}

// The server and client callbacks share their three bits: they stay while either is set.
void BTM_RegisterGnwServerCallback(tBTM_GNW_SERVER_CB cb) {
  g_gnwServer = cb;
  btm_if_set_mask_bits(kGnwBits, g_gnwServer.load() || g_gnwClient.load());
  BTM_SetReadMask();
}

void BTM_RegisterGnwClientCallback(tBTM_GNW_CLIENT_CB cb) {
  g_gnwClient = cb;
  btm_if_set_mask_bits(kGnwBits, g_gnwServer.load() || g_gnwClient.load());
  BTM_SetReadMask();
}

void BTM_RegisterAutoConnectCallback(tBTM_AUTO_CONNECT_CB cb) { Register(g_autoConnect, cb, kAutoConnectBits); }

void BTM_RegisterHidMgmtCb(tBTM_HID_MGMT_CB cb) { Register(g_hid, cb, 1u << ev::kHid); }

void BTM_RegisterAvMgmtCb(tBTM_AV_MGMT_CB cb, UINT8 which) {
  if (BTM_IsMsDevice()) {
    if (BTM_GetIfTraceLevel() >= 5)
      TracePrintf(TRACE_TYPE_GENERIC, "BTM_RegisterAvMgmtCb: ms device. p_cb=0x%x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cb)));
    if (!cb) return;
    std::lock_guard<std::mutex> guard(g_avTableLock);
    for (const auto& entry : g_avTable)
      if (entry.callback == cb) return;
    for (auto& entry : g_avTable) {
      if (entry.callback) continue;
      entry = tBTM_AV_MGMT_ENTRY{cb, which};
      return;
    }
    TracePrintf(TRACE_TYPE_ERROR, "***** BTM_RegisterAvMgmtCb: no place for callback");
    return;
  }
  (which ? g_avB : g_avA) = cb;
  btm_if_set_mask_bits(1u << ev::kAv, g_avA.load() || g_avB.load());
  BTM_SetReadMask();
}

void btm_if_av_mgmt_callbacks(tBTM_AV_MGMT_ENTRY out[BTM_AV_MGMT_TABLE_SIZE]) {
  std::lock_guard<std::mutex> guard(g_avTableLock);
  std::copy(std::begin(g_avTable), std::end(g_avTable), out);
}

void BTM_RegisterWizardEventCb(tBTM_WIZARD_CB cb) { Register(g_wizard, cb, 1u << ev::kWizard); }

void BTM_RegisterVoiceDemandCallback(tBTM_VOICE_DEMAND_CB cb) { Register(g_voiceDemand, cb, 1u << ev::kVoiceDemand); }

UINT8 BTM_SetScoSetVolCback(UINT16 sco_index, tBTM_SCO_VOLUME_CB cb) {
  if (sco_index >= kScoIndexes) {
    if (!BTM_IsMsDevice())
      TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_SetScoSetVolCback: wrong sco_inx=%d", static_cast<int>(sco_index));
    return 0;
  }
  g_scoVolume[sco_index] = cb;
  if (cb) btm_if_set_mask_bits(1u << ev::kScoVolume, true);
  BTM_SetReadMask();
  return 0;
}

void BTM_SetMsScoVolumeCallback(tBTM_SCO_VOLUME_CB cb) { g_msScoVolume = cb; }
tBTM_SCO_VOLUME_CB btm_if_ms_sco_volume_callback() { return g_msScoVolume; }

bool btm_if_dispatch_link_event(UINT32 code, const UINT8* d) {
  switch (code) {
    case ev::kScoUp:
    case ev::kScoDown: {
      const UINT16 index = LoadU16Le(d);
      if (index >= kScoIndexes) return true;
      if (auto cb = (code == ev::kScoUp ? g_scoUp : g_scoDown)[index].load()) cb(index);
      return true;
    }
    case ev::kScoIndication:  // nothing registers for it
      return true;
    case ev::kLanUp:
    case ev::kLanDown:
      if (auto cb = g_gnwServer.load()) cb(d, kLanAccessServiceClass, LoadU16Le(d + 6), code == ev::kLanUp, 0);
      return true;
    case ev::kSerialConnected:
    case ev::kSerialDisconnected:
      if (auto cb = g_autoConnect.load()) {
        char name[kEventDataSize - kSerialServiceName + 1] = {};
        std::memcpy(name, d + kSerialServiceName, sizeof name - 1);
        cb(d, LoadU16Le(d + 6), d[8], d + 10, name, code == ev::kSerialConnected);
      }
      return true;
    case ev::kHid:
      if (auto cb = g_hid.load()) cb(d, LoadU16Le(d + 6), LoadU16Le(d + 8), d[10]);
      return true;
    case ev::kAv: {
      const UINT16 a = LoadU16Le(d + 6);
      const UINT16 b = LoadU16Le(d + 8);
      if (auto cb = g_avA.load(); cb && a) cb(d, a, b, d[10]);
      if (auto cb = g_avB.load(); cb && b) cb(d, a, b, d[10]);
      return true;
    }
    case ev::kGroupNetworkStatus: {
      const UINT16 serviceClass = LoadU16Le(d + 6);
      const UINT16 handle = LoadU16Le(d + 8);
      const UINT32 status = LoadU32Le(d + 10);
      const UINT16 server = LoadU16Le(d + 14);
      if (BTM_GetIfTraceLevel() >= BT_TRACE_LEVEL_EVENT)
        TracePrintf(TRACE_TYPE_GENERIC, "BTMDRV_TO_BTMAPP_GNW_CONNECT_STATUS: %d Server: %d  UUID: 0x%04x",
                    static_cast<int>(status), static_cast<int>(server), static_cast<unsigned>(serviceClass));
      if (server) {
        if (auto cb = g_gnwServer.load()) cb(d, serviceClass, handle, status == 0, server);
      } else if (auto cb = g_gnwClient.load()) {
        cb(d, handle, status);
      }
      return true;
    }
    case ev::kWizard:
      if (auto cb = g_wizard.load()) cb(d[0]);
      return true;
    case ev::kNoConsumer:  // nothing can register for it
      return true;
    case ev::kVoiceDemand:
      if (auto cb = g_voiceDemand.load()) cb(d, d[6], d[7], d[8]);
      return true;
    case ev::kScoVolume: {
      const UINT16 index = LoadU16Le(d);
      if (index < kScoIndexes)
        if (auto cb = g_scoVolume[index].load()) cb(index, d[2], d[3]);
      return true;
    }
    default:
      return false;
  }
}

namespace btm::testing {
void ResetLinkEvents() {
  for (int i = 0; i < kScoIndexes; ++i) {
    g_scoUp[i] = nullptr;
    g_scoDown[i] = nullptr;
    g_scoVolume[i] = nullptr;
  }
  g_gnwServer = nullptr;
  g_gnwClient = nullptr;
  g_autoConnect = nullptr;
  g_hid = nullptr;
  g_avA = nullptr;
  g_avB = nullptr;
  g_wizard = nullptr;
  g_voiceDemand = nullptr;
  g_msScoVolume = nullptr;
  std::lock_guard<std::mutex> guard(g_avTableLock);
  std::fill(std::begin(g_avTable), std::end(g_avTable), tBTM_AV_MGMT_ENTRY{});
}
}  // namespace btm::testing

}  // namespace tarnwell
