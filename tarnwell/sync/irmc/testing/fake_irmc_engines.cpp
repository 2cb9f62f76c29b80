/*
 * Records calls to the engines' entry points in one shared IrmcEngines. Each entry point takes the
 * mutex, logs its name through Locked, stores whatever arguments it keeps and returns a scripted
 * or fixed result at once. No callback is invoked here; the start calls only store the pointers
 * for the test to use.
 */
#include "tarnwell/sync/irmc/testing/fake_irmc_engines.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tarnwell::sync_fake {
namespace {

// Guards the record while entry points run on several threads. Irmc() and Count() don't take it,
// so a test should read the record only when no caller is still running.
std::mutex g_mutex;

// Null and empty both come out as an empty string, so a caller that must tell them apart has to
// record that separately.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The caller must already hold g_mutex and keep it while it uses the returned reference; the
// function does no locking itself, despite its name.
IrmcEngines& Locked(const char* call) {
  IrmcEngines& engines = Irmc();
  engines.calls.emplace_back(call);
  return engines;
}

}  // namespace

int IrmcEngines::Count(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Allocated on first use and never deleted, so code that runs during static destruction can still
// reach it.
IrmcEngines& Irmc() {
  static IrmcEngines* engines = new IrmcEngines;
  return *engines;
}

// Assigns over the existing object, so references from Irmc() stay valid, while references to
// elements of its vectors don't. Scripted results return to their defaults too.
void ResetIrmc() {
  std::lock_guard lock(g_mutex);
  Irmc() = IrmcEngines{};
}

}  // namespace tarnwell::sync_fake

namespace tarnwell {

using sync_fake::Locked;

tSYNC_ERROR SYNC_StartServer(UINT16, BYTE scn, LPCWSTR sync_folder, LPCWSTR config_folder, const BYTE* p_bd_addr,
                             BYTE data_types, tSYNC_OPEN_CBACK p_open, tSYNC_CLOSE_CBACK p_close,
                             tSYNC_PROGRESS_CBACK p_progress, tSYNC_CONFLICT_CBACK p_conflict,
                             tSYNC_DELETE_CBACK p_delete, tSYNC_AUTH_CBACK p_auth, BYTE backup,
                             LPCWSTR backup_folder) {
  std::lock_guard lock(sync_fake::g_mutex);
  sync_fake::IrmcEngines& engines = Locked("SYNC_StartServer");
  sync_fake::ServerStart start;
  start.scn = scn;
  start.syncFolder = sync_fake::Text(sync_folder);
  start.configFolder = sync_fake::Text(config_folder);
  // A null address leaves the peer all zeros, as ServerStart initialises it.
  if (p_bd_addr) std::memcpy(start.peer, p_bd_addr, sizeof start.peer);
  start.dataTypes = data_types;
  start.open = p_open;
  start.close = p_close;
  start.progress = p_progress;
  start.conflict = p_conflict;
  start.deleted = p_delete;
  start.auth = p_auth;
  start.backup = backup;
  start.backupFolder = sync_fake::Text(backup_folder);
  engines.serverStarts.push_back(start);
  return engines.serverStartResult;
}

tSYNC_ERROR SYNC_StopServer() {
  std::lock_guard lock(sync_fake::g_mutex);
  Locked("SYNC_StopServer");
  return SYNC_ERR_NONE;
}

tSYNC_ERROR SYNC_ClearCallbacks() {
  std::lock_guard lock(sync_fake::g_mutex);
  Locked("SYNC_ClearCallbacks");
  return SYNC_ERR_NONE;
}

BOOLEAN SYNC_IsServerActive() {
  std::lock_guard lock(sync_fake::g_mutex);
  Locked("SYNC_IsServerActive");
  // Fixed and not scriptable: the answer stays FALSE even after a recorded SYNC_StartServer.
  return FALSE;
}

void SYNC_ResolveConflict(UINT32 ignored, BYTE decision, BOOLEAN apply_to_all) {
  std::lock_guard lock(sync_fake::g_mutex);
  Locked("SYNC_ResolveConflict").conflictDecisions.push_back({ignored, decision, apply_to_all});
}

void SYNC_DeleteConfirmation(BYTE decision, BOOLEAN apply_to_all) {
  std::lock_guard lock(sync_fake::g_mutex);
  // This call has no counterpart to the first field of Decision, so 0 fills it.
  Locked("SYNC_DeleteConfirmation").deleteDecisions.push_back({0, decision, apply_to_all});
}

tSYNC_ERROR SYNC_StartClient(UINT16 watchdog_seconds, BYTE scn, LPCWSTR client_folder, LPCWSTR config_folder,
                             BYTE data_types, tSYNC_CONNECT_CBACK p_connect, tSYNC_CLIENT_CLOSE_CBACK p_close,
                             tSYNC_COMMAND_CBACK p_command, tSYNC_OWNER_CBACK p_owner) {
  std::lock_guard lock(sync_fake::g_mutex);
  sync_fake::IrmcEngines& engines = Locked("SYNC_StartClient");
  engines.clientStarts.push_back({watchdog_seconds, scn, sync_fake::Text(client_folder),
                                  sync_fake::Text(config_folder), data_types, p_connect, p_close, p_command, p_owner});
  return engines.clientStartResult;
}

tSYNC_ERROR SYNC_StopClient() {
  std::lock_guard lock(sync_fake::g_mutex);
  Locked("SYNC_StopClient");
  return SYNC_ERR_NONE;
}

BOOLEAN SYNC_IsClientProcessing() {
  std::lock_guard lock(sync_fake::g_mutex);
  return Locked("SYNC_IsClientProcessing").clientProcessing;
}

void SYNC_ResetDatatypes(BYTE data_types) {
  std::lock_guard lock(sync_fake::g_mutex);
  Locked("SYNC_ResetDatatypes").resetDataTypes.push_back(data_types);
}

void SYNC_HandleOwnerRequest(BYTE request, BYTE answer, LPCWSTR file) {
  std::lock_guard lock(sync_fake::g_mutex);
  // The last field keeps a null file apart from an empty name, which Text would make look the
  // same.
  Locked("SYNC_HandleOwnerRequest").ownerAnswers.push_back({request, answer, sync_fake::Text(file), file != nullptr});
}

}  // namespace tarnwell
