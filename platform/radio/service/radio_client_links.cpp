// The client's per-link calls.
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/radio_client_call.h"
#include "platform/radio/service/service_frame.h"

namespace platform::radio::service {

namespace {

// Shared by ScoParameters and ScoAnswerWith, so both send the same block: 4 + 4 + 2 + 2 + 1 + 2 =
// 15 bytes at the named widths. Changing the order or a width changes both requests, and the
// service's reading must change with them.
void PutVoiceParameters(FieldWriter& request, const VoiceParameters& parameters) {
  request.U32(parameters.transmitBandwidth)
      .U32(parameters.receiveBandwidth)
      .U16(parameters.maxLatency)
      .U16(parameters.voiceSetting)
      .U8(parameters.retransmissionEffort)
      .U16(parameters.packetTypes);
}

}  // namespace

// Two results come back, as in the other calls here with an hciStatus: the return value is that of
// the call to the service, and *hciStatus is a byte out of its answer. ERROR_SUCCESS therefore
// does not mean that *hciStatus is zero, and a failed call leaves *hciStatus unwritten.
DWORD RadioClient::LinkSniff(const BdAddr& peer, const SniffParameters& sniff, std::uint8_t* hciStatus) {
  FieldWriter request;
  // The larger interval goes before the smaller one. Both are 16 bits wide, so swapping them would
  // still parse and go unnoticed.
  request.Addr(peer).U16(sniff.maxInterval).U16(sniff.minInterval).U16(sniff.attempt).U16(sniff.timeout);
  return CallAndRead(*this, Request::kLinkSniff, request, [&](FieldReader& in) { *hciStatus = in.U8(); });
}

DWORD RadioClient::LinkExitSniff(const BdAddr& peer, std::uint8_t* hciStatus) {
  FieldWriter request;
  request.Addr(peer);
  return CallAndRead(*this, Request::kLinkExitSniff, request, [&](FieldReader& in) { *hciStatus = in.U8(); });
}

// Both answers are single bytes, told apart only by their order, mode and then role.
DWORD RadioClient::LinkState(const BdAddr& peer, std::uint8_t* mode, std::uint8_t* role) {
  FieldWriter request;
  request.Addr(peer);
  return CallAndRead(*this, Request::kLinkState, request, [&](FieldReader& in) {
    *mode = in.U8();
    *role = in.U8();
  });
}

DWORD RadioClient::LinkSwitchRole(const BdAddr& peer, std::uint8_t role, std::uint8_t* hciStatus) {
  FieldWriter request;
  request.Addr(peer).U8(role);
  return CallAndRead(*this, Request::kLinkSwitchRole, request, [&](FieldReader& in) { *hciStatus = in.U8(); });
}

DWORD RadioClient::LinkExitPark(const BdAddr& peer, std::uint8_t* hciStatus) {
  FieldWriter request;
  request.Addr(peer);
  return CallAndRead(*this, Request::kLinkExitPark, request, [&](FieldReader& in) { *hciStatus = in.U8(); });
}

DWORD RadioClient::LinkPacketTypes(const BdAddr& peer, std::uint16_t types, std::uint8_t* hciStatus) {
  FieldWriter request;
  request.Addr(peer).U16(types);
  return CallAndRead(*this, Request::kLinkPacketTypes, request, [&](FieldReader& in) { *hciStatus = in.U8(); });
}

DWORD RadioClient::LinkSupervisionTimeout(const BdAddr& peer, std::uint16_t timeout, std::uint8_t* hciStatus) {
  FieldWriter request;
  request.Addr(peer).U16(timeout);
  return CallAndRead(*this, Request::kLinkSupervisionTimeout, request, [&](FieldReader& in) { *hciStatus = in.U8(); });
}

// The rssi byte is read whatever *hciStatus says, so the caller must look at the status before
// using the value. The cast brings back the sign: 0xF6 (246) becomes -10.
DWORD RadioClient::LinkRssi(const BdAddr& peer, std::uint8_t* hciStatus, std::int8_t* rssi) {
  FieldWriter request;
  request.Addr(peer);
  return CallAndRead(*this, Request::kLinkRssi, request, [&](FieldReader& in) {
    *hciStatus = in.U8();
    *rssi = static_cast<std::int8_t>(in.U8());
  });
}

// Addressed by the SCO handle, where the other calls on one link take the peer's address.
DWORD RadioClient::ScoDisconnect(std::uint16_t scoHandle) {
  FieldWriter request;
  request.U16(scoHandle);
  return CallAndRead(*this, Request::kScoDisconnect, request, [](FieldReader&) {});
}

DWORD RadioClient::ScoHoldRequests(bool on) {
  FieldWriter request;
  // Sent as exactly 1 or 0.
  request.U8(on ? 1 : 0);
  return CallAndRead(*this, Request::kScoHoldRequests, request, [](FieldReader&) {});
}

DWORD RadioClient::ScoAnswer(const BdAddr& peer, std::uint8_t reason) {
  FieldWriter request;
  request.Addr(peer).U8(reason);
  return CallAndRead(*this, Request::kScoAnswer, request, [](FieldReader&) {});
}

DWORD RadioClient::ScoParameters(const VoiceParameters& parameters) {
  FieldWriter request;
  PutVoiceParameters(request, parameters);
  return CallAndRead(*this, Request::kScoParameters, request, [](FieldReader&) {});
}

// The request has no fields; its code says everything.
DWORD RadioClient::ScoResetParameters() {
  FieldWriter request;
  return CallAndRead(*this, Request::kScoResetParameters, request, [](FieldReader&) {});
}

// Starts with the fields of ScoAnswer and appends the voice parameters, under a code of its own.
// The block is sent whatever the reason is, so the layout does not depend on it.
DWORD RadioClient::ScoAnswerWith(const BdAddr& peer, std::uint8_t reason, const VoiceParameters& offer) {
  FieldWriter request;
  request.Addr(peer).U8(reason);
  PutVoiceParameters(request, offer);
  return CallAndRead(*this, Request::kScoAnswerWith, request, [](FieldReader&) {});
}

}  // namespace platform::radio::service
