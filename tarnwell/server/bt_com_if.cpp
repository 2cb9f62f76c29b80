/*
 * Builds and tears down the hub object and brings it to its starting state each time the stack
 * starts. The stack reaches it through a table of plain functions that forward to the static
 * operations. Init first marks the device down, then reads the local address, hands the stored
 * device records to the driver, registers callbacks and finally frees the pending request. It
 * takes the stack lock only for short stretches, so the driver and configuration calls between
 * them run without it.
 */
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/ext_app.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

BtConnRequest g_BtConnRequest;

namespace {

BD_ADDR g_localAddress = {};

constexpr int kMaxDeviceRecords = 500;
// The second and fourth groups share the bits 0x000C0000, so the order of this table affects the
// result of BtWidenTrustMask.
constexpr UINT32 kTrustGroups[] = {0x0001C004, 0x000C0100, 0x1C020000, 0x002C1000};

void HubInit() { CBtComIf::Init(); }
void HubSuspend(int real) { CBtComIf::Suspend(real); }
void HubResume() { CBtComIf::Resume(); }
BOOL HubQuerySuspend() { return CBtComIf::QuerySuspend(); }

// Filled by position. HubInit and HubResume have the same signature, so swapping them would still
// compile.
const tBT_HUB_ENTRIES kEntries{HubInit, HubSuspend, HubResume, HubQuerySuspend};

// Takes the pointer by reference to clear it after the delete; a null member is fine. While the
// object's destructor runs, the member still points to it.
template <class T>
void DestroyMember(T*& member) {
  delete member;
  member = nullptr;
}

// One device record added to the driver's security database; false when it cannot be read.
bool AddDeviceToDriver(const std::string& name) {
  CBTDevCfg device(name.c_str());
  // Has to come before Read, which is to look under the machine's root.
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  if (device.Read() != ERROR_SUCCESS) return false;
  CBTDevPerUserCfg perUser(name.c_str());
  perUser.GetTrustedMask();
  LINK_KEY key{};
  // Needs g_localAddress, so Init must have read it by now. Without a stored key the driver gets
  // null, not the zeroed buffer.
  const BOOL hasKey = BtGetLinkKey(device.m_address, g_localAddress, key);
  const UINT32 mask[2] = {BtWidenTrustMask(perUser.m_trustedMaskLow), perUser.m_trustedMaskHigh};
  // Zero-filled and copied one byte short of its size, so a name that is too long is cut and still
  // ends in a zero.
  BYTE deviceName[sizeof(BD_NAME)] = {};
  std::memcpy(deviceName, device.m_name.data(), std::min(device.m_name.size(), sizeof deviceName - 1));
  BTM_AddDevice(device.m_address, device.m_class, deviceName, device.m_features, mask, hasKey ? key : nullptr);
  return true;
}

}  // namespace

// One pass in table order, where a widened mask can match a later group: 0x00000100 becomes
// 0x000C0100 and then, through the shared bits, 0x002C1100. The reverse does not happen:
// 0x00001000 meets only the last group and gives 0x002C1000.
UINT32 BtWidenTrustMask(UINT32 low) {
  for (UINT32 group : kTrustGroups)
    if (low & group) low |= group;
  return low;
}

CBtComIf::CBtComIf() {
  for (int i = 0; i < kSlots; ++i) {
    m_ConnSlots[i] = BtConnSlot{};
    m_bSppAutoStarted[i] = 0;
  }
  m_pDunService = nullptr;
  m_bDunAuto = 0;
  m_pHcrpService = nullptr;
  m_bHcrpAuto = 0;
  m_pFaxService = nullptr;
  m_bFaxAuto = 0;
  m_pLapService = nullptr;
  m_bLapAuto = 0;
  m_pHspService = nullptr;
  m_bHspAuto = 0;
  m_pHagService = nullptr;
  m_bHagAuto = 0;
  m_pOppService = nullptr;
  m_bOppAuto = 0;
  m_pOppApp = nullptr;
  m_pPbapService = nullptr;
  m_bPbapAuto = 0;
  m_pSyncService = nullptr;
  m_bSyncAuto = 0;
  m_pSyncApp = nullptr;
  m_pFtpService = nullptr;
  m_bFtpAuto = 0;
  for (auto& app : m_pFtpApps) app = nullptr;
  m_wFtpSequence = 0;
  m_pVdpService = nullptr;
  m_bVdpAuto = 0;
  for (int i = 0; i < kSevenApps; ++i) m_pHidApps[i] = m_pAvApps[i] = m_pExtApps[i] = nullptr;
  m_pAvSink = nullptr;
  m_pBipStoreService = nullptr;
  m_bBipAuto = 0;
  m_pBipPrintService = nullptr;
  m_pBppService = nullptr;
  m_pBppApp = nullptr;
  m_pfnGapDeviceFound = nullptr;
  m_pfnGapDeviceLost = nullptr;
  m_pGapObject = nullptr;
  for (auto& entry : m_DelayedDevices) entry = DelayedDevice{};
  m_nDelayedDevices = 0;
  std::memset(m_AuthWindowAddress, 0, sizeof m_AuthWindowAddress);
  m_AuthWindowEnd = 0;
  m_nServiceStates = 0;
  m_bDeviceUp = 0;
  m_bSuspended = 0;
  // Kept as the version less 5, so a BtGetOsVersion of 6 is stored as 1.
  m_nOsVersion = BtGetOsVersion() - 5;
  // Manual reset and not signalled at first: once set, it stays set until someone resets it.
  m_hDisconnectEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Null when memory runs out, as the constructor does not throw for it.
  m_pDefaultPrinter = new (std::nothrow) CDefaultPrinter;
}

// Hub() never deletes its instance, so this runs only for hubs made elsewhere. The audio read
// thread is stopped before any member goes.
CBtComIf::~CBtComIf() {
  StopAvReadThread();
  for (BtConnSlot& slot : m_ConnSlots) {
    // Only these kinds have their object deleted through the slot; a slot of another kind is just
    // cleared.
    if (slot.kind == kSlotSerialService || slot.kind == kSlotSerialApp || slot.kind == kSlotDialupApp ||
        slot.kind == kSlotFaxApp || slot.kind == kSlotLanAccessApp)
      delete slot.object;
    slot = BtConnSlot{};
  }
  for (auto& app : m_pFtpApps) DestroyMember(app);
  DestroyMember(m_pFtpService);
  DestroyMember(m_pVdpService);
  DestroyMember(m_pOppApp);
  DestroyMember(m_pOppService);
  DestroyMember(m_pPbapService);
  DestroyMember(m_pBipStoreService);
  DestroyMember(m_pBipPrintService);
  DestroyMember(m_pBppService);
  DestroyMember(m_pBppApp);
  DestroyMember(m_pSyncApp);
  DestroyMember(m_pSyncService);
  DestroyMember(m_pDunService);
  DestroyMember(m_pHcrpService);
  DestroyMember(m_pFaxService);
  DestroyMember(m_pLapService);
  DestroyMember(m_pHspService);
  DestroyMember(m_pHagService);
  if (m_hDisconnectEvent) CloseHandle(m_hDisconnectEvent);
  DestroyMember(m_pDefaultPrinter);
}

CBtComIf& CBtComIf::Hub() {
  // Made on first use and kept for the process: objects it owns may still be called back by
  // reader threads while the process ends.
  static CBtComIf* hub = new CBtComIf;
  return *hub;
}

void CBtComIf::Init() {
  CBtComIf& hub = Hub();
  {
    CStackLock lock("CBtComIf::Init");
    hub.m_bDeviceUp = 0;
    hub.m_bSuspended = 0;
  }
  RFCOMM_ClearSuspending();
  // Must come before the device records, whose link keys are looked up by this address.
  BTM_ReadLocalBdAddr(g_localAddress);
  // Mode 2 skips the stored records; its cached devices are reported at the end of Init instead.
  if (BTM_GetDeviceMode() != 2) {
    // The device records, at most 500; one that cannot be read is passed over.
    CBTDevCfgIterator devices;
    std::string name;
    // Unreadable records count towards the limit too, and the limit is tested first, so no 501st
    // name is fetched.
    for (int seen = 0; seen < kMaxDeviceRecords && devices.GetNext(name); ++seen)
      if (!AddDeviceToDriver(name))
        TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Init - skipped device record %s", name.c_str());
  }
  {
    CStackLock lock("CBtComIf::Init");
    CBtRemDevInfo::RegisterCallbacks();
  }
  CBtConfig::Refresh();
  CBtSecurity::RegisterCallbacks();
  CBtExtApp::ClearTable();
  BTM_RegisterDevStatusCallback(DeviceStatusChanged);
  BTM_RefreshDeviceMode();
  // A radio that is already up is handled here directly, without waiting for a status callback.
  if (BTM_IsDeviceUp()) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Init - with device up");
    DeviceStatusChanged();
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Init - with device down");
  }
  {
    CStackLock lock("CBtComIf::Init");
    // Clears only the busy mark; the other fields keep their old values.
    g_BtConnRequest.busy = 0;
  }
  if (BTM_GetDeviceMode() == 2) MsReportCachedDevices();
}

BOOL CBtComIf::IsDeviceUp() { return Hub().m_bDeviceUp ? TRUE : FALSE; }

BOOL CBtComIf::IsSuspended() { return Hub().m_bSuspended ? TRUE : FALSE; }

const tBT_HUB_ENTRIES& CBtComIf::Entries() { return kEntries; }

// Points to the hub's own buffer, not a copy: all zeros before Init, and rewritten when Init runs
// again.
const BYTE* LocalRadioAddress() { return g_localAddress; }

}  // namespace tarnwell
