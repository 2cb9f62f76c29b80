#include "application/library/dunmere/bluez_sdp_reader.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

namespace dunmere::testing {

BluezReading ReadWithBluez(const std::uint8_t* record, std::size_t size) {
  BluezReading reading;
  sdp_record_t* parsed = sdp_extract_pdu(record, static_cast<int>(size), &reading.scanned);
  if (!parsed) return reading;
  reading.parsed = true;
  sdp_list_t* protocols = nullptr;
  if (sdp_get_access_protos(parsed, &protocols) == 0) {
    reading.rfcommChannel = sdp_get_proto_port(protocols, RFCOMM_UUID);
    for (sdp_list_t* p = protocols; p; p = p->next) sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
    sdp_list_free(protocols, nullptr);
  }
  sdp_record_free(parsed);
  return reading;
}

}  // namespace dunmere::testing
