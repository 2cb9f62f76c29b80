// Test support for the SyncML server engine: a fresh machine with the store layer's fixture, the
// engine's context set up with its three toolkit instances and the data folder C:\Sync.
#pragma once

#include <string>

#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell::testing {

class SmlsTest : public SyncStoreTest {
 protected:
  SmlsTest() {
    gki_buffer_init();
    EXPECT_TRUE(btsmls_Init());
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    btsmls_CopyPath(cb.data_folder, kFolder);
    cb.store_kind = SYNC_STORE_PHONEBOOK;
  }
  ~SmlsTest() override { btsmls_Terminate(); }

  // The send instance's bytes (consumed).
  static std::string TakeSent() {
    BYTE* data = nullptr;
    LONG length = 0;
    const tSMLTK_INSTANCE_ID id = btsmls_cb().send_id;
    if (smltk_LockRead(id, &data, &length) != SMLTK_OK) return "<none>";
    std::string bytes(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    smltk_UnlockRead(id, length);
    return bytes;
  }
};

}  // namespace tarnwell::testing
