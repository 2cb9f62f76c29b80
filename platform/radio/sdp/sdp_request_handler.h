// The server's side of one client's channel: answers each request PDU with one response PDU that
// fits the client's MTU. A response too long for one PDU is cut into parts; the first part is
// taken from a snapshot made at the first request, so a record that changes meanwhile never
// tears an answer. Only the continuation state last handed out for this channel is accepted.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/radio/sdp/sdp_database.h"

namespace platform::radio::sdp {

class SdpRequestHandler {
 public:
  explicit SdpRequestHandler(const SdpDatabase& database) : database_(database) {}

  // The response to one request PDU, at most max(peerMtu, 48) bytes long.
  Bytes Handle(ByteSpan request, std::uint16_t peerMtu);

 private:
  // An answer being handed out in parts.
  struct Pending {
    PduId request = PduId::kErrorResponse;
    Bytes fields;     // the request's fields before the continuation state
    Bytes answer;     // handles (4 bytes each) or the attribute list(s)
    std::size_t offset = 0;
    std::uint32_t token = 0;
    std::uint16_t totalRecords = 0;
  };

  Bytes ServiceSearch(std::uint16_t transaction, ByteSpan parameters, std::size_t peerMtu);
  Bytes ServiceAttribute(std::uint16_t transaction, ByteSpan parameters, std::size_t peerMtu);
  Bytes ServiceSearchAttribute(std::uint16_t transaction, ByteSpan parameters, std::size_t peerMtu);
  // Starts a new answer (no continuation state) or finds the one the state continues; nullopt
  // with the error to send otherwise.
  template <class MakeAnswer>
  std::optional<SdpError> Begin(PduId request, ByteSpan fields, const Bytes& continuation, MakeAnswer&& make);
  // The next part of the pending answer, at most `room` bytes, and the state to continue with.
  ByteSpan NextPart(std::size_t room, Bytes& continuation);
  Bytes AttributeResponse(PduId response, std::uint16_t transaction, std::size_t room);

  const SdpDatabase& database_;
  std::optional<Pending> pending_;
  std::uint32_t nextToken_ = 1;
};

}  // namespace platform::radio::sdp
