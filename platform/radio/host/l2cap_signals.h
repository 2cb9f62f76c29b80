// The L2CAP signalling channel's wire form: the commands of a C-frame, configuration options, and
// the builders of every command this host sends. Everything from a peer is parsed with bounds
// checks; what does not parse is reported, never read past.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/radio/l2cap_channel.h"

namespace platform::radio::l2cap {

inline constexpr std::uint16_t kSignallingCid = 0x0001;
inline constexpr std::uint16_t kConnectionlessCid = 0x0002;
inline constexpr std::uint16_t kFirstDynamicCid = 0x0040;
// The largest C-frame payload this host takes on the signalling channel.
inline constexpr std::uint16_t kSignallingMtu = 672;

namespace code {
inline constexpr std::uint8_t kCommandReject = 0x01;
inline constexpr std::uint8_t kConnectionRequest = 0x02;
inline constexpr std::uint8_t kConnectionResponse = 0x03;
inline constexpr std::uint8_t kConfigureRequest = 0x04;
inline constexpr std::uint8_t kConfigureResponse = 0x05;
inline constexpr std::uint8_t kDisconnectionRequest = 0x06;
inline constexpr std::uint8_t kDisconnectionResponse = 0x07;
inline constexpr std::uint8_t kEchoRequest = 0x08;
inline constexpr std::uint8_t kEchoResponse = 0x09;
inline constexpr std::uint8_t kInformationRequest = 0x0A;
inline constexpr std::uint8_t kInformationResponse = 0x0B;
}  // namespace code

namespace reject {
inline constexpr std::uint16_t kNotUnderstood = 0x0000;
inline constexpr std::uint16_t kSignallingMtuExceeded = 0x0001;
inline constexpr std::uint16_t kInvalidCid = 0x0002;
}  // namespace reject

// Results of Connection Response, and the status that goes with "pending".
namespace connect {
inline constexpr std::uint16_t kSuccess = 0x0000;
inline constexpr std::uint16_t kPending = 0x0001;
inline constexpr std::uint16_t kPsmNotSupported = 0x0002;
inline constexpr std::uint16_t kSecurityBlock = 0x0003;
inline constexpr std::uint16_t kNoResources = 0x0004;
inline constexpr std::uint16_t kNoInfo = 0x0000;
inline constexpr std::uint16_t kAuthenticationPending = 0x0001;
inline constexpr std::uint16_t kAuthorisationPending = 0x0002;
}  // namespace connect

namespace config {
inline constexpr std::uint16_t kSuccess = 0x0000;
inline constexpr std::uint16_t kUnacceptable = 0x0001;
inline constexpr std::uint16_t kRejected = 0x0002;
inline constexpr std::uint16_t kUnknownOptions = 0x0003;
inline constexpr std::uint8_t kOptionMtu = 0x01;
inline constexpr std::uint8_t kOptionFlushTimeout = 0x02;
inline constexpr std::uint8_t kOptionQos = 0x03;
inline constexpr std::uint8_t kOptionRetransmission = 0x04;
inline constexpr std::uint8_t kOptionFcs = 0x05;
inline constexpr std::uint8_t kHint = 0x80;
inline constexpr std::uint16_t kContinuation = 0x0001;  // the flags' C bit
}  // namespace config

namespace info {
inline constexpr std::uint16_t kConnectionlessMtu = 0x0001;
inline constexpr std::uint16_t kExtendedFeatures = 0x0002;
inline constexpr std::uint16_t kFixedChannels = 0x0003;
inline constexpr std::uint16_t kSuccess = 0x0000;
inline constexpr std::uint16_t kNotSupported = 0x0001;
}  // namespace info

struct Qos {
  std::uint8_t flags = 0;
  std::uint8_t serviceType = 0x01;  // best effort
  std::uint32_t tokenRate = 0;
  std::uint32_t tokenBucketSize = 0;
  std::uint32_t peakBandwidth = 0;
  std::uint32_t latency = 0xFFFFFFFF;
  std::uint32_t delayVariation = 0xFFFFFFFF;
  friend bool operator==(const Qos&, const Qos&) = default;
};

// The options of a Configure Request or Response.
struct ConfigOptions {
  std::optional<std::uint16_t> mtu;
  std::optional<std::uint16_t> flushTimeout;
  std::optional<Qos> qos;
  std::optional<std::uint8_t> mode;  // of the retransmission and flow control option
  std::vector<std::uint8_t> unknown;  // types of options that are not hints and not known here
  friend bool operator==(const ConfigOptions&, const ConfigOptions&) = default;
};

// Options from the wire; nullopt when an option runs past the end or has a wrong length.
std::optional<ConfigOptions> ParseOptions(ByteSpan bytes);
void AppendOptions(Bytes& out, const ConfigOptions& options);

// One command of a C-frame.
struct Signal {
  std::uint8_t code = 0;
  std::uint8_t identifier = 0;
  ByteSpan data;
};

// Splits a C-frame's payload into commands. False when a command's length runs past the payload
// (the commands before it were handed on).
bool ParseSignals(ByteSpan payload, const std::function<void(const Signal&)>& each);

// One command, with its 4-byte header.
Bytes SignalBytes(std::uint8_t code, std::uint8_t identifier, ByteSpan data);
// An L2CAP basic frame: length, channel id, payload.
Bytes BasicFrame(std::uint16_t cid, ByteSpan payload);

// The fixed-layout commands, read from a Signal's data (nullopt when short).
struct ConnectionRequest {
  std::uint16_t psm = 0;
  std::uint16_t sourceCid = 0;
};
struct ConnectionResponse {
  std::uint16_t destinationCid = 0;
  std::uint16_t sourceCid = 0;
  std::uint16_t result = 0;
  std::uint16_t status = 0;
};
struct ConfigureRequest {
  std::uint16_t destinationCid = 0;
  std::uint16_t flags = 0;
  ByteSpan options;
};
struct ConfigureResponse {
  std::uint16_t sourceCid = 0;
  std::uint16_t flags = 0;
  std::uint16_t result = 0;
  ByteSpan options;
};
struct DisconnectionRequest {
  std::uint16_t destinationCid = 0;
  std::uint16_t sourceCid = 0;
};
struct InformationResponse {
  std::uint16_t infoType = 0;
  std::uint16_t result = 0;
  ByteSpan data;
};

std::optional<ConnectionRequest> ReadConnectionRequest(ByteSpan data);
std::optional<ConnectionResponse> ReadConnectionResponse(ByteSpan data);
std::optional<ConfigureRequest> ReadConfigureRequest(ByteSpan data);
std::optional<ConfigureResponse> ReadConfigureResponse(ByteSpan data);
std::optional<DisconnectionRequest> ReadDisconnectionRequest(ByteSpan data);
std::optional<std::uint16_t> ReadInformationRequest(ByteSpan data);
std::optional<InformationResponse> ReadInformationResponse(ByteSpan data);

Bytes CommandRejectData(std::uint16_t reason, ByteSpan extra = {});
Bytes ConnectionRequestData(std::uint16_t psm, std::uint16_t sourceCid);
Bytes ConnectionResponseData(std::uint16_t destinationCid, std::uint16_t sourceCid, std::uint16_t result,
                             std::uint16_t status);
Bytes ConfigureRequestData(std::uint16_t destinationCid, std::uint16_t flags, const ConfigOptions& options);
Bytes ConfigureResponseData(std::uint16_t sourceCid, std::uint16_t flags, std::uint16_t result,
                            const ConfigOptions& options);
Bytes ConfigureResponseRaw(std::uint16_t sourceCid, std::uint16_t flags, std::uint16_t result, ByteSpan options);
Bytes DisconnectionData(std::uint16_t destinationCid, std::uint16_t sourceCid);
Bytes InformationRequestData(std::uint16_t infoType);
Bytes InformationResponseData(std::uint16_t infoType, std::uint16_t result, ByteSpan data);

// Whether a PSM has the form the protocol asks (odd, with the least significant bit of its upper
// byte clear).
constexpr bool ValidPsm(std::uint16_t psm) { return (psm & 0x0001) != 0 && (psm & 0x0100) == 0; }

}  // namespace platform::radio::l2cap
