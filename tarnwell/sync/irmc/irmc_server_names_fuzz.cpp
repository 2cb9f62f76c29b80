// The IrMC server's name parser over any name a phone may send (the bytes as UTF-16 units): it
// may not fail, and a name it accepts gives a known type, a store that fits it and a LUID that
// can stand in the server's files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/testing/temp_machine.h"
#include "tarnwell/sync/irmc/irmc_server_names.h"
#include "tarnwell/sync/sync_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwell;
  static auto* machine = new platform::testing::TempMachine;  // for the process's life
  (void)machine;
  std::u16string name(size / 2, u'\0');
  if (!name.empty()) std::memcpy(name.data(), data, name.size() * 2);
  UINT16 store = 0;
  BYTE type = 0;
  char luid[SYNC_LUID_BUFFER];
  std::memset(luid, 'x', sizeof luid);
  if (!sync_ParseNameText(name, &store, &type, luid)) {
    if (type != 0 || luid[0] != 0) std::abort();
    return 0;
  }
  if (type < SYNC_OBJ_CHANGE_LOG || type > SYNC_OBJ_SYNC_COMMAND) std::abort();
  const bool storeLess = type >= SYNC_OBJ_DEVICE_INFO;
  if (storeLess ? store != 255 : store > SYNC_STORE_OUTMSG) std::abort();
  if (strnlen(luid, sizeof luid) == sizeof luid || !sync_IsStorableLuid(luid)) std::abort();
  return 0;
}
