// A client's message, any bytes, processed by the server engine in package 1, 3 or 5 (the first
// byte chooses the state, the encoding, the version and the session's flags): the toolkit's
// decoder, the received-command handlers, the sync table and change log, the object store
// stand-in and the replies built. Each input runs in a fresh context over the same store, and
// every GKI buffer taken is given back once the session's ends are tidied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/hosts/ferrow_store.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_changes.h"
#include "tarnwell/sync/syncml_server/smls_commands.h"
#include "tarnwell/sync/syncml_server/smls_context.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace {

using namespace tarnwell;

constexpr const char16_t* kFolder = u"C:\\Fuzz";

// The application's answers never come: a question leaves the engine waiting.
void NoConflict(tSYNC_STORE_TYPE, const char*, BYTE, void*) {}
void NoDelete(tSYNC_STORE_TYPE, const char*, BYTE) {}
UINT8 NoAuth(UINT32, UINT8, const BYTE*, tOAPP_SYNC_AUTH_CB) { return 0; }
void NoProgress(tSYNC_STORE_TYPE, UINT32, UINT32, tSYNC_ERROR) {}
void NoObject(tSYNC_STORE_TYPE, BYTE, LPCWSTR) {}

char g_sn[272];
char g_did[272];

void StartSession(std::uint8_t flags) {
  if (!btsmls_Init()) std::abort();
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsmls_CopyPath(cb.data_folder, kFolder);
  btsmls_CopyPath(cb.change_log_folder, kFolder);
  btsmls_CopyPath(cb.caps_folder, u"C:\\Program Files\\Corvane\\Tarnwell\\");
  btsmls_CopyPath(cb.object_path, btsmls_DataFile("osif.txt").c_str());
  btsmls_CopyPath(cb.temp_path, btsmls_DataFile("temp.txt").c_str());
  cb.app.OnConflict = NoConflict;
  cb.app.OnDelete = NoDelete;
  cb.app.OnAuthRequest = NoAuth;
  cb.app.OnProgress = NoProgress;
  cb.app.OnObject = NoObject;
  cb.store_kind = SYNC_STORE_PHONEBOOK;
  btsmls_SetEncoding((flags & 0x04) != 0);
  btsmls_SetVersion((flags & 0x08) ? BTSML_VERSION_1_2 : BTSML_VERSION_1_1);
  btsmls_InitStore();
  std::memset(g_sn, 0, sizeof g_sn);
  std::memset(g_did, 0, sizeof g_did);
  cb.client_sn = g_sn;
  cb.client_did = g_did;
  if (sync_OSIF_Open(SYNC_STORE_PHONEBOOK, &cb.pim_handle) != platform::hosts::OSIF_OK ||
      sync_OSIF_CL_Open(cb.pim_handle, 255, kFolder) != platform::hosts::OSIF_OK)
    std::abort();
  btsmls_OpenSyncTable(true);
  btsmls_BuildLocalChangeLog();
  static const UINT16 kStates[] = {BTSMLS_STATE_PACKAGE_1, BTSMLS_STATE_PACKAGE_3, BTSMLS_STATE_PACKAGE_5,
                                   BTSMLS_STATE_PACKAGE_3};
  cb.state = kStates[flags & 3];
  if ((flags & 3) != 0) {  // past package 1: the phone is known
    cb.client_source_saved = 1;
    std::strcpy(cb.client_target, "IMEI:3540");
    std::strcpy(cb.client_sn, "IMEI_3540");
    std::strcpy(cb.client_did, "./contacts");
    std::strcpy(cb.client_db, "./contacts");
  }
  cb.log_started = (flags & 3) == 3;
  cb.sent_final = cb.final_sync_sent = (flags & 0x10) != 0;
  cb.received_final = 0;
  if (flags & 0x20) {
    cb.auth_required = 1;
    cb.auth_md5 = (flags & 0x40) != 0;
    std::strcpy(cb.local_nonce, "abcdefgh");
    std::strcpy(cb.user, "phoneuser");
    std::strcpy(cb.password, "secret");
  }
  cb.force_slow_sync = (flags & 0x80) != 0;
}

// The connection's end: files, store, queue and instances let go.
void EndSession() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  for (UINT16* h : {&cb.change_log, &cb.sync_table, &cb.temp_file}) {
    if (*h) sync_CloseStore(*h);
    *h = 0;
  }
  if (cb.pim_handle) {
    sync_OSIF_CL_Close(cb.pim_handle);
    sync_OSIF_Close(cb.pim_handle);
  }
  cb.pim_handle = 0;
  sync_InitStores(kSmlsEngine);
  cb.client_sn = cb.client_did = nullptr;
  btsmls_Terminate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* machine = new platform::testing::TempMachine;  // for the process's life
  (void)machine;
  static const bool started = [] {
    GKI_init();
    platform::hosts::RegisterFerrowLibrary();
    btCreateFolder(kFolder, nullptr);
    platform::hosts::FerrowAddItem(platform::hosts::OSIF_TYPE_CONTACTS,
                                   "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Fuzz;One\r\nTEL:0123\r\nEND:VCARD\r\n");
    return true;
  }();
  (void)started;
  if (size < 1 || size > BTSMLS_RX_SIZE + 1) return 0;
  StartSession(data[0]);
  btsmls_OnReceivedData(data + 1, static_cast<UINT32>(size - 1), true);
  EndSession();
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id)
    if (GKI_get_pool_info(id).cur_cnt != 0) std::abort();
  return 0;
}
