#include "tarnwell/server/pairing_follow_up.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/installed_headsets.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT16 kWaitHandsFree = 0x111E, kWaitHeadset = 0x1108, kWaitAudioSink = 0x110B, kWaitFileTransfer = 0x1106,
                 kWaitObjectPush = 0x1105, kWaitImaging = 0x111B;
constexpr DWORD kFollowUpMaxInstalled = 32;

// ---- The real Windows-stack calls -----------------------------------------------------------------

bool FollowUpInstalledServices(const BD_ADDR address, std::vector<DWORD>* services) {
  GUID guids[kFollowUpMaxInstalled];
  DWORD count = kFollowUpMaxInstalled;
  if (!MsEnumInstalledServices(address, guids, &count)) return false;
  for (DWORD i = 0; i < count && i < kFollowUpMaxInstalled; ++i) services->push_back(guids[i].Data1);
  return true;
}

void FollowUpSearchDone(UINT16) {}

void FollowUpRecordClasses(const BD_ADDR address, BOOL fromCache, std::vector<UINT16>* classes) {
  std::vector<std::uint8_t> block(CBtRemDevInfo::kDatabaseSize);
  auto* db = reinterpret_cast<SDP_DISC_DB*>(block.data());
  if (!SDP_InitDiscoveryDb(db, static_cast<UINT32>(block.size()), 0, nullptr, 0, nullptr)) return;
  if (!MsServiceDiscovery(address, db, FollowUpSearchDone, fromCache)) return;
  for (UINT16 cls : {kWaitHandsFree, kWaitHeadset, kWaitAudioSink, kWaitFileTransfer, kWaitObjectPush, kWaitImaging})
    if (SDP_DbFindServiceUuid16(db, cls, nullptr)) classes->push_back(cls);
}

const PairingFollowUpHooks kRealPairingHooks = {MsCheckDevicePaired, FollowUpInstalledServices, FollowUpRecordClasses};
std::atomic<const PairingFollowUpHooks*> g_pairingHooks{&kRealPairingHooks};

// ---- Helpers --------------------------------------------------------------------------------------

std::uint64_t PairingAddressValue(const BD_ADDR address) { return BdAddrToMsValue(address); }

bool WaitListHas(const std::vector<UINT16>& classes, UINT16 cls) {
  return std::find(classes.begin(), classes.end(), cls) != classes.end();
}

void StoreServicesToWait(std::vector<UINT16> list) {
  JustPairedState& state = JustPaired();
  std::lock_guard<std::mutex> guard(state.servicesLock);
  state.servicesToWait = std::move(list);
}

std::vector<UINT16> CopyServicesToWait() {
  JustPairedState& state = JustPaired();
  std::lock_guard<std::mutex> guard(state.servicesLock);
  return state.servicesToWait;
}

// Installed services of the followed device; 0 when they cannot be read.
std::size_t FollowedInstalledCount(const BD_ADDR address) {
  std::vector<DWORD> services;
  return PairingHooks().installedServices(address, &services) ? services.size() : 0;
}

void StopFollowingPairing(HWND window) {
  JustPaired().pairedTime = 0;
  KillTimer(window, JustPaired_TIMER_ID);
}

// Every service the device offered is installed, the waiting ran out, or the time is up.
void FinishJustPaired(HWND window) {
  StopFollowingPairing(window);
  BD_ADDR address;
  std::memcpy(address, JustPaired().address, sizeof address);
  CInsHeadsets& headsets = CInsHeadsets::Instance();
  if (headsets.Update(address)) {
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: New headset");
    headsets.ConnectAfterPair(address);
  }
  AddDeviceShellLink(address, TRUE);
}

// Reads the device's record, lets change it, saves it; nothing when the device has none.
template <class Change>
void ChangePairedDeviceRecord(const BD_ADDR address, Change change) {
  CBTDevCfg device(BtDeviceKeyName(address).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  if (device.Read() != ERROR_SUCCESS) return;
  change(device);
  device.Save();
}

}  // namespace

PairingFollowUpHooks PairingFollowUpRealHooks() { return kRealPairingHooks; }
void SetPairingFollowUpHooks(const PairingFollowUpHooks* hooks) { g_pairingHooks = hooks ? hooks : &kRealPairingHooks; }
const PairingFollowUpHooks& PairingHooks() { return *g_pairingHooks.load(); }

JustPairedState& JustPaired() {
  static JustPairedState state;
  return state;
}

bool IsHidProxyCandidate(const DEV_CLASS devClass) {
  return (devClass[1] & 0x1F) == 5 && devClass[2] >= 0x40 && devClass[2] <= 0xBF;
}

void JustPairedGetSvcToWait(const BD_ADDR address, BOOL fromCache) {
  std::vector<UINT16> found;
  PairingHooks().recordClasses(address, fromCache, &found);
  std::vector<UINT16> list;
  if (WaitListHas(found, kWaitHandsFree))
    list.push_back(kWaitHandsFree);
  else if (WaitListHas(found, kWaitHeadset))
    list.push_back(kWaitHeadset);
  for (UINT16 cls : {kWaitAudioSink, kWaitFileTransfer, kWaitObjectPush, kWaitImaging})
    if (WaitListHas(found, cls)) list.push_back(cls);
  TracePrintf(TRACE_TYPE_GENERIC,
              "Tarnwell:JustPairedGetSvcToWait: bFromCache=%d number of services to wait installation=%d",
              static_cast<int>(fromCache), static_cast<int>(list.size()));
  StoreServicesToWait(std::move(list));
}

int JustPairedWaitInstallation() {
  const std::vector<UINT16> list = CopyServicesToWait();
  if (list.empty()) {
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:JustPairedWaitInstallation: no services to wait");
    return 1;
  }
  std::vector<DWORD> installed;
  if (!PairingHooks().installedServices(JustPaired().address, &installed)) {
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:JustPairedWaitInstallation: MSGetInstalledServices failed. err=%d",
                static_cast<int>(GetLastError()));
    return 1;
  }
  if (installed.empty()) {
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:JustPairedWaitInstallation: no installed services");
    return 1;
  }
  for (UINT16 cls : list) {
    if (std::find(installed.begin(), installed.end(), DWORD{cls}) == installed.end()) {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:JustPairedWaitInstallation: service 0x%x is not installed yet",
                  static_cast<unsigned>(cls));
      return 1;
    }
  }
  TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:JustPairedWaitInstallation: all service are installed");
  return 0;
}

BOOL CheckServices(const BD_ADDR address, const UINT16* classes, int count) {
  std::vector<UINT16> found;
  PairingHooks().recordClasses(address, TRUE, &found);
  TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:CheckServices: number of services to wait installation=%d",
              static_cast<int>(CopyServicesToWait().size()));
  for (int i = 0; i < count; ++i)
    if (!WaitListHas(found, classes[i])) return FALSE;
  return TRUE;
}

LRESULT JustPairedTimer(HWND window) {
  JustPairedState& state = JustPaired();
  const DWORD pairedTime = state.pairedTime;
  if (pairedTime == 0) {  // nothing followed (abandoned meanwhile)
    KillTimer(window, JustPaired_TIMER_ID);
    return 0;
  }
  if (PairingHooks().checkPaired(state.address) != 0) {
    StopFollowingPairing(window);
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: device is not paired");
    return 0;
  }
  if (GetTickCount() - pairedTime > kJustPairedLimitMs) {
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: timeout is expired");
    FinishJustPaired(window);
    return 0;
  }
  if (JustPairedWaitInstallation() == 0) {
    FinishJustPaired(window);
    return 0;
  }
  if (s_iDevChangeCount != 0) {
    s_iDevChangeCount = 0;
    state.waitCounter = kJustPairedWaitSteps;
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: wait no WM_DEVICECHANGE messages");
    return 1;
  }
  if (IsDeviceInstallationPending()) {
    state.waitCounter = kJustPairedWaitSteps;
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: pending events, will try later");
    return 0;
  }
  const int before = state.waitCounter--;
  if (before >= 1) {
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: wait more %d seconds", before * 2);
    return 0;
  }
  if (FollowedInstalledCount(state.address) == 0) {
    if (state.secondAttempt) {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: Do not run second thread");
    } else {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: ***** Timer after just paired: will try to install services");
      state.secondAttempt = TRUE;
      StartSdpInstallation(state.address);
    }
    state.waitCounter = kJustPairedWaitSteps;
    return 0;
  }
  FinishJustPaired(window);
  return 0;
}

void MsHciCallback(UINT8 connected, const BD_ADDR address, const DEV_CLASS devClass, const char* name) {
  if (connected) {
    char value[13];
    std::snprintf(value, sizeof value, "%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    DWORD data = 0, size = sizeof data, type = 0;
    const LSTATUS read = SHGetValueA(HKEY_LOCAL_MACHINE, kTurnedOffDevsKey, value, &type, &data, &size);
    if (read == ERROR_FILE_NOT_FOUND) {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:MsHciCallback: no record in TurnedOffDevs");
    } else if (read != ERROR_SUCCESS) {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:MsHciCallback: SHGetValueA failed. err=%d", static_cast<int>(read));
    } else if (const LSTATUS removed = SHDeleteValueA(HKEY_LOCAL_MACHINE, kTurnedOffDevsKey, value);
               removed != ERROR_SUCCESS) {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:MsHciCallback: SHDeleteValue failed. err=%d",
                  static_cast<int>(removed));
    } else {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:MsHciCallback: starting services installation ...");
      StartEnableAllServices(address);
    }
  }
  BTM_NotifyAclDb(connected, address, devClass, reinterpret_cast<const UINT8*>(name));
}

void AuthenticationChanged(const BD_ADDR address, const DEV_CLASS devClass, int authenticated, int incomingL2cap) {
  TracePrintf(TRACE_TYPE_GENERIC,
              "AuthenticationChanged: bAuthinticated=%d bIncommingL2Cap=%d "
              "bda=%02x:%02x:%02x:%02x:%02x:%02x  dc=%02x%02x%02x",
              authenticated, incomingL2cap, address[0], address[1], address[2], address[3], address[4], address[5],
              devClass[0], devClass[1], devClass[2]);
  if (authenticated) {
    {
      CStackLock lock("AuthenticationChanged");
      const CBtRemDevInfo* record = CBtRemDevInfo::Find(address);
      if (record && record->m_isPaired) {
        TracePrintf(TRACE_TYPE_GENERIC, "AuthenticationChanged: ignore already paired device. bda=%012I64x",
                    PairingAddressValue(address));
        return;
      }
      if (!record) TracePrintf(TRACE_TYPE_GENERIC, "AuthenticationChanged: device ia not found in the stack server cache.");
    }
    JustPairedState& state = JustPaired();
    if (state.pairedTime != 0) return;  // one pairing is followed at a time
    std::memcpy(state.address, address, sizeof state.address);
    const DWORD now = GetTickCount();
    state.pairedTime = now != 0 ? now : 1;
    state.waitCounter = kJustPairedWaitSteps;
    JustPairedGetSvcToWait(address, TRUE);
    state.secondAttempt = FALSE;
    if (incomingL2cap) {
      state.secondAttempt = TRUE;
      StartSdpInstallation(address);
    }
    SetTimer(g_hWnd, JustPaired_TIMER_ID, kJustPairedTimerMs, nullptr);
    return;
  }
  if (IsHidProxyCandidate(devClass)) StartDeleteRemovedHid(address);
  CBtSecurity::SaveTrustedMask(address, 0, 0);
  CInsHeadsets::Instance().Init();
  ChangePairedDeviceRecord(address, [](CBTDevCfg& device) {
    if (device.m_handsfreeCfg != 2) device.m_handsfreeCfg = 0;
    device.m_manualDun = 0;
  });
  RemoveDeviceShellLink(address, nullptr);
  ChangePairedDeviceRecord(address, [](CBTDevCfg& device) {
    device.m_desktopShortcutRemovedByZyn = 1;
    device.m_programFilesShortcutRemovedByZyn = 1;
  });
  CBtComIf::DisconnectRemoteDevice(address);
}

void RememberedChanged(const BD_ADDR address, const DEV_CLASS devClass, int remembered) {
  TracePrintf(TRACE_TYPE_GENERIC,
              "RememberedChanged: bRemembered=%d bda=%02x:%02x:%02x:%02x:%02x:%02x dc=%02x%02x%02x", remembered,
              address[0], address[1], address[2], address[3], address[4], address[5], devClass[0], devClass[1],
              devClass[2]);
  if (remembered) {
    bool add = false;
    {
      CStackLock lock("RememberedChanged");
      const CBtRemDevInfo* record = CBtRemDevInfo::Find(address);
      if (!record) {
        TracePrintf(TRACE_TYPE_GENERIC, "RememberedChanged: device ia not found in the stack server cache.");
        add = true;
      } else if (!record->m_isPaired && !record->m_isRemembered) {
        add = true;
      } else {
        TracePrintf(TRACE_TYPE_GENERIC,
                    "RememberedChanged: ignore already remembered device. bda=%012I64x paired=%d remembered=%d",
                    PairingAddressValue(address), static_cast<int>(record->m_isPaired),
                    static_cast<int>(record->m_isRemembered));
      }
    }
    if (add) AddDeviceShellLink(address, TRUE);
    return;
  }
  if (IsHidProxyCandidate(devClass)) StartDeleteRemovedHid(address);
  RemoveDeviceShellLink(address, nullptr);
  CBtComIf::DisconnectRemoteDevice(address);
}

void CheckBdName(const BD_ADDR address, const char* name) {
  if (!name || !*name) return;
  bool changed = false;
  {
    CStackLock lock("CheckBdName");
    CBtRemDevInfo* record = CBtRemDevInfo::Find(address);
    if (record && strncasecmp(record->m_name.c_str(), name, std::strlen(name)) != 0) {
      TracePrintf(TRACE_TYPE_GENERIC, "CheckBdName: update name %s", name);
      record->SetName(name);
      changed = true;
    }
  }
  if (changed) UpdateMyCompShortcuts();
}

}  // namespace tarnwell
