/*
 * Keeps the anchor log of a store and handles authentication between the phone and this server.
 * btsmls_ReadAnchorLog fills the session context from the log, and btsmls_WriteAnchorLog stores
 * the next values so that they come back as the last ones. If credentials are missing,
 * btsmls_RequestAuth passes btsmls_AuthCallback to the application; the callback leaves the answer
 * in a slot under a lock and sends an event, after which btsmls_TakeAuthData moves the answer into
 * the context. Received credentials are checked against the local nonce, while the phone's
 * challenge supplies the device nonce. Both directions share auth_md5, so the type named last
 * counts for both.
 */
#include "tarnwell/sync/syncml_server/smls_auth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tarnwell/stack/trace.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_auth.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/syncml/base64.h"
#include "tarnwell/sync/syncml/devinf.h"

namespace tarnwell {

namespace {

// Credentials posted by the application's thread, taken on the BTU task.
std::mutex g_posted_lock;
// True only while the two texts below hold an answer that has not been taken yet.
bool g_posted = false;
// Holds 31 characters and the terminator; Keep cuts longer input. btsmls_TakeAuthData copies by
// the size of the context's fields, so those must not be larger than these.
char g_posted_user[32];
char g_posted_password[32];

// Writes through a volatile pointer, because the compiler may drop a plain clearing of memory that
// is not read again.
void Wipe(char* text, std::size_t size) {
  volatile char* p = text;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Copies at most size - 1 characters of a value read from the log.
void Keep(char* field, std::size_t size, const char* value) {
  const std::size_t n = strnlen(value, size - 1);
  std::memcpy(field, value, n);
  field[n] = 0;
}

const char* YesNo(bool on) { return on ? "yes" : "no"; }

// The content pointer is untyped, so kind and extension are both checked before the cast. Null
// means that there is no meta information to read.
const tSMLTK_METINF* MetInf(const tSMLTK_PCDATA* meta) {
  if (meta == nullptr || meta->kind != SMLTK_PCDATA_EXTENSION || meta->extension != SMLTK_EXT_METINF) return nullptr;
  return static_cast<const tSMLTK_METINF*>(meta->content);
}

}  // namespace

void btsmls_ReadAnchorLog() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::u16string path = btsmls_StoreFile("_anchor.log");
  btsml_Trace("BTSML: Reading anchor log file: %S", path.c_str());
  // A missing log or key thus leaves the change counter at 0, which btsmls_BuildLocalChangeLog
  // takes as a request to list the entire store.
  cb.local_anchor = tSYNC_ANCHOR{};
  // A log that does not exist and one that cannot be opened both give 0; the fields read below
  // then keep the values they had.
  const UINT16 file = btIsFile(path.c_str()) ? sync_OpenStore(kSmlsEngine, path.c_str(), 0, local_InitStore) : 0;
  if (file) {
    char value[72];
    auto read = [&](const char* key) {
      // The buffer is shared by the reads, so it is emptied first. A key that is not found leaves
      // its field untouched.
      value[0] = 0;
      return sync_FindProp(file, key, value, sizeof value) != 0;
    };
    if (read("LOCAL-CC")) cb.local_anchor.changeCounter = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
    if (read("LOCAL-TS")) Keep(cb.local_anchor.timeStamp, sizeof cb.local_anchor.timeStamp, value);
    if (read("LOCAL-DID")) Keep(cb.local_did, sizeof cb.local_did, value);
    if (read("TEMP-GUID")) cb.temp_guid_first = static_cast<UINT32>(std::strtoul(value, nullptr, 10));
    cb.temp_guid_next = cb.temp_guid_first;
    if (read("LOCAL-ANCHOR")) cb.local_last = static_cast<UINT32>(std::strtoul(value, nullptr, 10));
    if (read("DEVICE-ANCHOR")) Keep(cb.device_last, sizeof cb.device_last, value);
    if (read("LOCAL-NONCE")) Keep(cb.local_nonce, sizeof cb.local_nonce, value);
    if (read("DEVICE-NONCE")) Keep(cb.device_nonce, sizeof cb.device_nonce, value);
    if (read("AUTH-REQUIRED")) cb.auth_required = std::strcmp(value, "yes") == 0;
    if (read("AUTH-TYPE")) cb.auth_md5 = std::strcmp(value, "auth-md5") == 0;
    sync_CloseStore(file);
    // Runs only when a log was opened, so a first session without a log has an empty nonce. The
    // new nonce reaches the disk with the next btsmls_WriteAnchorLog.
    if (cb.local_nonce[0] == 0) btsml_GenerateNextNonce(cb.local_nonce);
  }
  // With LOCAL-ANCHOR:5 this session is number 6; without a log, a cleared context gives 0 + 1 =
  // 1.
  cb.local_next = cb.local_last + 1;
  btsml_Trace("       Local CC -      %d", static_cast<int>(cb.local_anchor.changeCounter));
  btsml_Trace("       Local TS -      %s", cb.local_anchor.timeStamp);
  btsml_Trace("       Temp GUID -     %d", static_cast<int>(cb.temp_guid_first));
  btsml_Trace("       Local Anchor -  %d", static_cast<int>(cb.local_last));
  btsml_Trace("       Device Anchor - %s", cb.device_last);
  btsml_Trace("       Local Nonce -   %s", cb.local_nonce);
  btsml_Trace("       Device Nonce -  %s", cb.device_nonce);
  btsml_Trace("       Auth Required - %s", YesNo(cb.auth_required));
  btsml_Trace("       Auth Type -     %s", cb.auth_md5 ? "auth-md5" : "auth-basic");
}

// Writes the next anchors under the keys that btsmls_ReadAnchorLog loads as the last ones. Call it
// only when the session's anchors are to count, as the file is created anew and the former anchors
// are gone.
void btsmls_WriteAnchorLog() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.anchors_written = 1;
  const std::u16string path = btsmls_StoreFile("_anchor.log");
  const UINT16 file = sync_OpenStore(kSmlsEngine, path.c_str(), 1, local_InitStore);
  // Cleared before the file handle is tested, so the rest of the session runs without required
  // authentication even if the log cannot be written.
  if (cb.auth_required) {
    cb.auth_required = 0;
    btsml_Trace("BTSML: Setting Auth not required");
  }
  if (!file) {
    btsml_TraceError("BTSML: Error creating anchor log file: %S", path.c_str());
    return;
  }
  btsml_Trace("BTSML: Creating anchor log file: %S", path.c_str());
  // An unsigned 32-bit value needs at most 10 digits and the terminator.
  char number[16];
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(cb.local_anchor.changeCounter));
  sync_AddProp(file, "LOCAL-CC", number);
  sync_AddProp(file, "LOCAL-TS", cb.local_anchor.timeStamp);
  sync_AddProp(file, "LOCAL-DID", cb.local_did);
  // Saving the next number rather than the first keeps the following session from reusing
  // temporary ids given out in this one.
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(cb.temp_guid_next));
  sync_AddProp(file, "TEMP-GUID", number);
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(cb.local_next));
  sync_AddProp(file, "LOCAL-ANCHOR", number);
  sync_AddProp(file, "DEVICE-ANCHOR", cb.device_next);
  sync_AddProp(file, "LOCAL-NONCE", cb.local_nonce);
  sync_AddProp(file, "DEVICE-NONCE", cb.device_nonce);
  sync_AddProp(file, "AUTH-REQUIRED", "no");
  sync_AddProp(file, "AUTH-TYPE", cb.auth_md5 ? "auth-md5" : "auth-basic");
  sync_CloseStore(file);
}

// Concerns the phone proving itself to us; btsmls_CheckCredData sets client_authenticated and so
// ends the requirement.
bool btsmls_IsClientAuthRequired() {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  const bool required = cb.auth_required && !cb.client_authenticated;
  btsml_Trace("BTSML: btsmls_IsClientAuthRequired(%s)", required ? "TRUE" : "FALSE");
  return required;
}

bool btsmls_IsServerAuthRequired() {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  const bool required = cb.auth_required && !cb.server_authenticated;
  btsml_Trace("BTSML: btsmls_IsServerAuthRequired(%s)", required ? "TRUE" : "FALSE");
  return required;
}

// One missing text is enough to need the user, but only while neither side has been accepted.
bool btsmls_IsAuthUIRequired() {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  const bool required = cb.auth_required && !cb.client_authenticated && !cb.server_authenticated &&
                        (cb.user[0] == 0 || cb.password[0] == 0);
  btsml_Trace("BTSML: btsmls_IsAuthUIRequired(%s)", required ? "TRUE" : "FALSE");
  return required;
}

// The waiting flag is set and the session marked inactive even when the texts are already present
// and BTSMLS_STATE_KEEP is returned.
UINT16 btsmls_RequestAuth() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: Requesting username and password from app layer");
  cb.waiting_credentials = 1;
  cb.session_active = 0;
  if (!btsmls_IsAuthUIRequired()) return BTSMLS_STATE_KEEP;
  cb.waiting_ui = 1;
  // The caller is told to change to the waiting state, so the present state is kept here for
  // resuming.
  cb.saved_state = cb.state;
  if (cb.app.OnAuthRequest != nullptr) cb.app.OnAuthRequest(0, cb.auth_retry, cb.peer, btsmls_AuthCallback);
  return BTSMLS_STATE_WAIT_UI;
}

// Runs on the application's thread and therefore writes only the posted slot, not the session
// context. A null text counts as a cancellation.
void btsmls_AuthCallback(UINT32, BOOLEAN cancelled, const WCHAR* user, const WCHAR* password) {
  if (cancelled || user == nullptr || password == nullptr) {
    btsml_Trace("BTSML: btsmls_AuthCallback() CANCELLED");
    {
      std::lock_guard<std::mutex> hold(g_posted_lock);
      // Drops an earlier answer still waiting, which would otherwise be taken after the user has
      // cancelled.
      g_posted = false;
    }
    sync_SendMessage(SYNC_SRVR_EVENT_AUTH_DATA, 1);  // the engine ends the session with 1
    return;
  }
  {
    std::lock_guard<std::mutex> hold(g_posted_lock);
    // The converted texts are copied at once: the conversion buffer is shared.
    Keep(g_posted_user, sizeof g_posted_user, TraceWideToNarrow(user));
    Keep(g_posted_password, sizeof g_posted_password, TraceWideToNarrow(password));
    g_posted = true;
    // Only the user name is traced, and still under the lock because it is read from the shared
    // slot.
    btsml_Trace("BTSML: btsmls_AuthCallback() accepted for user %s", g_posted_user);
  }
  // Sent after the slot is filled and the lock released, so the receiver finds the answer and need
  // not wait for this thread.
  sync_SendMessage(SYNC_SRVR_EVENT_AUTH_DATA, 0);
}

bool btsmls_TakeAuthData() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::lock_guard<std::mutex> hold(g_posted_lock);
  if (!g_posted) return false;
  // The slot is wiped after the copy, so a second call returns false until another answer is
  // posted.
  std::memcpy(cb.user, g_posted_user, sizeof cb.user);
  std::memcpy(cb.password, g_posted_password, sizeof cb.password);
  Wipe(g_posted_user, sizeof g_posted_user);
  Wipe(g_posted_password, sizeof g_posted_password);
  g_posted = false;
  return true;
}

void btsmls_CheckCredData(const tSMLTK_CRED* cred) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // Reset for each header, so it tells whether this header carried credentials, not whether an
  // earlier one did.
  cb.cred_received = 0;
  if (cred != nullptr && cred->meta != nullptr && cred->data != nullptr) {
    cb.cred_received = 1;
    const tSMLTK_METINF* metinf = MetInf(cred->meta);
    const char* type = metinf ? btsml_PcdataString(metinf->type) : "";
    // The type is taken over before the check, since auth_md5 selects how the credential is
    // compared. Without a named type the current one stays.
    if (type[0]) cb.auth_md5 = std::strcmp(type, BTSML_AUTH_MD5) == 0;
    const char* data = btsml_PcdataString(cred->data);
    // A credential too long for its field cannot be the right one: it is kept empty.
    if (!btsmls_CopyText(cb.received_cred, sizeof cb.received_cred, data)) cb.received_cred[0] = 0;
  }
  // Once accepted, the client sends no more credentials in the session (SyncEvolution): its later
  // headers are not checked again.
  if (cb.auth_required && !cb.client_authenticated) {
    // An absent, empty or overlong credential fails before the comparison is reached.
    cb.client_authenticated =
        cb.cred_received && cb.received_cred[0] &&
        btsml_IsCredValid(cb.user, cb.password, cb.local_nonce, cb.received_cred, cb.auth_md5 != 0);
    btsml_Trace("BTSML: btsmls_CheckCredData(%s) %s", cb.client_authenticated ? "PASS" : "FAIL",
                cb.auth_md5 ? BTSML_AUTH_MD5 : BTSML_AUTH_BASIC);
  } else {
    btsml_Trace("BTSML: btsmls_CheckCredData(NOT_REQUIRED)");
  }
}

void btsmls_SetAuthChallenge(tSMLTK_CHAL** chal) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // A null challenge is allocated here and belongs to the caller; if that fails, the pointer stays
  // null.
  if (*chal == nullptr) *chal = smltk_NewChal();
  if (*chal == nullptr) return;
  // Old meta information is released first, so a challenge can be filled repeatedly without a
  // leak.
  smltk_FreePcdata((*chal)->meta);
  (*chal)->meta = nullptr;
  if (cb.auth_md5) {
    char nonce[16] = {};
    DWORD size = sizeof nonce;
    // The nonce text itself is encoded, not decoded first. Its first 8 characters become 12 Base64
    // characters, which fit the 16-byte buffer with the terminator: "Zm9vYmFy" is sent as
    // "Wm05dlltRnk=".
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(std::strlen(cb.local_nonce), 8));
    if (length == 0 || smltk_Base64Encode(nonce, &size, reinterpret_cast<const BYTE*>(cb.local_nonce), length) != SMLTK_OK)
      nonce[0] = 0;
    btsml_SetMetaPcdata(&(*chal)->meta, BTSML_META_TYPE_NONCE, BTSML_AUTH_MD5, nonce);
  } else {
    btsml_SetMetaPcdata(&(*chal)->meta, BTSML_META_TYPE_NONCE, BTSML_AUTH_BASIC, nullptr);
  }
  btsml_Trace("BTSML: btsmls_SetAuthChallenge(%s)", cb.auth_md5 ? "MD5" : "BASIC");
}

// The result tells only that meta information was present; it is true even if no nonce came or its
// decoding failed.
bool btsmls_CheckChalData(const tSMLTK_CHAL* chal) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const tSMLTK_METINF* metinf = chal ? MetInf(chal->meta) : nullptr;
  if (metinf == nullptr) {
    btsml_Trace("BTSML: btsmls_CheckChalData(%s) %s", "NONE", "");
    return false;
  }
  const char* type = btsml_PcdataString(metinf->type);
  if (type[0]) cb.auth_md5 = std::strcmp(type, BTSML_AUTH_MD5) == 0;
  const char* nonce = btsml_PcdataString(metinf->nextNonce);
  if (nonce[0]) {
    // With the b64 format "cGhvbmVub25jZQ==" is kept as "phonenonce"; without it the text is kept
    // as received. A failed decoding leaves the previous nonce.
    if (std::strcmp(btsml_PcdataString(metinf->format), BTSML_FORMAT_B64) == 0) {
      BYTE decoded[64] = {};
      DWORD size = sizeof decoded - 1;
      if (smltk_Base64Decode(decoded, &size, nonce, static_cast<DWORD>(std::strlen(nonce))) == SMLTK_OK) {
        std::memcpy(cb.device_nonce, decoded, size);
        cb.device_nonce[size] = 0;
      }
    } else {
      Keep(cb.device_nonce, sizeof cb.device_nonce, nonce);
    }
  }
  btsml_Trace("BTSML: btsmls_CheckChalData(%s) %s", cb.auth_md5 ? "MD5" : "BASIC", cb.device_nonce);
  return true;
}

}  // namespace tarnwell
