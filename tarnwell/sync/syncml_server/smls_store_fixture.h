// Test support for the SyncML server engine's local data: the contacts store of the object-store
// stand-in opened with its change log, a reply under construction in XML, and readers of the
// engine's files and of what it built.
#pragma once

#include <string>
#include <vector>

#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_changes.h"
#include "tarnwell/sync/syncml_server/smls_fixture.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace tarnwell::testing {

class SmlsStoreTest : public SmlsTest {
 protected:
  static std::string Card(const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nTEL:0123\r\nEND:VCARD\r\n";
  }

  SmlsStoreTest() {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    btsmls_SetEncoding(true);
    btsmls_SetMaxMessageSize(BTSMLS_MAX_MSG_SIZE);
    cb.store_kind = SYNC_STORE_PHONEBOOK;
    btsmls_InitStore();
    btsmls_CopyPath(cb.object_path, Path("osif.txt").c_str());
    std::strcpy(cb.client_db, "./contacts");
    sn_.assign(272, '\0');
    did_.assign(272, '\0');
    cb.client_sn = sn_.data();
    cb.client_did = did_.data();
    std::strcpy(cb.client_sn, "IMEI_3540");
    std::strcpy(cb.client_did, "./contacts");
  }
  ~SmlsStoreTest() override {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    for (UINT16* h : {&cb.change_log, &cb.sync_table})
      if (*h) sync_CloseStore(*h), *h = 0;
    if (cb.pim_handle) sync_OSIF_CL_Close(cb.pim_handle), sync_OSIF_Close(cb.pim_handle);
    cb.pim_handle = 0;
    btsml_SendQClear(&cb.send_queue);
    cb.client_sn = cb.client_did = nullptr;
  }

  void OpenPim() {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    ASSERT_EQ(sync_OSIF_Open(SYNC_STORE_PHONEBOOK, &cb.pim_handle), platform::hosts::OSIF_OK);
    ASSERT_EQ(sync_OSIF_CL_Open(cb.pim_handle, 255, kFolder), platform::hosts::OSIF_OK);
  }
  // Adds a contact to the store; its id.
  static std::string Add(const std::string& name) {
    const std::u16string path = platform::hosts::FerrowAddItem(platform::hosts::OSIF_TYPE_CONTACTS, Card(name));
    const std::size_t slash = path.find_last_of(u"/\\");
    return std::to_string(std::stoul(std::string(path.begin() + static_cast<long>(slash) + 1, path.end() - 4)));
  }
  static std::string Table() { return Read(btsmls_StoreFile("_sync.tbl")); }
  static std::string ChangeLog() { return Read(Path("change.log")); }
  // Starts a reply (as after the phone's message was handled).
  static void StartReply() {
    ASSERT_EQ(btsmls_StartMessage(btsmls_cb().send_id, true, true), SMLTK_OK);
  }
  // The queued messages, in order (the queue emptied).
  static std::vector<std::string> Queued() {
    std::vector<std::string> out;
    BYTE* buffer = nullptr;
    UINT32 length = 0;
    while (btsml_SendQRemove(&btsmls_cb().send_queue, &buffer, &length)) {
      out.emplace_back(reinterpret_cast<char*>(buffer), length);
      GKI_freebuf(buffer);
    }
    return out;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::string sn_, did_;
};

}  // namespace tarnwell::testing
