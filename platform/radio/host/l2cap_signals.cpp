/*
 * Turns bytes into L2CAP signalling structures and back. Received bytes go through ParseSignals,
 * which cuts a payload into commands; a Read function then takes the fields of one command, and
 * ParseOptions decodes the option bytes a configuration command carries. In the other direction
 * the Data builders make a command's body, SignalBytes puts the command header before it and
 * BasicFrame the channel header. Every integer wider than a byte is little-endian. No state is
 * kept between calls.
 */
#include "platform/radio/host/l2cap_signals.h"

#include "platform/base/bytes.h"

namespace platform::radio::l2cap {

using bytes::ByteReader;
using bytes::ByteWriter;

namespace {

// Two one-byte fields and five four-byte ones: 2 + 5 * 4 = 22.
constexpr std::size_t kQosLength = 22;

}  // namespace

// Empty input gives an object with nothing set. If a known option comes twice the later value
// wins, while unknown types are listed once per occurrence.
std::optional<ConfigOptions> ParseOptions(ByteSpan data) {
  ConfigOptions options;
  ByteReader r(data);
  while (r.remaining() > 0) {
    const std::uint8_t type = r.U8();
    const std::uint8_t length = r.U8();
    auto value = r.Take(length);
    // One check covers type, length and value, because a failed read leaves the reader not ok.
    // {0x01} fails for want of a length, {0x01, 0x02, 0x00} for want of a second value byte.
    if (!r.ok()) return std::nullopt;
    ByteReader v(value);
    // The hint bit is masked off before the type is matched, so 0x81 is read as an MTU and held to
    // the same length check as 0x01.
    switch (type & ~config::kHint) {
      case config::kOptionMtu:
        if (length != 2) return std::nullopt;
        options.mtu = v.U16Le();
        break;
      case config::kOptionFlushTimeout:
        if (length != 2) return std::nullopt;
        options.flushTimeout = v.U16Le();
        break;
      case config::kOptionQos: {
        if (length != kQosLength) return std::nullopt;
        Qos qos;
        qos.flags = v.U8();
        qos.serviceType = v.U8();
        qos.tokenRate = v.U32Le();
        qos.tokenBucketSize = v.U32Le();
        qos.peakBandwidth = v.U32Le();
        qos.latency = v.U32Le();
        qos.delayVariation = v.U32Le();
        options.qos = qos;
        break;
      }
      case config::kOptionRetransmission:
        // The value is the mode and eight more bytes; only the mode is kept.
        if (length != 9) return std::nullopt;
        options.mode = v.U8();
        break;
      default:
        // 0x87 has the hint bit and is skipped without trace; 0x07 does not, and is listed so that
        // the caller can refuse it.
        if ((type & config::kHint) == 0) options.unknown.push_back(type);
        break;
    }
  }
  return options;
}

// Adds to whatever out already holds, which lets the configuration builders write their fixed
// fields first. Options are written in a fixed order, and the types in `unknown` are not written
// at all.
void AppendOptions(Bytes& out, const ConfigOptions& options) {
  ByteWriter w(out);
  if (options.mtu) w.U8(config::kOptionMtu).U8(2).U16Le(*options.mtu);
  if (options.flushTimeout) w.U8(config::kOptionFlushTimeout).U8(2).U16Le(*options.flushTimeout);
  if (options.qos) {
    const Qos& q = *options.qos;
    w.U8(config::kOptionQos).U8(kQosLength).U8(q.flags).U8(q.serviceType).U32Le(q.tokenRate);
    w.U32Le(q.tokenBucketSize).U32Le(q.peakBandwidth).U32Le(q.latency).U32Le(q.delayVariation);
  }
  // Eight zero bytes fill the option up to the nine that ParseOptions demands.
  if (options.mode) w.U8(config::kOptionRetransmission).U8(9).U8(*options.mode).Zeros(8);
}

// An empty payload is valid and makes no call. The data handed to the callback is a span, so a
// callback that needs the bytes later has to copy them.
bool ParseSignals(ByteSpan payload, const std::function<void(const Signal&)>& each) {
  ByteReader r(payload);
  while (r.remaining() > 0) {
    Signal signal;
    signal.code = r.U8();
    signal.identifier = r.U8();
    const std::uint16_t length = r.U16Le();
    signal.data = r.Take(length);
    // Checked before the callback runs, so a command that is cut short is never handed on.
    if (!r.ok()) return false;
    each(signal);
  }
  return true;
}

// The length counts the data without the header: an echo request with identifier 1 and data 'a'
// becomes 08 01 01 00 61.
Bytes SignalBytes(std::uint8_t code, std::uint8_t identifier, ByteSpan data) {
  Bytes out;
  ByteWriter(out).U8(code).U8(identifier).U16Le(static_cast<std::uint16_t>(data.size())).Bytes(data);
  return out;
}

Bytes BasicFrame(std::uint16_t cid, ByteSpan payload) {
  Bytes out;
  out.reserve(payload.size() + 4);
  ByteWriter(out).U16Le(static_cast<std::uint16_t>(payload.size())).U16Le(cid).Bytes(payload);
  return out;
}

std::optional<ConnectionRequest> ReadConnectionRequest(ByteSpan data) {
  ByteReader r(data);
  // Braces evaluate their elements left to right, which guarantees that the PSM is read before the
  // channel id. Arguments in parentheses would have no such order.
  ConnectionRequest out{r.U16Le(), r.U16Le()};
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<ConnectionResponse> ReadConnectionResponse(ByteSpan data) {
  ByteReader r(data);
  ConnectionResponse out;
  out.destinationCid = r.U16Le();
  out.sourceCid = r.U16Le();
  out.result = r.U16Le();
  out.status = r.U16Le();
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<ConfigureRequest> ReadConfigureRequest(ByteSpan data) {
  ByteReader r(data);
  ConfigureRequest out;
  out.destinationCid = r.U16Le();
  out.flags = r.U16Le();
  if (!r.ok()) return std::nullopt;
  // What follows the four fixed bytes stays undecoded and is a view into data, so the result must
  // not outlive that buffer.
  out.options = data.subspan(r.position());
  return out;
}

std::optional<ConfigureResponse> ReadConfigureResponse(ByteSpan data) {
  ByteReader r(data);
  ConfigureResponse out;
  out.sourceCid = r.U16Le();
  out.flags = r.U16Le();
  out.result = r.U16Le();
  if (!r.ok()) return std::nullopt;
  // The options start at byte 6 here, after three fields, and again are only a view.
  out.options = data.subspan(r.position());
  return out;
}

std::optional<DisconnectionRequest> ReadDisconnectionRequest(ByteSpan data) {
  ByteReader r(data);
  DisconnectionRequest out;
  out.destinationCid = r.U16Le();
  out.sourceCid = r.U16Le();
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<std::uint16_t> ReadInformationRequest(ByteSpan data) {
  ByteReader r(data);
  const std::uint16_t type = r.U16Le();
  if (!r.ok()) return std::nullopt;
  return type;
}

std::optional<InformationResponse> ReadInformationResponse(ByteSpan data) {
  ByteReader r(data);
  InformationResponse out;
  out.infoType = r.U16Le();
  out.result = r.U16Le();
  if (!r.ok()) return std::nullopt;
  out.data = data.subspan(r.position());
  return out;
}

Bytes CommandRejectData(std::uint16_t reason, ByteSpan extra) {
  Bytes out;
  ByteWriter(out).U16Le(reason).Bytes(extra);
  return out;
}

Bytes ConnectionRequestData(std::uint16_t psm, std::uint16_t sourceCid) {
  Bytes out;
  ByteWriter(out).U16Le(psm).U16Le(sourceCid);
  return out;
}

Bytes ConnectionResponseData(std::uint16_t destinationCid, std::uint16_t sourceCid, std::uint16_t result,
                             std::uint16_t status) {
  Bytes out;
  ByteWriter(out).U16Le(destinationCid).U16Le(sourceCid).U16Le(result).U16Le(status);
  return out;
}

Bytes ConfigureRequestData(std::uint16_t destinationCid, std::uint16_t flags, const ConfigOptions& options) {
  Bytes out;
  ByteWriter(out).U16Le(destinationCid).U16Le(flags);
  AppendOptions(out, options);
  return out;
}

Bytes ConfigureResponseData(std::uint16_t sourceCid, std::uint16_t flags, std::uint16_t result,
                            const ConfigOptions& options) {
  Bytes out;
  ByteWriter(out).U16Le(sourceCid).U16Le(flags).U16Le(result);
  AppendOptions(out, options);
  return out;
}

// Takes options already in wire form, so it can carry ones that AppendOptions has no way to write,
// such as an unknown option.
Bytes ConfigureResponseRaw(std::uint16_t sourceCid, std::uint16_t flags, std::uint16_t result, ByteSpan options) {
  Bytes out;
  ByteWriter(out).U16Le(sourceCid).U16Le(flags).U16Le(result).Bytes(options);
  return out;
}

Bytes DisconnectionData(std::uint16_t destinationCid, std::uint16_t sourceCid) {
  Bytes out;
  ByteWriter(out).U16Le(destinationCid).U16Le(sourceCid);
  return out;
}

Bytes InformationRequestData(std::uint16_t infoType) {
  Bytes out;
  ByteWriter(out).U16Le(infoType);
  return out;
}

Bytes InformationResponseData(std::uint16_t infoType, std::uint16_t result, ByteSpan data) {
  Bytes out;
  ByteWriter(out).U16Le(infoType).U16Le(result).Bytes(data);
  return out;
}

}  // namespace platform::radio::l2cap
