/*
 * Turns a client's synchronisation calls into requests to the hub behind CBtComIf, and the hub's
 * callbacks into events. Each method converts its VARIANT and BSTR arguments first and answers
 * E_INVALIDARG for a bad address or GUID before the hub is reached. An accepted synchronisation or
 * backup puts its object, with a reference, into one process-wide slot, which keeps it alive until
 * the result arrives, the run is aborted or the owner is reported gone. The callbacks get the
 * owner as a bare pointer and look it up among the live objects before they read its address.
 */
#include "tarnwell/automation/sync_api.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::automation {

namespace {

using platform::com::BstrView;
using platform::com::Variant;

// The owner of the run the hub accepted, with the reference held for the hub.
struct HeldRun {
  // Guards only the pointer. References are released after it is unlocked, because a last Release
  // runs the destructor, which calls into the hub.
  std::mutex lock;
  CBTSYNCApi* owner = nullptr;
};
HeldRun& Held() {
  // Allocated once and not freed, so a callback that comes during process exit still finds a valid
  // mutex.
  static HeldRun* held = new HeldRun;
  return *held;
}

// The reference is taken before the pointer is published, so the slot never names an object it
// does not hold. When the same object is held again, the new reference replaces the earlier one
// and the net count stays at one.
void Hold(CBTSYNCApi* owner) {
  owner->AddRef();
  CBTSYNCApi* earlier = nullptr;
  {
    std::lock_guard guard(Held().lock);
    earlier = std::exchange(Held().owner, owner);
  }
  if (earlier) earlier->Release();
}

// Lets the held reference go: only the owner's (owner given), or whichever is held (null).
void LetGo(const void* owner) {
  CBTSYNCApi* held = nullptr;
  {
    std::lock_guard guard(Held().lock);
    // Emptying the slot under the lock means that of two calls for the same run only one releases.
    // An owner that is no longer held does not match, so its late result leaves another object's
    // reference alone.
    if (Held().owner && (owner == nullptr || Held().owner == owner)) held = std::exchange(Held().owner, nullptr);
  }
  if (held) held->Release();
}

// The owner's address, when the owner lives.
bool OwnerAddress(void* owner, BD_ADDR address) {
  if (owner == nullptr) return false;
  bool found = false;
  // The pointer is only compared with the addresses of live objects and never followed, so one
  // that outlived its object is harmless here. When nothing matches, the address is left as it
  // was.
  ForEachLive<CBTSYNCApi>(CBTSYNCApi::List(), [&](CBTSYNCApi& object) {
    if (&object != owner) return;
    std::memcpy(address, object.m_bdAddr, sizeof(BD_ADDR));
    found = true;
  });
  return found;
}

void TraceSync(TRACE_LEVEL level, const char* format, LONG value) {
  if (GetTraceLevel(TRACE_MODULE_OBEX) >= level) TracePrintf(TRACE_TYPE_GENERIC, format, static_cast<int>(value));
}

}  // namespace

// Maps the results 1 and 49 to E_FAIL; as positive numbers both would pass SUCCEEDED in a client.
// Any other value goes through unchanged, so 0 stays 0.
LONG SyncEventResult(LONG result) {
  if (result != 1 && result != 49) return result;
  TraceSync(BT_TRACE_LEVEL_ERROR, "BTSYNCApi:  result %d reported as E_FAIL", result);
  return E_FAIL;
}

CBTSYNCApi::CBTSYNCApi() = default;

CBTSYNCApi::~CBTSYNCApi() { CBtComIf::SYNCReleaseApi(); }

HRESULT CBTSYNCApi::SYNC_Synchronize(VARIANT bda, VARIANT guid, BSTR szServiceName) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address{};
    GUID uuid{};
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    const std::string name = AnsiArgument(szServiceName);
    const LONG status = CBtComIf::SYNCSynchronize(this, &SyncResultCallback, &SyncProgressCallback,
                                                  &SyncObjectCallback, address, uuid, name.c_str(), 0);
    std::memcpy(m_bdAddr, address, sizeof address);
    // Only an accepted run takes the reference. It lets the client release its object while the
    // run goes on and still have the result reported.
    if (status == 0) Hold(this);
    return HubResult(status, "SYNC_Synchronize");
  });
}

HRESULT CBTSYNCApi::SYNC_Backup(VARIANT bda, VARIANT guid, LONG lDataTypes, BSTR szPath) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address{};
    GUID uuid{};
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    // The path stays UTF-16, unlike the service name of SYNC_Synchronize, which is converted to
    // ANSI. The data types are the caller's choice here, where SYNC_Synchronize passes 0.
    const std::u16string path(BstrView(szPath));
    const LONG status = CBtComIf::SYNCBackup(this, &SyncResultCallback, &SyncProgressCallback, &SyncObjectCallback,
                                             address, uuid, path.c_str(), lDataTypes);
    std::memcpy(m_bdAddr, address, sizeof address);
    if (status == 0) Hold(this);
    return HubResult(status, "SYNC_Backup");
  });
}

HRESULT CBTSYNCApi::SYNC_CreateServerConnection(VARIANT guid) {
  MethodScope scope;
  return Guarded([&] {
    GUID uuid{};
    if (FAILED(CMyExeModule::VariantToGuid(guid, &uuid))) return E_INVALIDARG;
    // No owner or callback is passed, so the server connection takes no reference on this object.
    return HubResult(CBtComIf::SYNCCreateServerConnection(&uuid), "SYNC_CreateServerConnection");
  });
}

HRESULT CBTSYNCApi::SYNC_RemoveServerConnection() {
  MethodScope scope;
  return Guarded([&] { return HubResult(CBtComIf::SYNCRemoveServerConnection(), "SYNC_RemoveServerConnection"); });
}

HRESULT CBTSYNCApi::SYNC_Abort() {
  MethodScope scope;
  return Guarded([&] {
    const LONG status = CBtComIf::SYNCAbort();
    if (status == 0) {
      // A run that had an application reported its end already; a pending discovery cancelled
      // reports nothing, and its owner is let go here.
      bool running = false;
      {
        // The stack lock covers just this read and is dropped before LetGo, whose release may
        // destroy an object.
        CStackLock lock("BTSYNCApi::SYNC_Abort");
        running = CBtComIf::Hub().m_pSyncApp != nullptr;
      }
      // Null lets go whichever object is held, since the one that calls abort need not be the one
      // that began the run.
      if (!running) LetGo(nullptr);
    }
    return HubResult(status, "SYNC_Abort");
  });
}

HRESULT CBTSYNCApi::SYNC_ResolveConflict(LONG lHandle, LONG lDecision, LONG bApplyToAll) {
  MethodScope scope;
  return Guarded([&] {
    return HubResult(CBtComIf::SYNCResolveConflict(lHandle, lDecision, bApplyToAll), "SYNC_ResolveConflict");
  });
}

HRESULT CBTSYNCApi::SYNC_Authorize0Vcf(LONG lHandle, LONG lRequest, LONG lResponse, BSTR szName) {
  MethodScope scope;
  return Guarded([&] {
    const std::string name = AnsiArgument(szName);
    return HubResult(CBtComIf::SYNCAuthorize0Vcf(lHandle, lRequest, lResponse, name.c_str()), "SYNC_Authorize0Vcf");
  });
}

HRESULT CBTSYNCApi::SYNC_DeleteConfirmation(LONG lDecision, LONG bApplyToAll) {
  MethodScope scope;
  return Guarded(
      [&] { return HubResult(CBtComIf::SYNCDeleteConfirmation(lDecision, bApplyToAll), "SYNC_DeleteConfirmation"); });
}

// Ends the run: the event goes out first and the held reference after it, because that release may
// destroy the owner. LetGo runs even when the owner is not found alive. The event carries the
// mapped result, the trace the raw one.
void CBTSYNCApi::SyncResultCallback(void* owner, const BD_ADDR, const DEV_CLASS, const char*, const GUID&,
                                    LONG result) {
  BD_ADDR address{};
  const bool live = OwnerAddress(owner, address);
  if (live) {
    FireOnAll(kSyncOnSynchronize, {ByteValue(address, sizeof address), LongValue(SyncEventResult(result))});
    TraceSync(BT_TRACE_LEVEL_EVENT, "BTSYNCApi:  OnSynchronize %X", result);
  }
  LetGo(owner);
}

void CBTSYNCApi::SyncProgressCallback(void* owner, LONG dataType, LONG current, LONG total, LONG result) {
  BD_ADDR address{};
  // Progress for an owner that is gone is dropped. The reference stays held, as the run is not
  // over yet.
  if (!OwnerAddress(owner, address)) return;
  FireOnAll(kSyncOnProgress, {ByteValue(address, sizeof address), LongValue(dataType), LongValue(current),
                              LongValue(total), LongValue(SyncEventResult(result))});
}

void CBTSYNCApi::SyncObjectCallback(void* owner, LONG dataType, LONG action, const char16_t* objectName) {
  BD_ADDR address{};
  if (!OwnerAddress(owner, address)) return;
  // A null object name is sent as an empty string.
  FireOnAll(kSyncOnObject, {ByteValue(address, sizeof address), LongValue(dataType), LongValue(action),
                            Variant(std::u16string_view(objectName ? objectName : u""))});
}

// The pointer serves only as a key for the slot, so a call after the result has already emptied it
// does nothing.
void CBTSYNCApi::SyncOwnerGone(void* owner) { LetGo(owner); }

namespace sync_api_testing {
// Returned without a reference of its own: good for comparing, but not for use once the slot may
// have let go.
const CBTSYNCApi* HeldOwner() {
  std::lock_guard guard(Held().lock);
  return Held().owner;
}
// Fills the slot as an accepted run would, without asking the hub; the reference stays until one
// of the usual paths lets it go.
void HoldAsAccepted(CBTSYNCApi* owner) { Hold(owner); }
}  // namespace sync_api_testing

}  // namespace tarnwell::automation
