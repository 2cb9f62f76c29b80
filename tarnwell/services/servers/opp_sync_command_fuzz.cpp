// The IrMC command file a phone pushes as "telecom/push.txt", any bytes: every line is shorter
// than 260 characters and holds no line end, the lines hold every byte of the file but the line
// ends (and the byte after each carriage return), and only the known "SYNC:" lines give bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwell/services/servers/opp_service.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t kept = 0;
  for (const std::string& line : OppSyncCommandLines(bytes)) {
    if (line.size() > 259 || line.find_first_of("\r\n") != std::string::npos) std::abort();
    kept += line.size();
    const DWORD bit = OppSyncCommandBit(line);
    if (bit != 0 && (line.rfind("SYNC:telecom/", 0) != 0 || (bit & ~0x35u) != 0)) std::abort();
  }
  if (kept > size) std::abort();
  return 0;
}
