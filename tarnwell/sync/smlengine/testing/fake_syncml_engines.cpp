/*
 * Implements the entry points of both engines over one record shared by the whole process. Every
 * entry point takes g_smlMutex, notes its name through Note and then keeps selected arguments or
 * returns a scripted or fixed result. SyncMl hands out the record without taking the lock, so a
 * test should script and read it while no other thread is calling in.
 */
#include "tarnwell/sync/smlengine/testing/fake_syncml_engines.h"

#include <algorithm>
#include <mutex>

namespace tarnwell::sync_fake {
namespace {

std::mutex g_smlMutex;

// The caller must hold g_smlMutex and goes on using the returned record under it. Locking here
// would deadlock, as std::mutex is not recursive.
SyncMlEngines& Note(const char* call) {
  SyncMlEngines& engines = SyncMl();
  engines.calls.emplace_back(call);
  return engines;
}

}  // namespace

int SyncMlEngines::Count(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

SyncMlEngines& SyncMl() {
  // The record is never deleted, so a call made during static destruction still finds it.
  static SyncMlEngines* engines = new SyncMlEngines;
  return *engines;
}

void ResetSyncMl() {
  std::lock_guard lock(g_smlMutex);
  // Assigns in place, so references from SyncMl stay valid. Scripted results are reset too and
  // must be set afterwards.
  SyncMl() = SyncMlEngines{};
}

}  // namespace tarnwell::sync_fake

namespace tarnwell {

using sync_fake::g_smlMutex;
using sync_fake::Note;

tSYNC_ERROR BTSML_StartServer(UINT16, BYTE scn, LPCWSTR work_folder, LPCWSTR, LPCWSTR, const BYTE*, BYTE data_types,
                              tSYNC_OPEN_CBACK p_open, tSYNC_CLOSE_CBACK p_close, tSYNC_PROGRESS_CBACK,
                              tSYNC_CONFLICT_CBACK, tSYNC_DELETE_CBACK, tSYNC_AUTH_CBACK, tBTSML_ITEM_CBACK p_item,
                              BYTE, LPCWSTR) {
  std::lock_guard lock(g_smlMutex);
  sync_fake::SyncMlEngines& engines = Note("BTSML_StartServer");
  engines.serverScn = scn;
  // A string cannot be built from a null pointer, so a null folder is recorded as empty.
  engines.serverWorkFolder = work_folder ? work_folder : u"";
  engines.serverDataTypes = data_types;
  engines.serverOpen = p_open;
  engines.serverClose = p_close;
  engines.serverItem = p_item;
  // The arguments are recorded even when the script makes the start fail.
  return engines.serverStartResult;
}
tSYNC_ERROR BTSML_StopServer() {
  std::lock_guard lock(g_smlMutex);
  Note("BTSML_StopServer");
  return SYNC_ERR_NONE;
}
tSYNC_ERROR BTSML_ClearCallbacks() {
  std::lock_guard lock(g_smlMutex);
  Note("BTSML_ClearCallbacks");
  return SYNC_ERR_NONE;
}
BOOLEAN BTSML_IsServerRunning() {
  std::lock_guard lock(g_smlMutex);
  Note("BTSML_IsServerRunning");
  return FALSE;
}
void BTSML_ResolveConflict(UINT32, BYTE, BOOLEAN) {
  std::lock_guard lock(g_smlMutex);
  Note("BTSML_ResolveConflict");
}
void BTSML_DeleteConfirmation(BYTE, BOOLEAN) {
  std::lock_guard lock(g_smlMutex);
  Note("BTSML_DeleteConfirmation");
}

tSYNC_ERROR BTSML_StartClient(UINT16, BYTE scn, LPCWSTR syncml_folder, LPCWSTR store_folder, LPCWSTR, BYTE data_types,
                              tSYNC_CONNECT_CBACK, tSYNC_CLIENT_CLOSE_CBACK, tSYNC_COMMAND_CBACK, tSYNC_OWNER_CBACK,
                              tSYNC_AUTH_CBACK p_auth) {
  std::lock_guard lock(g_smlMutex);
  sync_fake::SyncMlEngines& engines = Note("BTSML_StartClient");
  engines.clientScn = scn;
  engines.clientFolder = syncml_folder ? syncml_folder : u"";
  engines.clientStoreFolder = store_folder ? store_folder : u"";
  engines.clientDataTypes = data_types;
  engines.clientAuth = p_auth;
  return engines.clientStartResult;
}
tSYNC_ERROR BTSML_StopClient() {
  std::lock_guard lock(g_smlMutex);
  Note("BTSML_StopClient");
  return SYNC_ERR_NONE;
}
BOOLEAN BTSML_GetClientState() {
  std::lock_guard lock(g_smlMutex);
  // The state is copied out before the lock is released.
  return Note("BTSML_GetClientState").clientState;
}
void BTSML_ResetDatatypes(BYTE data_types) {
  std::lock_guard lock(g_smlMutex);
  // Keeps one element for each call, in call order.
  Note("BTSML_ResetDatatypes").resetDataTypes.push_back(data_types);
}

}  // namespace tarnwell
