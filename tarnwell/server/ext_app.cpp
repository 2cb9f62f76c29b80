/*
 * Tracks Bluetooth connections that other processes hold and announce to the server by a copy-data
 * message. HandleCopyData checks the record and then, under the stack lock, creates, updates or
 * deletes the matching CBtExtApp. The objects live in the hub's fixed table, which owns them and
 * is the state shared by the methods here. Entries also go when their announcer has ended, when
 * the peer's link is down or when Disconnect is called. The table helpers take no lock themselves,
 * so their callers must hold it. Statistics and closing go through a replaceable table of
 * functions.
 */
#include "tarnwell/server/ext_app.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/base/bytes.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/processes.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/user/messages.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/rem_dev_standby.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

// Atomic because it can be replaced while in use. Users load it once into a local, so the null
// check and the call see the same table. Null is allowed: statistics then stay zero and Disconnect
// just drops the object.
std::atomic<const ExtConnectionOps*> g_ops{ExtConnectionOpsOfRadioService()};

// The traces print the address as one 48-bit number: its last two bytes, then its first four,
// each read little-endian.
unsigned AddressHigh(const BD_ADDR a) { return platform::bytes::LoadU16Le(a + 4); }
unsigned AddressLow(const BD_ADDR a) { return platform::bytes::LoadU32Le(a); }

// A process of the machine, or one that never took part in its kernel objects (ids are the
// host's).
bool ProcessAlive(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // Signal 0 delivers nothing and merely tests for existence, and EPERM means the process exists
  // but belongs to someone else. Id 0 is ruled out first, since kill would take it as the caller's
  // own process group and succeed.
  if (!process) return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  // A process handle becomes signalled when the process ends, so a timeout on a zero wait means it
  // is still running.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

CBtHubObject** Table() { return CBtComIf::Hub().m_pExtApps; }

}  // namespace

// Reads the packed little-endian record: two 16-byte GUIDs, the connected word at 32, the RFCOMM
// handle at 36, the channel ids at 38 and 40 and the address at 42 to 47. A longer record is
// accepted, and a refused one leaves the output untouched.
bool ParseExtAppRecord(const BYTE* data, DWORD size, ExtAppRecord* record) {
  if (!data || size < kExtAppRecordSize) return false;
  record->recordId = BtGuidFromBytes(data);
  record->service = BtGuidFromBytes(data + 16);
  record->connected = platform::bytes::LoadU32Le(data + 32);
  record->rfcommHandle = platform::bytes::LoadU16Le(data + 36);
  record->cid1 = platform::bytes::LoadU16Le(data + 38);
  record->cid2 = platform::bytes::LoadU16Le(data + 40);
  std::memcpy(record->peer, data + 42, sizeof(BD_ADDR));
  return true;
}

CBtExtApp::CBtExtApp(const BD_ADDR peer, const GUID& uuid, DWORD owner)
    : CBtApp("CBtExtApp", nullptr, peer, uuid, nullptr), m_owner(owner) {}

// Emptying the slot here lets a plain delete keep the table free of dangling pointers.
CBtExtApp::~CBtExtApp() {
  for (int i = 0; i < CBtComIf::kSevenApps; ++i)
    if (Table()[i] == this) Table()[i] = nullptr;
}

void CBtExtApp::SetConnectionOps(const ExtConnectionOps* ops) { g_ops = ops; }

// Takes the first empty slot and returns null when there is none or memory runs out. It does not
// look for duplicates, so a caller must try Find first.
CBtExtApp* CBtExtApp::Create(const BD_ADDR peer, const GUID& uuid, DWORD owner) {
  for (int i = 0; i < CBtComIf::kSevenApps; ++i) {
    if (Table()[i]) continue;
    auto* app = new (std::nothrow) CBtExtApp(peer, uuid, owner);
    if (!app) {
      TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::Create: new CBtExtApp failed");
      return nullptr;
    }
    // An object exists because its connection was announced as up. Without this flag
    // GetConnectionStats would report zeros.
    app->m_connected = TRUE;
    Table()[i] = app;
    return app;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::Create: no available applications");
  return nullptr;
}

LONG CBtExtApp::CreateRfcom(const BD_ADDR peer, const GUID& uuid, DWORD owner, UINT16 handle) {
  CBtExtApp* app = Create(peer, uuid, owner);
  if (!app) return E_FAIL;
  // A nonzero handle is what later marks the connection as RFCOMM for statistics and closing.
  // CreateL2cap leaves it unset.
  app->m_hRfcom = handle;
  TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::CreateRfcom: UUID=%x BD_ADDR=%04x%08x hRfcom=%d", BtUuidToShort(uuid),
              AddressHigh(peer), AddressLow(peer), handle);
  return 0;
}

LONG CBtExtApp::CreateL2cap(const BD_ADDR peer, const GUID& uuid, DWORD owner, UINT16 cid1, UINT16 cid2) {
  CBtExtApp* app = Create(peer, uuid, owner);
  if (!app) return E_FAIL;
  app->m_cid1 = cid1;
  app->m_cid2 = cid2;
  return 0;
}

CBtExtApp* CBtExtApp::Find(const GUID& uuid, const BD_ADDR peer) {
  // Clearing out ended announcers first keeps a stale entry from being matched, where its old
  // owner would block a new announcer, and frees its slot. As a result Find can delete objects, so
  // pointers obtained earlier may no longer be valid.
  DeleteEndedAnnouncers();
  for (int i = 0; i < CBtComIf::kSevenApps; ++i) {
    auto* app = static_cast<CBtExtApp*>(Table()[i]);
    if (app && app->m_uuid == uuid && std::memcmp(app->m_peer, peer, sizeof(BD_ADDR)) == 0) return app;
  }
  return nullptr;
}

// Returns 1 when the announcement was dealt with and 0 when it was refused or no object could be
// made.
LRESULT CBtExtApp::HandleCopyData(WPARAM, const COPYDATASTRUCT* data) {
  if (!data) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::HandleCopyData: lParam == NULL");
    return 0;
  }
  ExtAppRecord record{};
  if (!ParseExtAppRecord(static_cast<const BYTE*>(data->lpData), data->lpData ? data->cbData : 0, &record)) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::HandleCopyData: wrong COPYDATASTRUCT. lpData=0x%x cbData=%d",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data->lpData)), static_cast<int>(data->cbData));
    return 0;
  }
  if (!(record.recordId == kExtAppRecordGuid)) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::HandleCopyData: wrong data guid");
    return 0;
  }
  // Outside a window procedure (a direct call) the sender is this process.
  DWORD sender = platform::user::MessageSenderProcessId();
  if (!sender) sender = GetCurrentProcessId();
  const unsigned cls = BtUuidToShort(record.service);
  // Taken once the record has been checked, and held to the end so that the lookup and the change
  // to the table are one step.
  CStackLock lock("CBtExtApp::HandleCopyData");
  CBtExtApp* app = Find(record.service, record.peer);
  if (!app) {
    if (record.connected) {
      const LONG made = record.rfcommHandle
                            ? CreateRfcom(record.peer, record.service, sender, record.rfcommHandle)
                            : CreateL2cap(record.peer, record.service, sender, record.cid1, record.cid2);
      if (made != 0) return 0;
      // The standby check looks again, as after a link's change: a connection announced after its
      // link's first look would otherwise not count until the link changed.
      BtRdiCheckStandby();
      return 1;
    }
    TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::HandleCopyData: disconnected non-existing object UUID=%x BD_ADDR=%04x%08x",
                cls, AddressHigh(record.peer), AddressLow(record.peer));
    // The connection is already absent, which is what the sender wanted, so this counts as dealt
    // with.
    return 1;
  }
  // Only the announcer speaks for its connection.
  if (app->m_owner != sender) return 0;
  if (record.connected) {
    // All three identifiers are replaced together, so a connection announced anew with handle 0
    // and channel ids changes from RFCOMM to L2CAP.
    app->m_hRfcom = record.rfcommHandle;
    app->m_cid1 = record.cid1;
    app->m_cid2 = record.cid2;
    TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::HandleCopyData: update existing object UUID=%x BD_ADDR=%04x%08x", cls,
                AddressHigh(record.peer), AddressLow(record.peer));
    return 1;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "CBtExtApp::HandleCopyData: delete object UUID=%x BD_ADDR=%04x%08x", cls,
              AddressHigh(record.peer), AddressLow(record.peer));
  delete app;
  return 1;
}

// The result is cleared first, so it reads as zeros when the object is not connected, has no
// identifiers or the needed function is missing.
void CBtExtApp::GetConnectionStats(PORT_CONNECTION_STATS* stats) {
  *stats = PORT_CONNECTION_STATS{};
  const ExtConnectionOps* ops = g_ops;
  if (!m_connected || !ops) return;
  if (m_hRfcom) {
    if (ops->portStats) ops->portStats(m_owner, m_hRfcom, m_peer, stats);
  } else if (m_cid1 || m_cid2) {
    if (ops->l2capStats) ops->l2capStats(m_owner, m_cid1, m_cid2, m_peer, stats);
  }
}

void CBtExtApp::Disconnect() {
  // The slot is emptied before the close function runs, so a lookup made during the close cannot
  // find this object. The object deletes itself at the end, and the caller must not use it
  // afterwards.
  for (int i = 0; i < CBtComIf::kSevenApps; ++i)
    if (Table()[i] == this) Table()[i] = nullptr;
  if (const ExtConnectionOps* ops = g_ops) {
    if (m_hRfcom) {
      if (ops->portClose) ops->portClose(m_owner, m_hRfcom, m_peer);
    } else if (ops->l2capClose) {
      ops->l2capClose(m_owner, m_cid1, m_cid2, m_peer);
    }
  }
  delete this;
}

void CBtExtApp::DeleteEndedAnnouncers() {
  for (int i = 0; i < CBtComIf::kSevenApps; ++i) {
    auto* app = static_cast<CBtExtApp*>(Table()[i]);
    if (app && !ProcessAlive(app->m_owner)) delete app;
  }
}

void CBtExtApp::DeleteAllDisconnectedObjects() {
  for (int i = 0; i < CBtComIf::kSevenApps; ++i) {
    auto* app = static_cast<CBtExtApp*>(Table()[i]);
    if (!app) continue;
    const CBtRemDevInfo* rec = CBtRemDevInfo::Find(app->m_peer);
    // An entry survives only if its peer has a record, that record shows a link and the announcer
    // still runs.
    if (rec && rec->m_connected && ProcessAlive(app->m_owner)) continue;
    TracePrintf(TRACE_TYPE_GENERIC,
                "CBtExtApp::DeleteAllDisconnectedObjects: delete disconnected object UUID=%x BD_ADDR=%04x%08x",
                BtUuidToShort(app->m_uuid), AddressHigh(app->m_peer), AddressLow(app->m_peer));
    delete app;
  }
}

void CBtExtApp::DeleteAll() {
  // Deleting an empty slot's null does nothing, and the destructor clears the others. The
  // connections themselves are not closed.
  for (int i = 0; i < CBtComIf::kSevenApps; ++i) delete static_cast<CBtExtApp*>(Table()[i]);
}

// Forgets the objects without deleting them, unlike DeleteAll.
void CBtExtApp::ClearTable() {
  for (int i = 0; i < CBtComIf::kSevenApps; ++i) Table()[i] = nullptr;
}

LONG CBtComIf::GAPRemoveExtAppConnection(const BD_ADDR peer, const GUID& uuid) {
  CStackLock lock("GAPRemoveExtAppConnection");
  // There is no owner check here, so the connection is closed whichever process announced it. One
  // that is not found still gives 0.
  if (CBtExtApp* app = CBtExtApp::Find(uuid, peer)) app->Disconnect();
  return 0;
}

}  // namespace tarnwell
