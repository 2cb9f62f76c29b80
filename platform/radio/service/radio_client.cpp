/*
 * Turns radio operations into request and answer frames exchanged with the service process over a
 * local socket. A method writes its arguments as fields, Call sends them on a pooled connection
 * and waits for the reply, and the method reads the answer's fields back in the order they lie
 * there before Finish settles the result. The idle sockets are the state that concurrent calls
 * share; lock_ guards them and is held only while the pool is touched, not during a connect or an
 * exchange. Many methods assign their outputs before the status is judged, so outputs mean
 * something only after ERROR_SUCCESS.
 */
#include "platform/radio/service/radio_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/local_service.h"

#ifndef PLATFORM_RADIO_SERVICE_PATH
// The build can define this path; the fallback keeps the file compiling when it does not.
#define PLATFORM_RADIO_SERVICE_PATH ""
#endif

namespace platform::radio::service {

std::filesystem::path RadioServiceProgram() {
  return LocalServiceProgram("PLATFORM_RADIO_SERVICE_PROGRAM", PLATFORM_RADIO_SERVICE_PATH, "platform_radio_service");
}

namespace {

// The answer's payload, read field by field; a short answer fails the call.
DWORD Finish(DWORD status, const FieldReader& in) {
  // The service's own error goes first: an error answer may lack the fields, and judging them
  // would hide the real status behind ERROR_INVALID_DATA.
  if (status != ERROR_SUCCESS) return status;
  return in.Whole() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// A port's connection record.
DWORD ReadPortConnection(DWORD status, FieldReader& in, PortConnection* out) {
  // Returns before any field is read, so *out keeps its old contents when the call failed. The
  // reads below follow the answer's layout and must stay in this order.
  if (status != ERROR_SUCCESS) return status;
  out->peer = in.Addr();
  out->aclHandle = in.U16Le();
  out->frameSize = in.U16Le();
  out->connected = in.U32Le();
  out->signalStrength = in.U32Le();
  out->bytesSent = in.U32Le();
  out->bytesReceived = in.U32Le();
  out->secondsConnected = in.U32Le();
  return Finish(status, in);
}

}  // namespace

// Makes sure a service is running for this root, then attaches to its socket. The log and the
// start lock lie in the socket's folder, so each follows from machineRoot. Returns null when the
// service could not be brought up, with *error handed on for the reason.
std::unique_ptr<RadioClient> RadioClient::Open(const std::filesystem::path& machineRoot, std::string* error) {
  const auto folder = ServiceSocketPath(machineRoot).parent_path();
  LocalServiceSpec spec{
      .socket = ServiceSocketPath(machineRoot),
      .program = RadioServiceProgram(),
      .arguments = {"--root", machineRoot.string()},
      .log = folder / "service.log",
      .lock = folder / "start.lock",
      // Longer than the service's own waits while it starts: the air's start (15 s) and the
      // radio's initialisation (30 s). A service that fails is seen at once, whatever this is.
      .startWaitMs = 60000,
  };
  if (!EnsureLocalService(spec, error)) return nullptr;
  // Attach makes no connection of its own. The first one is made by the first call, so a service
  // that goes away after this point shows up as ERROR_BROKEN_PIPE there.
  return Attach(spec.socket);
}

std::unique_ptr<RadioClient> RadioClient::Attach(const std::filesystem::path& socket) {
  // The constructor is private, which std::make_unique could not reach, hence the plain new.
  return std::unique_ptr<RadioClient>(new RadioClient(socket));
}

// Closes the idle connections only. One in use is held by the call that took it, and that call
// still needs lock_ and idle_ to give it back, so every call must have returned before the client
// is destroyed.
RadioClient::~RadioClient() {
  for (int fd : idle_) close(fd);
}

// Hands out the connection given back last, or makes a new one when none is idle. The caller owns
// the descriptor and must either give it back or close it; a negative value means the service
// could not be reached.
int RadioClient::TakeConnection() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
      const int fd = idle_.back();
      idle_.pop_back();
      return fd;
    }
  }
  // Runs after the guard's scope has ended, so a slow connect does not keep other threads from the
  // pool.
  return ConnectLocalSocket(socket_);
}

// Takes back a connection whose last exchange is complete, with no unread answer on it. Nothing
// trims the pool here, so it can grow to the largest number of connections that were in use at
// once.
void RadioClient::GiveBack(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  idle_.push_back(fd);
}

// Asks the kernel, not the service, who is at the other end: SO_PEERCRED needs no request frame.
// Nothing is sent or read, so the connection goes back in step even when getsockopt fails.
pid_t RadioClient::ServicePid() {
  const int fd = TakeConnection();
  if (fd < 0) return 0;
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  GiveBack(fd);
  return known ? peer.pid : 0;
}

// Runs one exchange and returns the service's status, with the payload copied into *answer.
// ERROR_BROKEN_PIPE stands for a failed connect or exchange and ERROR_INVALID_DATA for an answer
// that does not parse; in both cases *answer is left as it was. The calling thread blocks here for
// as long as the service takes to answer.
DWORD RadioClient::Call(Request code, ByteSpan payload, Bytes* answer) {
  const int fd = TakeConnection();
  if (fd < 0) return ERROR_BROKEN_PIPE;
  Bytes body;
  if (!WriteFrame(fd, MakeRequest(code, payload)) || !ReadFrame(fd, body)) {
    // A connection that failed halfway must not return to the pool: a late answer left on it would
    // be read as the reply to the next request. The request is not repeated, since the service may
    // already have received it.
    close(fd);
    return ERROR_BROKEN_PIPE;
  }
  // The whole frame has been read by now, so the connection can be reused even if the body turns
  // out not to parse.
  GiveBack(fd);
  auto parsed = ParseAnswer(body);
  if (!parsed) return ERROR_INVALID_DATA;
  answer->assign(parsed->payload.begin(), parsed->payload.end());
  return parsed->status;
}

// Each call: its request's fields, the call, the answer's fields.
#define TW_CALL(code, writer)                       \
  FieldWriter request;                              \
  (void)(request writer);                           \
  Bytes reply;                                      \
  const DWORD status = Call(code, request.bytes(), &reply); \
  FieldReader in(reply)

DWORD RadioClient::LocalInfo(LocalDevice* device) {
  // TW_CALL declares request, reply, status and in right in the method's body, so it fits once per
  // scope and those names are taken. Its second argument is a chain of writer calls pasted after
  // request; left empty, as here, it sends no fields.
  TW_CALL(Request::kLocalInfo, );
  device->address = in.Addr();
  device->classOfDevice = in.U32Le();
  device->name = in.Text();
  return Finish(status, in);
}

DWORD RadioClient::Inquiry(std::uint8_t length, std::uint8_t maxResponses, std::vector<FoundDevice>* found) {
  TW_CALL(Request::kInquiry, .U8(length).U8(maxResponses));
  // Cleared even if the call failed, so results of an earlier inquiry do not survive.
  found->clear();
  const std::uint32_t count = in.U32Le();
  // The count comes from the answer, so in.ok() ends the loop when the data runs out. With a count
  // of 5 and bytes for two devices, the third pass reads past the end and still adds its entry,
  // the loop stops, and Finish reports ERROR_INVALID_DATA. The list is therefore complete only on
  // ERROR_SUCCESS.
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    FoundDevice device;
    device.address = in.Addr();
    device.classOfDevice = in.U32Le();
    found->push_back(device);
  }
  return Finish(status, in);
}

// Two results come back: the return value tells whether the service carried the request,
// *hciStatus what the radio said. A caller has to check both before using *name.
DWORD RadioClient::RemoteName(const BdAddr& peer, std::uint8_t* hciStatus, std::string* name) {
  TW_CALL(Request::kRemoteName, .Addr(peer));
  *hciStatus = in.U8();
  *name = in.Text();
  return Finish(status, in);
}

DWORD RadioClient::Links(std::vector<LinkSummary>* links) {
  TW_CALL(Request::kLinks, );
  links->clear();
  const std::uint32_t count = in.U32Le();
  // Stops on a short answer just as Inquiry does, possibly leaving a partly read last entry.
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    LinkSummary link;
    link.handle = in.U16Le();
    link.peer = in.Addr();
    link.outgoing = in.U8() != 0;
    link.authenticated = in.U8() != 0;
    link.encrypted = in.U8() != 0;
    links->push_back(link);
  }
  return Finish(status, in);
}

DWORD RadioClient::Bond(const BdAddr& peer, const std::string& pin, std::uint8_t* hciStatus) {
  TW_CALL(Request::kBond, .Addr(peer).Text(pin));
  *hciStatus = in.U8();
  return Finish(status, in);
}

DWORD RadioClient::Unpair(const BdAddr& peer) {
  TW_CALL(Request::kUnpair, .Addr(peer));
  return Finish(status, in);
}

DWORD RadioClient::SetSecurityLevel(bool originator, std::uint8_t serviceId, std::uint16_t level, std::uint16_t psm,
                                    std::uint32_t protocol, std::uint32_t channel, const std::string& name) {
  TW_CALL(Request::kSetSecurityLevel,
          .U8(originator).U8(serviceId).U16(level).U16(psm).U32(protocol).U32(channel).Text(name));
  return Finish(status, in);
}

DWORD RadioClient::RegisterSecurityApplication() {
  TW_CALL(Request::kRegisterSecurityApplication, );
  return Finish(status, in);
}

// timeoutMs is only passed on to the service; this thread stays in Call, holding its connection,
// until the answer comes.
DWORD RadioClient::WaitSecurityQuestion(std::uint32_t timeoutMs, SecurityQuestion* question) {
  TW_CALL(Request::kWaitSecurityQuestion, .U32(timeoutMs));
  question->kind = static_cast<SecurityQuestion::Kind>(in.U8());
  question->peer = in.Addr();
  question->classOfDevice = in.U32Le();
  question->serviceId = in.U8();
  question->deviceName = in.Text();
  question->serviceName = in.Text();
  return Finish(status, in);
}

DWORD RadioClient::Authorize(const BdAddr& peer, std::uint8_t result, std::uint64_t trustedMask, bool* waited) {
  TW_CALL(Request::kAuthorize, .Addr(peer).U8(result).U64(trustedMask));
  // Read even when the caller passes no waited, because the field belongs to the answer and a
  // short answer must still fail in Finish.
  const bool was = in.U8() != 0;
  if (waited) *waited = was;
  return Finish(status, in);
}

DWORD RadioClient::PinReply(const BdAddr& peer, std::uint8_t result, const std::string& pin, std::uint64_t trustedMask,
                            bool* waited) {
  TW_CALL(Request::kPinReply, .Addr(peer).U8(result).Text(pin).U64(trustedMask));
  // As in Authorize, the field is read whether or not the caller wants it.
  const bool was = in.U8() != 0;
  if (waited) *waited = was;
  return Finish(status, in);
}

DWORD RadioClient::AllocateChannel(std::uint8_t* channel) {
  TW_CALL(Request::kAllocateChannel, );
  *channel = in.U8();
  return Finish(status, in);
}

DWORD RadioClient::FreeChannel(std::uint8_t channel) {
  TW_CALL(Request::kFreeChannel, .U8(channel));
  return Finish(status, in);
}

// This is where oneConnection takes effect; PortConnect takes the same options type but does not
// send that member.
DWORD RadioClient::PortListen(std::uint8_t channel, std::uint32_t* port, const PortOptions& options) {
  TW_CALL(Request::kPortListen,
          .U8(channel).U16(options.frameSize).U8(options.demands).U8(options.oneConnection ? 1 : 0));
  *port = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::PortConnect(const BdAddr& peer, std::uint8_t channel, std::uint32_t* port,
                               const PortOptions& options) {
  TW_CALL(Request::kPortConnect, .Addr(peer).U8(channel).U16(options.frameSize).U8(options.demands));
  *port = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::PortSetSecurity(std::uint32_t port, std::uint8_t demands) {
  TW_CALL(Request::kPortSetSecurity, .U32(port).U8(demands));
  return Finish(status, in);
}

// A time-out is also ERROR_SUCCESS: the caller recognises it by events being 0 and code being
// empty.
DWORD RadioClient::PortWait(std::uint32_t port, std::uint32_t mask, std::uint32_t timeoutMs, PortEvent* event) {
  TW_CALL(Request::kPortWait, .U32(port).U32(mask).U32(timeoutMs));
  event->events = in.U32Le();
  const std::uint32_t code = in.U32Le();
  // 0xFFFFFFFF means no code came. Any other value is a code, 0 included: an answer of 0 gives an
  // optional that holds 0, not an empty one.
  event->code = code == 0xFFFFFFFF ? std::nullopt : std::optional<std::uint32_t>(code);
  event->state = static_cast<PortState>(in.U8());
  return Finish(status, in);
}

// PortWait's answer with a run of data after it. With most at 0 the wait reports its events but
// takes no bytes; they stay in the service for a later read.
DWORD RadioClient::PortWaitRead(std::uint32_t port, std::uint32_t mask, std::uint32_t timeoutMs, std::size_t most,
                                PortEvent* event, Bytes* data) {
  // The field has 32 bits while most may have 64. Without the clamp a most of 0x100000000 would be
  // cut to 0 and ask for no data; with it 0xFFFFFFFF is sent.
  TW_CALL(Request::kPortWaitRead, .U32(port).U32(mask).U32(timeoutMs).U32(
                                      static_cast<std::uint32_t>(std::min<std::size_t>(most, 0xFFFFFFFF))));
  event->events = in.U32Le();
  const std::uint32_t code = in.U32Le();
  event->code = code == 0xFFFFFFFF ? std::nullopt : std::optional<std::uint32_t>(code);
  event->state = static_cast<PortState>(in.U8());
  *data = in.Run();
  return Finish(status, in);
}

DWORD RadioClient::PortRead(std::uint32_t port, std::size_t most, Bytes* data) {
  // Clamped for the same reason as in PortWaitRead.
  TW_CALL(Request::kPortRead, .U32(port).U32(static_cast<std::uint32_t>(std::min<std::size_t>(most, 0xFFFFFFFF))));
  *data = in.Run();
  return Finish(status, in);
}

// The count of bytes taken comes back apart from the status, so a caller compares *written with
// data.size() rather than relying on ERROR_SUCCESS alone.
DWORD RadioClient::PortWrite(std::uint32_t port, ByteSpan data, std::uint32_t* written) {
  TW_CALL(Request::kPortWrite, .U32(port).Run(data));
  *written = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::PortSetSignals(std::uint32_t port, std::uint8_t signals) {
  TW_CALL(Request::kPortSetSignals, .U32(port).U8(signals));
  return Finish(status, in);
}

DWORD RadioClient::PortGetStatus(std::uint32_t port, PortStatus* out) {
  TW_CALL(Request::kPortStatus, .U32(port));
  out->peerModemBits = in.U8();
  out->signals = in.U8();
  out->lineErrors = in.U8();
  out->available = in.U32Le();
  out->bytesSent = in.U32Le();
  out->bytesReceived = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::PortSetEventMask(std::uint32_t port, std::uint32_t mask) {
  TW_CALL(Request::kPortSetEventMask, .U32(port).U32(mask));
  return Finish(status, in);
}

DWORD RadioClient::PortPurge(std::uint32_t port) {
  TW_CALL(Request::kPortPurge, .U32(port));
  return Finish(status, in);
}

DWORD RadioClient::PortGetConnection(std::uint32_t port, PortConnection* out) {
  TW_CALL(Request::kPortConnection, .U32(port));
  return ReadPortConnection(status, in, out);
}

DWORD RadioClient::ForeignPortConnection(std::uint32_t owner, std::uint32_t port, const BdAddr& peer,
                                         PortConnection* out) {
  // The answer has the same layout as PortGetConnection's, so both share one reader and both leave
  // *out alone on failure.
  TW_CALL(Request::kForeignPortConnection, .U32(owner).U32(port).Addr(peer));
  return ReadPortConnection(status, in, out);
}

DWORD RadioClient::ForeignPortClose(std::uint32_t owner, std::uint32_t port, const BdAddr& peer) {
  TW_CALL(Request::kForeignPortClose, .U32(owner).U32(port).Addr(peer));
  return Finish(status, in);
}

DWORD RadioClient::L2capListen(std::uint16_t psm, std::uint16_t mtu, std::uint32_t* listener,
                               std::uint16_t* listening) {
  TW_CALL(Request::kL2capListen, .U16(psm).U16(mtu));
  *listener = in.U32Le();
  *listening = in.U16Le();
  return Finish(status, in);
}

DWORD RadioClient::L2capAccept(std::uint32_t listener, std::uint32_t timeoutMs, std::uint32_t* channel) {
  TW_CALL(Request::kL2capAccept, .U32(listener).U32(timeoutMs));
  *channel = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::L2capOpen(const BdAddr& peer, std::uint16_t psm, std::uint16_t mtu, std::uint16_t* result,
                             std::uint32_t* channel) {
  TW_CALL(Request::kL2capOpen, .Addr(peer).U16(psm).U16(mtu));
  *result = in.U16Le();
  *channel = in.U32Le();
  return Finish(status, in);
}

// ERROR_SUCCESS with *queued false is a valid outcome: the service answered, but the SDU was not
// queued.
DWORD RadioClient::L2capSend(std::uint32_t channel, ByteSpan sdu, bool* queued) {
  TW_CALL(Request::kL2capSend, .U32(channel).Run(sdu));
  *queued = in.U8() != 0;
  return Finish(status, in);
}

// *got keeps an empty SDU apart from no SDU at all; the size of *sdu cannot tell the two.
DWORD RadioClient::L2capReceive(std::uint32_t channel, std::uint32_t timeoutMs, bool* got, Bytes* sdu) {
  TW_CALL(Request::kL2capReceive, .U32(channel).U32(timeoutMs));
  *got = in.U8() != 0;
  *sdu = in.Run();
  return Finish(status, in);
}

DWORD RadioClient::L2capGetInfo(std::uint32_t channel, L2capChannelInfo* info) {
  TW_CALL(Request::kL2capInfo, .U32(channel));
  // The peer is last here, while a port's connection record begins with it. The order of reads is
  // the answer's layout, so lines cannot be rearranged to match another record.
  info->localMtu = in.U16Le();
  info->peerMtu = in.U16Le();
  info->aclHandle = in.U16Le();
  info->peer = in.Addr();
  return Finish(status, in);
}

DWORD RadioClient::SdpAddRecord(ByteSpan attributeList, std::uint32_t* record) {
  TW_CALL(Request::kSdpAddRecord, .Run(attributeList));
  *record = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::SdpAddServiceRecord(ByteSpan attributeList, std::uint32_t serviceBits, std::uint32_t* record) {
  TW_CALL(Request::kSdpAddServiceRecord, .Run(attributeList).U32(serviceBits));
  *record = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::SdpRemoveRecord(std::uint32_t record) {
  TW_CALL(Request::kSdpRemoveRecord, .U32(record));
  return Finish(status, in);
}

DWORD RadioClient::SdpSearchAttributes(const BdAddr& peer, const std::vector<sdp::Uuid>& pattern,
                                       const std::vector<sdp::AttributeRange>& ranges, std::uint8_t* sdpStatus,
                                       Bytes* raw) {
  // Each list's length travels in one byte. A list of 256 entries would be announced as 0 while
  // its entries still followed, so larger lists are refused before anything is sent, leaving the
  // outputs untouched.
  if (pattern.size() > 0xFF || ranges.size() > 0xFF) return ERROR_INVALID_PARAMETER;
  // Built apart from the macro's request, whose single chained expression has no room for loops.
  // One UUID and two ranges give: address, 1, the UUID, 2, then four 16-bit values, first and last
  // of each range.
  FieldWriter fields;
  fields.Addr(peer).U8(static_cast<std::uint8_t>(pattern.size()));
  for (const auto& uuid : pattern) fields.Raw(uuid.Bytes());
  fields.U8(static_cast<std::uint8_t>(ranges.size()));
  for (const auto& range : ranges) fields.U16(range.first).U16(range.last);
  TW_CALL(Request::kSdpSearchAttributes, .Raw(fields.bytes()));
  *sdpStatus = in.U8();
  *raw = in.Run();
  return Finish(status, in);
}

// Written out without TW_CALL because both the request code and the fields depend on packetTypes.
DWORD RadioClient::ScoConnect(const BdAddr& peer, std::uint8_t* hciStatus, std::uint32_t* link,
                              std::uint16_t packetTypes) {
  FieldWriter request;
  request.Addr(peer);
  // The code and the payload must change together: 0 sends kScoConnect with the address alone, any
  // other value sends kScoConnectWith with the types after it. Both answers are read the same way.
  if (packetTypes) request.U16(packetTypes);
  Bytes reply;
  const DWORD status = Call(packetTypes ? Request::kScoConnectWith : Request::kScoConnect, request.bytes(), &reply);
  FieldReader in(reply);
  *hciStatus = in.U8();
  *link = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::ScoAccept(std::uint32_t timeoutMs, std::uint32_t* link) {
  TW_CALL(Request::kScoAccept, .U32(timeoutMs));
  *link = in.U32Le();
  return Finish(status, in);
}

DWORD RadioClient::ScoSend(std::uint32_t link, ByteSpan voice) {
  TW_CALL(Request::kScoSend, .U32(link).Run(voice));
  return Finish(status, in);
}

// As with L2capReceive, *got and not the size of *voice tells whether something came.
DWORD RadioClient::ScoReceive(std::uint32_t link, std::uint32_t timeoutMs, bool* got, Bytes* voice) {
  TW_CALL(Request::kScoReceive, .U32(link).U32(timeoutMs));
  *got = in.U8() != 0;
  *voice = in.Run();
  return Finish(status, in);
}

// Ends a handle kept by the service, such as a device event subscription. The pooled sockets are
// not affected.
DWORD RadioClient::Close(std::uint32_t handle) {
  TW_CALL(Request::kCloseHandle, .U32(handle));
  return Finish(status, in);
}


namespace {

// Appends a 32-bit count and then the entries, each a type byte followed by a form that depends on
// it. An empty list is just the count 0. Both filter requests use this encoding.
FieldWriter& PutFilters(FieldWriter& out, const std::vector<DeviceFilter>& filters) {
  out.U32(static_cast<std::uint32_t>(filters.size()));
  for (const auto& filter : filters) {
    out.U8(filter.type);
    // Only kAddress selects the address form; every other type value is written in the class form.
    if (filter.type == DeviceFilter::kAddress) {
      out.Addr(filter.address);
    } else {
      // Class and mask take three bytes each, most significant first: 0x5A020C goes out as 5A 02
      // 0C. Bits above the lower 24 are dropped.
      for (std::uint32_t value : {filter.classOfDevice, filter.classMask})
        out.U8(static_cast<std::uint8_t>(value >> 16)).U8(static_cast<std::uint8_t>(value >> 8)).U8(
            static_cast<std::uint8_t>(value));
    }
  }
  return out;
}

}  // namespace

DWORD RadioClient::SetLocalName(const std::string& name, std::uint8_t* hciStatus) {
  TW_CALL(Request::kSetLocalName, .Text(name));
  *hciStatus = in.U8();
  return Finish(status, in);
}

DWORD RadioClient::SetClassOfDevice(std::uint32_t classOfDevice, std::uint8_t* hciStatus) {
  TW_CALL(Request::kSetClassOfDevice, .U32(classOfDevice));
  *hciStatus = in.U8();
  return Finish(status, in);
}

// All seven fields are sent every time, zero intervals included; it is the service that leaves
// those activities as they are.
DWORD RadioClient::SetScan(const ScanSettings& s, std::uint8_t* hciStatus) {
  TW_CALL(Request::kSetScan, .U8(s.scanEnable)
                                 .U8(s.inquiryScanType)
                                 .U16(s.inquiryScanInterval)
                                 .U16(s.inquiryScanWindow)
                                 .U8(s.pageScanType)
                                 .U16(s.pageScanInterval)
                                 .U16(s.pageScanWindow));
  *hciStatus = in.U8();
  return Finish(status, in);
}

DWORD RadioClient::ReadLocalVersion(std::uint8_t* hciStatus, LocalVersion* version) {
  TW_CALL(Request::kLocalVersion, );
  *hciStatus = in.U8();
  version->hciVersion = in.U8();
  version->hciRevision = in.U16Le();
  version->lmpVersion = in.U8();
  version->manufacturer = in.U16Le();
  version->lmpSubversion = in.U16Le();
  return Finish(status, in);
}

DWORD RadioClient::ReadRemoteVersion(const BdAddr& peer, std::uint8_t* hciStatus, RemoteVersion* version) {
  TW_CALL(Request::kRemoteVersion, .Addr(peer));
  *hciStatus = in.U8();
  version->lmpVersion = in.U8();
  version->manufacturer = in.U16Le();
  version->lmpSubversion = in.U16Le();
  return Finish(status, in);
}

DWORD RadioClient::ReadRemoteFeatures(const BdAddr& peer, std::uint8_t* hciStatus,
                                      std::array<std::uint8_t, 8>* features) {
  TW_CALL(Request::kRemoteFeatures, .Addr(peer));
  *hciStatus = in.U8();
  // Fills the array in the answer's order, its first byte at index 0. The array's fixed size sets
  // how many bytes are read.
  for (auto& byte : *features) byte = in.U8();
  return Finish(status, in);
}

DWORD RadioClient::AddDevice(const BdAddr& peer, std::uint32_t classOfDevice, const std::string& name,
                             std::uint64_t trustedMask, const std::optional<hci::LinkKey>& key) {
  // The key field is sent in full with or without a key, so the payload keeps one shape. The flag
  // byte before it, not the bytes themselves, says whether a key was given.
  hci::LinkKey bytes{};
  if (key) bytes = *key;
  TW_CALL(Request::kAddDevice,
          .Addr(peer).U32(classOfDevice).Text(name).U64(trustedMask).U8(key ? 1 : 0).Raw(ByteSpan(bytes)));
  return Finish(status, in);
}

DWORD RadioClient::CancelInquiry() {
  TW_CALL(Request::kCancelInquiry, );
  return Finish(status, in);
}

DWORD RadioClient::SetSecurityMode(std::uint8_t mode) {
  TW_CALL(Request::kSetSecurityMode, .U8(mode));
  return Finish(status, in);
}

DWORD RadioClient::SetPinType(bool fixed, const std::string& pin) {
  TW_CALL(Request::kSetPinType, .U8(fixed ? 1 : 0).Text(pin));
  return Finish(status, in);
}

DWORD RadioClient::SetInquiryFilters(const std::vector<DeviceFilter>& filters, std::uint8_t* hciStatus) {
  FieldWriter fields;
  PutFilters(fields, filters);
  TW_CALL(Request::kSetInquiryFilters, .Raw(fields.bytes()));
  *hciStatus = in.U8();
  return Finish(status, in);
}

// Sends the same entries as SetInquiryFilters, but this answer has no radio status, so there is no
// field to read before Finish.
DWORD RadioClient::SetDeviceFilters(const std::vector<DeviceFilter>& filters) {
  FieldWriter fields;
  PutFilters(fields, filters);
  TW_CALL(Request::kSetDeviceFilters, .Raw(fields.bytes()));
  return Finish(status, in);
}

DWORD RadioClient::SubscribeDeviceEvents(std::uint32_t* subscription) {
  TW_CALL(Request::kSubscribeDeviceEvents, );
  *subscription = in.U32Le();
  return Finish(status, in);
}

// The answer is one record for every kind of event. A time-out, reported as kNone with
// ERROR_SUCCESS, must bring all the fields too, or Finish would turn it into ERROR_INVALID_DATA.
DWORD RadioClient::WaitDeviceEvent(std::uint32_t subscription, std::uint32_t timeoutMs, DeviceEvent* event) {
  TW_CALL(Request::kWaitDeviceEvent, .U32(subscription).U32(timeoutMs));
  event->kind = static_cast<DeviceEventKind>(in.U8());
  event->peer = in.Addr();
  event->handle = in.U16Le();
  event->value = in.U32Le();
  event->flag = in.U8() != 0;
  event->name = in.Text();
  event->key = in.Run();
  return Finish(status, in);
}

#undef TW_CALL

}  // namespace platform::radio::service
