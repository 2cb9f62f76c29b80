// A folder-listing body from a server, any bytes: the decoder gives a text or refuses, and a text
// it gives carries no trailing NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarnwell/ftp/ftpclient/ftp_listing_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tarnwell::FtpCli_DecodeListing(data, size);
  if (text && !text->empty() && text->back() == 0) std::abort();
  return 0;
}
