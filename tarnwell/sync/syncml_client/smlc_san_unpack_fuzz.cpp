// A server-alerted notification's bytes after the digest, any bytes: unpacked or refused, and
// what is kept stays within its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tarnwell/sync/syncml_client/smlc_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwell;
  tBTSML_SAN san{};
  const bool ok = btsmlc_UnpackSAN(data, static_cast<UINT32>(size), &san);
  if (std::memchr(san.serverId, 0, sizeof san.serverId) == nullptr) std::abort();
  if (san.numSyncs > BTSML_SAN_MAX_SYNCS) std::abort();
  for (const tBTSML_SAN_SYNC& sync : san.syncs) {
    if (std::memchr(sync.uri, 0, sizeof sync.uri) == nullptr) std::abort();
    if (sync.contentType > 0xFFFFFF || sync.syncType > 15) std::abort();
  }
  if (ok && (san.version != 12 || san.numSyncs == 0)) std::abort();
  return 0;
}
