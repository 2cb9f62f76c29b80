// The stack driver's requests about ACL links (modes, role, packet types, supervision, signal
// strength, counts), SCO and eSCO links by SCO index, and the LAN access and PAN services.
#include <utility>

#include "platform/kernel/sync_objects.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_device.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace blocks;

namespace {

constexpr std::uint8_t kEscoModeSco = 0;
constexpr std::uint8_t kEscoModeEsco = 2;
constexpr std::uint16_t kCvsd16Bit = 0x0060;  // CVSD air coding, 16-bit two's-complement linear input
constexpr std::uint8_t kNoRetransmission = 0;
constexpr std::uint16_t kHvPacketTypes = 0x0007;  // HV1, HV2, HV3

// A SCO link's packet types as the create request gives them (Add SCO Connection's form: HV1
// 0x0020, HV2 0x0040, HV3 0x0080) in Setup Synchronous Connection's form; 0 when none is given.
std::uint16_t SyncPacketTypes(std::uint16_t scoTypes) {
  return static_cast<std::uint16_t>((scoTypes >> 5) & kHvPacketTypes);
}

// The eSCO parameter record of the eSCO block (at 3): bandwidths, latency, voice setting, packet
// types, retransmission effort.
service::VoiceParameters FromEscoRecord(const std::uint8_t* record) {
  return {LoadU32Le(record), LoadU32Le(record + 4), LoadU16Le(record + 8), LoadU16Le(record + 10), record[14],
          LoadU16Le(record + 12)};
}

const BdAddr kAnyDevice = [] {
  BdAddr any;
  any.bytes.fill(0xFF);
  return any;
}();

// A radio command's answer: done when the service and the radio both said so, else failed.
BOOL RadioResult(DWORD error, std::uint8_t hciStatus, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  return ServiceResult(error == ERROR_SUCCESS && hciStatus != 0 ? ERROR_GEN_FAILURE : error, out, outSize, returned);
}

}  // namespace

std::optional<BOOL> KestraDevice::LinkRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out,
                                              DWORD outSize, DWORD* returned) {
  static const std::map<DWORD, DWORD> kBlockSizes = {
      {kestra::kAclUp, 6},           {kestra::kAclCount, 0},
      {kestra::kSniffMode, kSniffBlockSize},  {kestra::kCancelSniff, 6},
      {kestra::kCancelPark, 6},      {kestra::kReadAclMode, 6},
      {kestra::kSwitchRole, kSwitchRoleBlockSize},
      {kestra::kSupervisionTimeout, kSupervisionBlockSize},
      {kestra::kPacketTypes, kPacketTypesBlockSize},
      {kestra::kReadRssi, 6},        {kestra::kLanConfigChanged, kLanBlockSize},
      {kestra::kLanStart, kLanBlockSize},     {kestra::kLanStop, 0},
      {kestra::kPan, kPanBlockSize}};
  const auto size = kBlockSizes.find(function);
  if (size == kBlockSizes.end()) return std::nullopt;
  if (inSize < size->second) return Fail(ERROR_INVALID_PARAMETER);
  switch (function) {
    case kestra::kLanConfigChanged:
    case kestra::kLanStart:
    case kestra::kLanStop:
      // The LAN access service keeps its settings in the stack server; nothing runs here yet.
      return Result(kStatusDone, out, outSize, returned);
    case kestra::kPan:
      return Fail(ERROR_NOT_SUPPORTED);
    default:
      break;
  }
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint8_t hciStatus = 0;
  switch (function) {
    case kestra::kAclUp:
    case kestra::kAclCount: {
      std::vector<service::LinkSummary> links;
      if (DWORD error = client->Links(&links)) return ServiceResult(error, out, outSize, returned);
      return Result(kStatusDone, out, outSize, returned, [&](std::uint8_t* block) {
        if (function == kestra::kAclCount) return StoreU16Le(block + 2, static_cast<std::uint16_t>(links.size()));
        const BdAddr peer = AddrAt(in);
        block[2] = std::any_of(links.begin(), links.end(), [&](const auto& l) { return l.peer == peer; }) ? 1 : 0;
      });
    }
    case kestra::kSniffMode: {
      const service::SniffParameters sniff{LoadU16Le(in + 6), LoadU16Le(in + 8), LoadU16Le(in + 10),
                                           LoadU16Le(in + 12)};
      return RadioResult(client->LinkSniff(AddrAt(in), sniff, &hciStatus), hciStatus, out, outSize, returned);
    }
    case kestra::kCancelSniff:
      return RadioResult(client->LinkExitSniff(AddrAt(in), &hciStatus), hciStatus, out, outSize, returned);
    case kestra::kCancelPark:
      return RadioResult(client->LinkExitPark(AddrAt(in), &hciStatus), hciStatus, out, outSize, returned);
    case kestra::kSwitchRole:
      return RadioResult(client->LinkSwitchRole(AddrAt(in), in[6], &hciStatus), hciStatus, out, outSize, returned);
    case kestra::kSupervisionTimeout:
      return RadioResult(client->LinkSupervisionTimeout(AddrAt(in), LoadU16Le(in + 6), &hciStatus), hciStatus, out,
                         outSize, returned);
    case kestra::kPacketTypes:
      return RadioResult(client->LinkPacketTypes(AddrAt(in), LoadU16Le(in + 6), &hciStatus), hciStatus, out, outSize,
                         returned);
    case kestra::kReadAclMode: {
      std::uint8_t mode = 0;
      std::uint8_t role = 0;
      const DWORD error = client->LinkState(AddrAt(in), &mode, &role);
      if (error != ERROR_SUCCESS) return ServiceResult(error, out, outSize, returned);
      return Result(kStatusDone, out, outSize, returned, [mode](std::uint8_t* block) { block[2] = mode; });
    }
    default: {  // kReadRssi: one byte back
      if (outSize < 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
      std::int8_t rssi = 0;
      if (DWORD error = client->LinkRssi(AddrAt(in), &hciStatus, &rssi)) return Fail(error);
      if (hciStatus != 0) return Fail(ERROR_GEN_FAILURE);
      out[0] = static_cast<std::uint8_t>(rssi);
      *returned = 1;
      return TRUE;
    }
  }
}

std::optional<BOOL> KestraDevice::ScoRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out,
                                             DWORD outSize, DWORD* returned) {
  switch (function) {
    case kestra::kCreateSco:
      if (inSize < kCreateScoBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      return CreateSco(in, out, outSize, returned);
    case kestra::kRemoveSco:
    case kestra::kReadScoAddr: {
      if (inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
      const std::uint16_t index = LoadU16Le(in);
      ScoSlot slot;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) return Fail(ERROR_NOT_READY);
        if (index >= kScoSlots || !scoSlots_[index].used) return Result(kStatusBadArgument, out, outSize, returned);
        slot = scoSlots_[index];
        // A link not up yet is forgotten at once; one that is up goes with its link-down event.
        if (function == kestra::kRemoveSco && !slot.handle) scoSlots_[index] = ScoSlot{};
      }
      if (function == kestra::kReadScoAddr)
        return Result(kStatusDone, out, outSize, returned, [&](std::uint8_t* block) { PutAddr(block + 2, slot.peer); });
      auto client = Client();
      if (!client) return Fail(ERROR_NOT_READY);
      if (slot.link) return ServiceResult(client->Close(slot.link), out, outSize, returned);
      if (slot.handle) return ServiceResult(client->ScoDisconnect(*slot.handle), out, outSize, returned);
      return Result(kStatusDone, out, outSize, returned);
    }
    case kestra::kEscoConnResponse:
      if (inSize < kEscoBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      return EscoConnResponse(in, out, outSize, returned);
    case kestra::kSetEscoMode:
    case kestra::kEscoRegEvents:
      break;
    default:
      return std::nullopt;
  }
  if (inSize < kEscoBlockSize) return Fail(ERROR_INVALID_PARAMETER);
  if (function == kestra::kSetEscoMode) return SetEscoMode(in, out, outSize, returned);
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return Fail(ERROR_NOT_READY);
  const std::uint16_t index = LoadU16Le(in);
  if (index >= kScoSlots) return Result(kStatusBadArgument, out, outSize, returned);
  scoSlots_[index].escoEvents = in[24] == 0;
  return Result(kStatusDone, out, outSize, returned);
}

// The mode of the voice links made from now on, applied by the radio: SCO only (mode 0) asks for
// 64 kb/s CVSD on HV packets whatever the record says (on the packet types of each link's create
// request); eSCO (mode 2) asks for the record's bandwidths, latency, voice setting, retransmission
// effort and packet types.
BOOL KestraDevice::SetEscoMode(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  service::VoiceParameters parameters;
  if (in[2] == kEscoModeSco) {
    parameters = {8000, 8000, service::kAnyVoiceLatency, kCvsd16Bit, kNoRetransmission, kHvPacketTypes};
  } else if (in[2] == kEscoModeEsco) {
    parameters = FromEscoRecord(in + 3);
  } else {
    return Result(kStatusBadArgument, out, outSize, returned);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return Fail(ERROR_NOT_READY);
  }
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  const DWORD error = client->ScoParameters(parameters);
  if (error == ERROR_SUCCESS) {
    std::lock_guard<std::mutex> guard(lock_);
    escoMode_ = in[2] == kEscoModeEsco;
  }
  return ServiceResult(error, out, outSize, returned);
}

// The answer to an incoming request (eSCO event 2): 0 accepts (offering the answer's record when
// it has one), anything else rejects with that reason and the index keeps listening.
BOOL KestraDevice::EscoConnResponse(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  const std::uint16_t index = LoadU16Le(in);
  std::optional<BdAddr> peer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return Fail(ERROR_NOT_READY);
    if (index < kScoSlots) peer = std::exchange(scoSlots_[index].requestFrom, std::nullopt);
  }
  if (!peer) return Result(kStatusBadArgument, out, outSize, returned);  // no request waits
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  // A record comes with the answer unless the no-parameters flag says otherwise; an acceptance
  // offers it, or the set parameters when the radio could not offer the record.
  if (in[25] == 0 && in[23] == 0) {
    const DWORD error = client->ScoAnswerWith(*peer, 0, FromEscoRecord(in + 3));
    if (error != ERROR_INVALID_PARAMETER) return ServiceResult(error, out, outSize, returned);
  }
  return ServiceResult(client->ScoAnswer(*peer, in[23]), out, outSize, returned);
}

void KestraDevice::OnScoRequest(const service::DeviceEvent& event) {
  std::optional<std::uint16_t> index;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::uint16_t i = 0; i < kScoSlots && !index; ++i) {
      ScoSlot& s = scoSlots_[i];
      if (s.used && s.created && !s.originator && !s.handle && s.escoEvents &&
          (s.peer == event.peer || s.peer == kAnyDevice)) {
        s.requestFrom = event.peer;
        index = i;
      }
    }
  }
  if (index) {
    Bytes data(13, 0);
    StoreU16Le(data.data(), *index);
    data[2] = esco_event::kConnectionRequest;
    PutAddr(data.data() + 3, event.peer);
    PutClass(data.data() + 9, event.value);
    data[12] = static_cast<std::uint8_t>(event.handle);
    if (Post(event::kEsco, data)) return;
    std::lock_guard<std::mutex> guard(lock_);
    scoSlots_[*index].requestFrom.reset();
  }
  if (auto client = Client()) client->ScoAnswer(event.peer, 0);
}

BOOL KestraDevice::CreateSco(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  const BdAddr peer = AddrAt(in);
  const bool originator = in[6] != 0;
  const std::uint16_t requestedTypes = SyncPacketTypes(LoadU16Le(in + 7));
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint16_t index = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    while (index < kScoSlots && scoSlots_[index].used) ++index;
    if (index == kScoSlots)
      return Result(kStatusFailed, out, outSize, returned, [](std::uint8_t* block) { StoreU16Le(block + 2, kScoSlots); });
    scoSlots_[index] = ScoSlot{.used = true, .created = true, .peer = peer, .originator = originator};
    // The packet types asked for are the link's, unless the eSCO mode's record decides them.
    const std::uint16_t packetTypes = escoMode_ ? 0 : requestedTypes;
    // An acceptor's link is the next that comes from the peer (or from anyone): nothing to send.
    if (originator && peer != kAnyDevice) {
      workers_.emplace_back([this, client, peer, index, packetTypes] {
        std::uint8_t hciStatus = 0;
        std::uint32_t link = 0;
        const DWORD error = client->ScoConnect(peer, &hciStatus, &link, packetTypes);
        const bool made = error == ERROR_SUCCESS && hciStatus == 0;
        bool failed = false;
        bool orphan = false;
        {
          std::lock_guard<std::mutex> slotGuard(lock_);
          ScoSlot& slot = scoSlots_[index];
          const bool ours = slot.used && slot.created && slot.peer == peer && !slot.link;
          if (made && ours) slot.link = link;
          orphan = made && !ours;  // removed while it was being made
          failed = !made && ours && !slot.handle;
          if (failed) slot = ScoSlot{};
        }
        if (orphan) client->Close(link);
        if (failed) PostScoEvent(event::kScoDown, index, true);
      });
    }
  }
  return Result(kStatusStarted, out, outSize, returned, [index](std::uint8_t* block) { StoreU16Le(block + 2, index); });
}

void KestraDevice::OnScoEvent(const service::DeviceEvent& event) {
  const bool up = event.kind == service::DeviceEventKind::kScoUp;
  std::optional<std::uint16_t> index;
  bool created = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto find = [&](auto match) {
      for (std::uint16_t i = 0; i < kScoSlots && !index; ++i)
        if (match(scoSlots_[i])) index = i;
    };
    if (up) {
      // A created index waiting for the peer's link first, else a free one.
      find([&](const ScoSlot& s) {
        return s.used && s.created && !s.handle && (s.peer == event.peer || s.peer == kAnyDevice);
      });
      find([](const ScoSlot& s) { return !s.used; });
      if (index) {
        ScoSlot& slot = scoSlots_[*index];
        if (!slot.used) slot = ScoSlot{.used = true, .peer = event.peer};
        slot.handle = event.handle;
        if (slot.peer == kAnyDevice) slot.peer = event.peer;
        created = slot.created;
      }
    } else {
      find([&](const ScoSlot& s) { return s.used && s.handle == event.handle; });
      if (index) {
        created = scoSlots_[*index].created;
        scoSlots_[*index] = ScoSlot{};
      }
    }
  }
  if (!index) return;  // no SCO index free (or none held): the applications cannot name it
  PostScoEvent(up ? event::kScoUp : event::kScoDown, *index, created);
}

void KestraDevice::PostScoEvent(std::uint32_t code, std::uint16_t index, bool created) {
  Bytes data(2, 0);
  StoreU16Le(data.data(), index);
  if (Post(code, data) || !created) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (started_) heldSco_.emplace_back(code, Record(code, data));
}

void KestraDevice::DeliverHeldSco(Application& app) {
  bool delivered = false;
  for (auto held = heldSco_.begin(); held != heldSco_.end();) {
    if (!(app.mask & (1u << held->first))) {
      ++held;
      continue;
    }
    app.events.push_back(std::move(held->second));
    held = heldSco_.erase(held);
    delivered = true;
  }
  if (delivered) SetEvent(wake_);
}

}  // namespace platform::radio::drivers
