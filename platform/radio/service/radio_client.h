// The client library of the radio service: one call per request of service_protocol.h, for the
// faces (drivers' request codes, the Windows radio API) that run in the machine's processes.
// Every call returns ERROR_SUCCESS or the service's error code (ERROR_BROKEN_PIPE when the service
// went away). Calls may be made from several threads at once: each call in flight uses a
// connection of its own from a small pool, all of them this process's, so a blocking wait on one
// thread never holds up another thread's call.
//
//   auto client = RadioClient::Open(MachineRoot(), &error);   // starts the service when needed
//   std::uint32_t port = 0;
//   client->PortConnect(peer, 3, &port);
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/radio/sdp/sdp_pdu.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/radio/air/hci_fields.h"
#include "platform/radio/service/service_frame.h"

namespace platform::radio::service {

struct LocalDevice {
  BdAddr address;
  std::uint32_t classOfDevice = 0;
  std::string name;
};

struct FoundDevice {
  BdAddr address;
  std::uint32_t classOfDevice = 0;
};

struct LinkSummary {
  std::uint16_t handle = 0;
  BdAddr peer;
  bool outgoing = false;
  bool authenticated = false;
  bool encrypted = false;
};

struct SniffParameters {
  std::uint16_t maxInterval = 0;
  std::uint16_t minInterval = 0;
  std::uint16_t attempt = 0;
  std::uint16_t timeout = 0;
};

// A voice link's parameters in HCI Setup Synchronous Connection's forms.
inline constexpr std::uint16_t kAnyVoiceLatency = 0xFFFF;  // the maximum latency "don't care"
struct VoiceParameters {
  std::uint32_t transmitBandwidth = 0;
  std::uint32_t receiveBandwidth = 0;
  std::uint16_t maxLatency = 0;
  std::uint16_t voiceSetting = 0;
  std::uint8_t retransmissionEffort = 0;
  std::uint16_t packetTypes = 0;
};

struct SecurityQuestion {
  enum Kind : std::uint8_t { kNone = 0, kAuthorization = 1, kPin = 2 };
  Kind kind = kNone;
  BdAddr peer;
  std::uint32_t classOfDevice = 0;
  std::uint8_t serviceId = 0;
  std::string deviceName;
  std::string serviceName;
};

struct PortEvent {
  std::uint32_t events = 0;
  std::optional<std::uint32_t> code;  // a management code (rfcomm::PortCode) when one came
  PortState state = PortState::kClosed;
};

// A port's frame size (0: as large as the link allows) and its security demands (kDemand... bits of
// security_gate.h).
struct PortOptions {
  std::uint16_t frameSize = 0;
  std::uint8_t demands = 0;
  // A server port that is closed when its connection ends instead of listening again.
  bool oneConnection = false;
};

struct PortStatus {
  std::uint8_t peerModemBits = 0;
  std::uint8_t signals = 0;
  std::uint8_t lineErrors = 0;
  std::uint32_t available = 0;
  std::uint32_t bytesSent = 0;
  std::uint32_t bytesReceived = 0;
};

// A port's connection: its peer and link, and the counts of rfcomm::ConnectionStats.
struct PortConnection {
  BdAddr peer;
  std::uint16_t aclHandle = 0;
  std::uint16_t frameSize = 0;
  std::uint32_t connected = 0;
  std::uint32_t signalStrength = 0;
  std::uint32_t bytesSent = 0;
  std::uint32_t bytesReceived = 0;
  std::uint32_t secondsConnected = 0;
};

struct L2capChannelInfo {
  std::uint16_t localMtu = 0;
  std::uint16_t peerMtu = 0;
  std::uint16_t aclHandle = 0;
  BdAddr peer;
};

// An application-driven channel's configuration, with the options of the L2CAP configuration
// requests and responses; result is 0 in requests.
struct L2capAppConfig {
  std::uint16_t result = 0;
  std::uint16_t flags = 0;
  bool mtuPresent = false;
  std::uint16_t mtu = 0;
  bool flushPresent = false;
  std::uint16_t flushTimeout = 0;
  bool qosPresent = false;
  std::uint8_t qosFlags = 0;
  std::uint8_t serviceType = 0;
  std::uint32_t tokenRate = 0;
  std::uint32_t tokenBucketSize = 0;
  std::uint32_t peakBandwidth = 0;
  std::uint32_t latency = 0;
  std::uint32_t delayVariation = 0;
  friend bool operator==(const L2capAppConfig&, const L2capAppConfig&) = default;
};
void WriteL2capAppConfig(FieldWriter& out, const L2capAppConfig& config);
L2capAppConfig ReadL2capAppConfig(FieldReader& in);

struct L2capAppEvent {
  L2capAppEventKind kind = L2capAppEventKind::kNone;
  std::uint16_t cid = 0;
  std::uint16_t value = 0;
  BdAddr peer;
  std::uint8_t identifier = 0;
  L2capAppConfig config;
  Bytes data;
};

struct L2capAppStats {
  std::uint32_t bytesSent = 0;
  std::uint32_t bytesReceived = 0;
  std::uint32_t secondsOpen = 0;
  std::int8_t rssi = 0;  // of the channel's link
};

struct LocalVersion {
  std::uint8_t hciVersion = 0;
  std::uint16_t hciRevision = 0;
  std::uint8_t lmpVersion = 0;
  std::uint16_t manufacturer = 0;
  std::uint16_t lmpSubversion = 0;
};

struct RemoteVersion {
  std::uint8_t lmpVersion = 0;
  std::uint16_t manufacturer = 0;
  std::uint16_t lmpSubversion = 0;
};

// Scan settings of kSetScan; an interval of 0 leaves that activity as it is.
struct ScanSettings {
  std::uint8_t scanEnable = 0;
  std::uint8_t inquiryScanType = 0;
  std::uint16_t inquiryScanInterval = 0;
  std::uint16_t inquiryScanWindow = 0;
  std::uint8_t pageScanType = 0;
  std::uint16_t pageScanInterval = 0;
  std::uint16_t pageScanWindow = 0;
};

// One filter entry: a device by address (type 2), or a class of device under a mask (type 1).
struct DeviceFilter {
  static constexpr std::uint8_t kClass = 1;
  static constexpr std::uint8_t kAddress = 2;
  std::uint8_t type = kAddress;
  BdAddr address;
  std::uint32_t classOfDevice = 0;
  std::uint32_t classMask = 0;
};

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::kNone;
  BdAddr peer;
  std::uint16_t handle = 0;
  std::uint32_t value = 0;
  bool flag = false;
  std::string name;
  Bytes key;
};

// The service's program: PLATFORM_RADIO_SERVICE_PROGRAM when set, else this build's.
std::filesystem::path RadioServiceProgram();

class RadioClient {
 public:
  // The service of the machine root, started when nobody serves it.
  static std::unique_ptr<RadioClient> Open(const std::filesystem::path& machineRoot, std::string* error);
  // A service at a socket (one hosted by a test); nothing is started.
  static std::unique_ptr<RadioClient> Attach(const std::filesystem::path& socket);
  ~RadioClient();
  RadioClient(const RadioClient&) = delete;
  RadioClient& operator=(const RadioClient&) = delete;

  // Local device, discovery, links.
  DWORD LocalInfo(LocalDevice* device);
  DWORD Inquiry(std::uint8_t length, std::uint8_t maxResponses, std::vector<FoundDevice>* found);
  DWORD RemoteName(const BdAddr& peer, std::uint8_t* hciStatus, std::string* name);
  DWORD Links(std::vector<LinkSummary>* links);

  // Pairing and security.
  DWORD Bond(const BdAddr& peer, const std::string& pin, std::uint8_t* hciStatus);
  DWORD Unpair(const BdAddr& peer);
  DWORD SetSecurityLevel(bool originator, std::uint8_t serviceId, std::uint16_t level, std::uint16_t psm,
                         std::uint32_t protocol, std::uint32_t channel, const std::string& name);
  DWORD RegisterSecurityApplication();
  DWORD WaitSecurityQuestion(std::uint32_t timeoutMs, SecurityQuestion* question);
  DWORD Authorize(const BdAddr& peer, std::uint8_t result, std::uint64_t trustedMask, bool* waited = nullptr);
  DWORD PinReply(const BdAddr& peer, std::uint8_t result, const std::string& pin, std::uint64_t trustedMask,
                 bool* waited = nullptr);

  // Local settings, versions, devices and filters; hciStatus receives the radio's answer.
  DWORD SetLocalName(const std::string& name, std::uint8_t* hciStatus);
  DWORD SetClassOfDevice(std::uint32_t classOfDevice, std::uint8_t* hciStatus);
  DWORD SetScan(const ScanSettings& settings, std::uint8_t* hciStatus);
  DWORD ReadLocalVersion(std::uint8_t* hciStatus, LocalVersion* version);
  // Needs a link to the peer (else the status is "unknown connection").
  DWORD ReadRemoteVersion(const BdAddr& peer, std::uint8_t* hciStatus, RemoteVersion* version);
  // The LMP features of the link to the peer (needs a link, as ReadRemoteVersion).
  DWORD ReadRemoteFeatures(const BdAddr& peer, std::uint8_t* hciStatus, std::array<std::uint8_t, 8>* features);
  // An HCI command passed to the controller as it is (radio_client_raw_hci.cpp): the code and
  // parameters of the event that answered it (see Request::kRawHciCommand).
  DWORD RawHciCommand(std::uint16_t opcode, ByteSpan params, std::uint8_t* eventCode, Bytes* eventParams);
  DWORD AddDevice(const BdAddr& peer, std::uint32_t classOfDevice, const std::string& name,
                  std::uint64_t trustedMask, const std::optional<hci::LinkKey>& key);
  DWORD CancelInquiry();
  DWORD SetSecurityMode(std::uint8_t mode);
  DWORD SetPinType(bool fixed, const std::string& pin);
  DWORD SetInquiryFilters(const std::vector<DeviceFilter>& filters, std::uint8_t* hciStatus);
  DWORD SetDeviceFilters(const std::vector<DeviceFilter>& filters);
  // Device events: each subscription has a queue of its own (Close ends it); a time-out answers
  // with kind kNone.
  DWORD SubscribeDeviceEvents(std::uint32_t* subscription);
  DWORD WaitDeviceEvent(std::uint32_t subscription, std::uint32_t timeoutMs, DeviceEvent* event);

  // RFCOMM.
  DWORD AllocateChannel(std::uint8_t* channel);
  DWORD FreeChannel(std::uint8_t channel);
  DWORD PortListen(std::uint8_t channel, std::uint32_t* port, const PortOptions& options = {});
  DWORD PortConnect(const BdAddr& peer, std::uint8_t channel, std::uint32_t* port, const PortOptions& options = {});
  DWORD PortSetSecurity(std::uint32_t port, std::uint8_t demands);
  // Waits for any of the mask's events or a management code; a time-out answers with nothing.
  DWORD PortWait(std::uint32_t port, std::uint32_t mask, std::uint32_t timeoutMs, PortEvent* event);
  // The same wait, with up to `most` bytes of the data that came with its events.
  DWORD PortWaitRead(std::uint32_t port, std::uint32_t mask, std::uint32_t timeoutMs, std::size_t most,
                     PortEvent* event, Bytes* data);
  DWORD PortRead(std::uint32_t port, std::size_t most, Bytes* data);
  DWORD PortWrite(std::uint32_t port, ByteSpan data, std::uint32_t* written);
  DWORD PortSetSignals(std::uint32_t port, std::uint8_t signals);
  DWORD PortGetStatus(std::uint32_t port, PortStatus* status);
  DWORD PortSetEventMask(std::uint32_t port, std::uint32_t mask);
  DWORD PortPurge(std::uint32_t port);
  DWORD PortGetConnection(std::uint32_t port, PortConnection* connection);
  // Another process's port, named by its owner, handle and peer: its connection, or its close.
  // ERROR_NOT_FOUND unless all three match.
  DWORD ForeignPortConnection(std::uint32_t owner, std::uint32_t port, const BdAddr& peer, PortConnection* connection);
  DWORD ForeignPortClose(std::uint32_t owner, std::uint32_t port, const BdAddr& peer);

  // L2CAP. psm 0 allocates a dynamic one.
  DWORD L2capListen(std::uint16_t psm, std::uint16_t mtu, std::uint32_t* listener, std::uint16_t* listening);
  DWORD L2capAccept(std::uint32_t listener, std::uint32_t timeoutMs, std::uint32_t* channel);
  DWORD L2capOpen(const BdAddr& peer, std::uint16_t psm, std::uint16_t mtu, std::uint16_t* result,
                  std::uint32_t* channel);
  DWORD L2capSend(std::uint32_t channel, ByteSpan sdu, bool* queued);
  DWORD L2capReceive(std::uint32_t channel, std::uint32_t timeoutMs, bool* got, Bytes* sdu);
  DWORD L2capGetInfo(std::uint32_t channel, L2capChannelInfo* info);

  // Application-driven L2CAP (kL2capApp* requests). A PSM allocated for a service id stays this
  // process's until its handle is closed.
  DWORD L2capAppAllocatePsm(const std::array<std::uint8_t, 16>& serviceId, std::uint32_t* handle, std::uint16_t* psm);
  DWORD L2capAppRegister(std::uint16_t psm, std::uint32_t* registration);
  // A time-out answers with kind kNone.
  DWORD L2capAppWaitEvent(std::uint32_t registration, std::uint32_t timeoutMs, L2capAppEvent* event);
  DWORD L2capAppConnectRsp(std::uint32_t registration, const BdAddr& peer, std::uint8_t identifier, std::uint16_t cid,
                           std::uint16_t result, std::uint16_t status, bool* done);
  // Accepts the channel once its link meets the demands (kDemand... bits of security_gate.h).
  DWORD L2capAppConnectRspSecured(std::uint32_t registration, const BdAddr& peer, std::uint8_t identifier,
                                  std::uint16_t cid, std::uint8_t demands, L2capSecuredAnswer* answer);
  DWORD L2capAppConfigReq(std::uint32_t registration, std::uint16_t cid, const L2capAppConfig& config, bool* done);
  DWORD L2capAppConfigRsp(std::uint32_t registration, std::uint16_t cid, const L2capAppConfig& config, bool* done);
  DWORD L2capAppDisconnectReq(std::uint32_t registration, std::uint16_t cid, bool* done);
  DWORD L2capAppDisconnectRsp(std::uint32_t registration, std::uint16_t cid, bool* done);
  // *answer: 0 failed, 1 taken, 2 congested and not taken (after waiting up to waitMs for room).
  DWORD L2capAppWrite(std::uint32_t registration, std::uint16_t cid, std::uint32_t waitMs, ByteSpan data,
                      std::uint8_t* answer);
  DWORD L2capAppGetStats(std::uint32_t registration, std::uint16_t cid, L2capAppStats* stats);
  // Another process's application-driven channel by its owner, local CID and peer
  // (ERROR_NOT_FOUND unless all three match): its statistics, or its close.
  DWORD ForeignL2capStats(std::uint32_t owner, std::uint16_t cid, const BdAddr& peer, L2capAppStats* stats);
  DWORD ForeignL2capClose(std::uint32_t owner, std::uint16_t cid, const BdAddr& peer);

  // SDP.
  DWORD SdpAddRecord(ByteSpan attributeList, std::uint32_t* record);
  // The record's service bits are OR-ed into the local class of device while it lives.
  DWORD SdpAddServiceRecord(ByteSpan attributeList, std::uint32_t serviceBits, std::uint32_t* record);
  DWORD SdpRemoveRecord(std::uint32_t record);
  DWORD SdpSearchAttributes(const BdAddr& peer, const std::vector<sdp::Uuid>& pattern,
                            const std::vector<sdp::AttributeRange>& ranges, std::uint8_t* sdpStatus, Bytes* raw);

  // SCO.
  // packetTypes (Setup Synchronous Connection's form): those the link may use in place of the set
  // voice parameters' own; 0 keeps those.
  DWORD ScoConnect(const BdAddr& peer, std::uint8_t* hciStatus, std::uint32_t* link, std::uint16_t packetTypes = 0);
  DWORD ScoAccept(std::uint32_t timeoutMs, std::uint32_t* link);
  DWORD ScoSend(std::uint32_t link, ByteSpan voice);
  DWORD ScoReceive(std::uint32_t link, std::uint32_t timeoutMs, bool* got, Bytes* voice);

  // Per ACL link, by peer (ERROR_NOT_FOUND without a link); hciStatus receives the radio's answer.
  DWORD LinkSniff(const BdAddr& peer, const SniffParameters& sniff, std::uint8_t* hciStatus);
  DWORD LinkExitSniff(const BdAddr& peer, std::uint8_t* hciStatus);
  DWORD LinkState(const BdAddr& peer, std::uint8_t* mode, std::uint8_t* role);
  DWORD LinkSwitchRole(const BdAddr& peer, std::uint8_t role, std::uint8_t* hciStatus);
  DWORD LinkExitPark(const BdAddr& peer, std::uint8_t* hciStatus);
  DWORD LinkPacketTypes(const BdAddr& peer, std::uint16_t types, std::uint8_t* hciStatus);
  DWORD LinkSupervisionTimeout(const BdAddr& peer, std::uint16_t timeout, std::uint8_t* hciStatus);
  DWORD LinkRssi(const BdAddr& peer, std::uint8_t* hciStatus, std::int8_t* rssi);
  // Ends a SCO link of either side by its HCI handle (as the device events name it).
  DWORD ScoDisconnect(std::uint16_t scoHandle);
  // Incoming SCO requests held for ScoAnswer (0 accepts) while on; kScoRequest events tell of them.
  DWORD ScoHoldRequests(bool on);
  DWORD ScoAnswer(const BdAddr& peer, std::uint8_t reason);
  // The parameters of the voice links this radio sets up or accepts from now on.
  DWORD ScoParameters(const VoiceParameters& parameters);
  // The radio's own voice parameters again.
  DWORD ScoResetParameters();
  // ScoAnswer whose acceptance offers these parameters instead of the set ones.
  DWORD ScoAnswerWith(const BdAddr& peer, std::uint8_t reason, const VoiceParameters& offer);

  DWORD Close(std::uint32_t handle);

  // The process serving this client (its peer on the socket), 0 when it cannot be reached.
  pid_t ServicePid();

  // One raw request: the answer's status, its payload in *payload.
  DWORD Call(Request code, ByteSpan payload, Bytes* answer);

 private:
  explicit RadioClient(std::filesystem::path socket) : socket_(std::move(socket)) {}
  int TakeConnection();
  void GiveBack(int fd);

  std::filesystem::path socket_;
  std::mutex lock_;
  std::vector<int> idle_;
};

}  // namespace platform::radio::service
