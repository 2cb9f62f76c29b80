// Announcement records of outside applications, any bytes and sizes, one after another: each is
// answered 0 or 1, the table never holds more than 7 objects nor two of one peer and service, and
// a record with the right identifier that is taken leaves its connection in the table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/ext_app.h"
#include "tarnwell/server/stack_lock.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  while (p < end) {
    // A size byte, then that many bytes (at most what is left).
    const std::size_t want = *p++;
    const std::size_t n = std::min<std::size_t>(want, static_cast<std::size_t>(end - p));
    // The window gets what the sender copied: the size's bytes, zeros after what the input had.
    std::vector<BYTE> bytes(p, p + n);
    p += n;
    bytes.resize(std::max<std::size_t>(want, 1));
    COPYDATASTRUCT record{0, static_cast<DWORD>(want), bytes.data()};
    const LRESULT answer = CBtExtApp::HandleCopyData(0, &record);
    if (answer != 0 && answer != 1) std::abort();
    CStackLock lock("fuzz");
    const auto& table = CBtComIf::Hub().m_pExtApps;
    for (int i = 0; i < CBtComIf::kSevenApps; ++i)
      for (int j = i + 1; j < CBtComIf::kSevenApps; ++j) {
        const auto* a = static_cast<const CBtExtApp*>(table[i]);
        const auto* b = static_cast<const CBtExtApp*>(table[j]);
        if (a && b && a->m_uuid == b->m_uuid && std::memcmp(a->m_peer, b->m_peer, sizeof(BD_ADDR)) == 0) std::abort();
      }
    ExtAppRecord parsed{};
    if (answer == 1 && ParseExtAppRecord(bytes.data(), static_cast<DWORD>(want), &parsed) && parsed.connected &&
        !CBtExtApp::Find(parsed.service, parsed.peer))
      std::abort();
  }
  CStackLock lock("fuzz");
  CBtExtApp::DeleteAll();
  return 0;
}
