// A phone's message, any bytes, processed by the client engine in one of its package states
// (the first byte chooses the state and the encoding): the toolkit's decoder, the client's
// command handlers, the object store stand-in and the messages built in answer. Every buffer
// taken is given back once the session's ends are tidied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/hosts/ferrow_store.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwell;
  static auto* machine = new platform::testing::TempMachine;  // for the process's life
  (void)machine;
  static const bool started = [] {
    GKI_init();
    platform::hosts::RegisterFerrowLibrary();
    btCreateFolder(u"C:\\Fuzz", nullptr);
    if (!btsmlc_Init()) std::abort();
    btsmlc_cb.folder = u"C:\\Fuzz";
    btsmlc_cb.cl_folder = u"C:\\Fuzz\\cfg";
    btsmlc_cb.caps_folder = u"C:\\Program Files\\Corvane\\Tarnwell\\";
    btsmlc_cb.object_path = sync_FilePath(btsmlc_cb.folder, "osif.txt");
    btsmlc_cb.temp_path = sync_FilePath(btsmlc_cb.folder, "temp.txt");
    btsmlc_cb.device_id = "000272AABBCC";
    btsmlc_cb.data_types = 0x15;
    platform::hosts::FerrowAddItem(platform::hosts::OSIF_TYPE_CONTACTS,
                                   "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Fuzz;One\r\nEND:VCARD\r\n");
    return true;
  }();
  (void)started;
  if (size < 1 || size > BTSMLC_RECEIVE_SIZE + 1) return 0;
  static const UINT16 kStates[] = {BTSMLC_STATE_PACKAGE_0, BTSMLC_STATE_PACKAGE_2, BTSMLC_STATE_PACKAGE_4,
                                   BTSMLC_STATE_PACKAGE_6};
  btsmlc_StartSession();
  btsmlc_SetEncoding((data[0] & 0x10) == 0);
  btsmlc_SetVersion((data[0] & 0x20) ? BTSML_VERSION_1_2 : BTSML_VERSION_1_1);
  btsmlc_cb.state = kStates[data[0] & 3];
  if (data[0] & 4) btsmlc_OpenOSIF(SYNC_STORE_PHONEBOOK);
  if (data[0] & 8) btsmlc_cb.accepted = true;
  btsmlc_OnReceivedData(data + 1, static_cast<UINT32>(size - 1), true);
  // The connection's end.
  btsmlc_CloseOSIF();
  sync_InitStores(BTSMLC_ENGINE);
  btsmlc_cb.change_log = btsmlc_cb.map_table = btsmlc_cb.temp_table = btsmlc_cb.temp = 0;
  btsml_SendQClear(&btsmlc_cb.sendq);
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id)
    if (GKI_get_pool_info(id).cur_cnt != 0) std::abort();
  return 0;
}
