// The client's application-driven L2CAP calls and the configuration's fields on the wire.
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/radio_client_call.h"

namespace platform::radio::service {

// Writes every value even when its present flag is false, so the block has one fixed layout
// whatever is set. The fields take 4 + 3 + 3 + 3 + 20 = 33 bytes at their named widths.
// ReadL2capAppConfig takes them back in the same order; a field added or moved here must be added
// or moved there too.
void WriteL2capAppConfig(FieldWriter& out, const L2capAppConfig& config) {
  out.U16(config.result).U16(config.flags);
  out.U8(config.mtuPresent).U16(config.mtu);
  out.U8(config.flushPresent).U16(config.flushTimeout);
  out.U8(config.qosPresent).U8(config.qosFlags).U8(config.serviceType);
  out.U32(config.tokenRate).U32(config.tokenBucketSize).U32(config.peakBandwidth).U32(config.latency);
  out.U32(config.delayVariation);
}

// Takes the fields in the order WriteL2capAppConfig puts them, one per statement so that the order
// is fixed. It reports no short input itself: the Whole check in CallAndRead comes after it, so
// the result counts only when the call returned ERROR_SUCCESS.
L2capAppConfig ReadL2capAppConfig(FieldReader& in) {
  L2capAppConfig config;
  config.result = in.U16Le();
  config.flags = in.U16Le();
  config.mtuPresent = in.U8() != 0;
  config.mtu = in.U16Le();
  config.flushPresent = in.U8() != 0;
  config.flushTimeout = in.U16Le();
  config.qosPresent = in.U8() != 0;
  config.qosFlags = in.U8();
  config.serviceType = in.U8();
  config.tokenRate = in.U32Le();
  config.tokenBucketSize = in.U32Le();
  config.peakBandwidth = in.U32Le();
  config.latency = in.U32Le();
  config.delayVariation = in.U32Le();
  return config;
}

namespace {

// For requests answered by a single yes/no byte, where any nonzero value reads as true. The
// returned status tells whether the call worked, *done what the service answered; when the call
// fails before an answer is read, *done keeps its old value.
DWORD ChannelCall(RadioClient& client, Request code, FieldWriter& request, bool* done) {
  return CallAndRead(client, code, request, [&](FieldReader& in) { *done = in.U8() != 0; });
}

// A configuration request and its response have the same fields on the wire, registration, cid and
// then the configuration block, so the code alone tells them apart.
DWORD ConfigCall(RadioClient& client, Request code, std::uint32_t registration, std::uint16_t cid,
                 const L2capAppConfig& config, bool* done) {
  FieldWriter request;
  request.U32(registration).U16(cid);
  WriteL2capAppConfig(request, config);
  return ChannelCall(client, code, request, done);
}

}  // namespace

DWORD RadioClient::L2capAppAllocatePsm(const std::array<std::uint8_t, 16>& serviceId, std::uint32_t* handle,
                                       std::uint16_t* psm) {
  FieldWriter request;
  request.Raw(serviceId);
  // The reader runs inside CallAndRead, before it returns, which is why it can capture the out
  // pointers by reference. A failed status skips it and leaves both outputs untouched.
  return CallAndRead(*this, Request::kL2capAppAllocatePsm, request, [&](FieldReader& in) {
    *handle = in.U32Le();
    *psm = in.U16Le();
  });
}

DWORD RadioClient::L2capAppRegister(std::uint16_t psm, std::uint32_t* registration) {
  FieldWriter request;
  request.U16(psm);
  return CallAndRead(*this, Request::kL2capAppRegister, request, [&](FieldReader& in) { *registration = in.U32Le(); });
}

// Every event kind comes in the same layout, so all fields are read whatever kind says. On
// ERROR_INVALID_DATA the event may already be partly overwritten.
DWORD RadioClient::L2capAppWaitEvent(std::uint32_t registration, std::uint32_t timeoutMs, L2capAppEvent* event) {
  FieldWriter request;
  request.U32(registration).U32(timeoutMs);
  return CallAndRead(*this, Request::kL2capAppWaitEvent, request, [&](FieldReader& in) {
    event->kind = static_cast<L2capAppEventKind>(in.U8());
    event->cid = in.U16Le();
    event->value = in.U16Le();
    event->peer = in.Addr();
    event->identifier = in.U8();
    // The configuration block must be consumed in full here, since the data run starts right
    // behind it.
    event->config = ReadL2capAppConfig(in);
    event->data = in.Run();
  });
}

DWORD RadioClient::L2capAppConnectRsp(std::uint32_t registration, const BdAddr& peer, std::uint8_t identifier,
                                      std::uint16_t cid, std::uint16_t result, std::uint16_t status, bool* done) {
  FieldWriter request;
  request.U32(registration).Addr(peer).U8(identifier).U16(cid).U16(result).U16(status);
  return ChannelCall(*this, Request::kL2capAppConnectRsp, request, done);
}

// Begins with the same fields as L2capAppConnectRsp, but one demands byte stands in place of
// result and status. The answer is an enumeration value, not the yes/no byte of ChannelCall.
DWORD RadioClient::L2capAppConnectRspSecured(std::uint32_t registration, const BdAddr& peer, std::uint8_t identifier,
                                             std::uint16_t cid, std::uint8_t demands, L2capSecuredAnswer* answer) {
  FieldWriter request;
  request.U32(registration).Addr(peer).U8(identifier).U16(cid).U8(demands);
  return CallAndRead(*this, Request::kL2capAppConnectRspSecured, request,
                     [&](FieldReader& in) { *answer = static_cast<L2capSecuredAnswer>(in.U8()); });
}

DWORD RadioClient::L2capAppConfigReq(std::uint32_t registration, std::uint16_t cid, const L2capAppConfig& config,
                                     bool* done) {
  return ConfigCall(*this, Request::kL2capAppConfigReq, registration, cid, config, done);
}

DWORD RadioClient::L2capAppConfigRsp(std::uint32_t registration, std::uint16_t cid, const L2capAppConfig& config,
                                     bool* done) {
  return ConfigCall(*this, Request::kL2capAppConfigRsp, registration, cid, config, done);
}

// Has the same fields as L2capAppDisconnectRsp; only the request code separates the two.
DWORD RadioClient::L2capAppDisconnectReq(std::uint32_t registration, std::uint16_t cid, bool* done) {
  FieldWriter request;
  request.U32(registration).U16(cid);
  return ChannelCall(*this, Request::kL2capAppDisconnectReq, request, done);
}

DWORD RadioClient::L2capAppDisconnectRsp(std::uint32_t registration, std::uint16_t cid, bool* done) {
  FieldWriter request;
  request.U32(registration).U16(cid);
  return ChannelCall(*this, Request::kL2capAppDisconnectRsp, request, done);
}

// The data goes last, after the fixed fields. The answer byte is passed on as it came, not reduced
// to a bool, so the caller can tell its nonzero values apart.
DWORD RadioClient::L2capAppWrite(std::uint32_t registration, std::uint16_t cid, std::uint32_t waitMs, ByteSpan data,
                                 std::uint8_t* answer) {
  FieldWriter request;
  request.U32(registration).U16(cid).U32(waitMs).Run(data);
  return CallAndRead(*this, Request::kL2capAppWrite, request, [&](FieldReader& in) { *answer = in.U8(); });
}

namespace {

// A channel's statistics as the service writes them.
void ReadAppStats(FieldReader& in, L2capAppStats* stats) {
  stats->bytesSent = in.U32Le();
  stats->bytesReceived = in.U32Le();
  stats->secondsOpen = in.U32Le();
  // The signed value travels as an unsigned byte and the cast restores its sign: 0xC4 (196)
  // becomes -60.
  stats->rssi = static_cast<std::int8_t>(in.U8());
}

}  // namespace

DWORD RadioClient::L2capAppGetStats(std::uint32_t registration, std::uint16_t cid, L2capAppStats* stats) {
  FieldWriter request;
  request.U32(registration).U16(cid);
  return CallAndRead(*this, Request::kL2capAppStats, request, [&](FieldReader& in) { ReadAppStats(in, stats); });
}

// Names the channel by owner, cid and peer instead of by a registration. The answer has the same
// layout as that of L2capAppGetStats, hence the shared reader.
DWORD RadioClient::ForeignL2capStats(std::uint32_t owner, std::uint16_t cid, const BdAddr& peer,
                                     L2capAppStats* stats) {
  FieldWriter request;
  request.U32(owner).U16(cid).Addr(peer);
  return CallAndRead(*this, Request::kForeignL2capStats, request, [&](FieldReader& in) { ReadAppStats(in, stats); });
}

// The answer has no fields, so the returned status is the whole result.
DWORD RadioClient::ForeignL2capClose(std::uint32_t owner, std::uint16_t cid, const BdAddr& peer) {
  FieldWriter request;
  request.U32(owner).U16(cid).Addr(peer);
  return CallAndRead(*this, Request::kForeignL2capClose, request, [](FieldReader&) {});
}

}  // namespace platform::radio::service
