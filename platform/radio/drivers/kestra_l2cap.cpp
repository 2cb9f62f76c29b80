/*
 * Turns the stack driver's L2CAP requests into calls on a RadioClient and packs the results into
 * little-endian blocks. KestraL2capControl picks the handler; registering and allocating put the
 * client and its handle in shared tables keyed by PSM, and the later requests take both from
 * there. A PSM must therefore be registered before its events can be read, and a channel request
 * finds its owner by trying the registrations in turn. Two kinds of failure are kept apart: FALSE
 * for a malformed request or a broken pipe, and TRUE with a non-zero code in the block for a
 * refusal.
 */
#include "platform/radio/drivers/kestra_l2cap.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_l2cap_codes.h"

namespace platform::radio::drivers {

namespace {

using namespace platform::bytes;
using namespace l2cap_block;
using blocks::Fail;
using service::L2capAppEvent;
using service::L2capAppEventKind;
using service::RadioClient;

// A read waits in slices of this length for an event ("nothing yet" after it).
constexpr std::uint32_t kReadSliceMs = 250;
// The most data one read answer carries.
constexpr std::uint32_t kMaxReadData = kReadAnswerSize - kRecordOffset - kRecordData;

// What the service holds for this driver: a registration or an allocated PSM, by PSM.
struct Held {
  // Shared ownership keeps the client alive for a call that works on a copy after the table entry
  // is erased.
  std::shared_ptr<RadioClient> client;
  // Valid only with the client beside it, which issued it and is the one asked to close it.
  std::uint32_t handle = 0;
};

// The lock guards both maps. Entries are copied out under it and used after it is released, so a
// read waiting in the service does not hold up other requests.
struct L2capState {
  std::mutex lock;
  std::map<std::uint16_t, Held> registered;
  std::map<std::uint16_t, Held> allocated;
};

L2capState& State() {
  static L2capState* state = new L2capState();  // readers may outlive their callers
  return *state;
}

// Returns copies in ascending PSM order, so OnChannel can call the service without holding the
// lock.
std::vector<Held> Registrations() {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<Held> all;
  for (auto& [psm, held] : state.registered) all.push_back(held);
  return all;
}

// The code takes the first two bytes and the other five are zero; AllocatePsm fills two of them
// afterwards. The result is TRUE even for kCodeFailed, so the caller has to look at the code.
BOOL Answer(std::uint16_t code, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < kAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(out, 0, kAnswerSize);
  StoreU16Le(out, code);
  *returned = kAnswerSize;
  return TRUE;
}

// A channel's request, made under the registration the channel belongs to: the service's answer
// of the first registration that knows the CID (ERROR_NOT_FOUND when none does).
template <class Call>
DWORD OnChannel(Call call) {
  for (auto& held : Registrations()) {
    const DWORD error = call(*held.client, held.handle);
    // Only ERROR_NOT_FOUND moves on to the next registration; success or another error, such as a
    // broken pipe, ends the search. With PSMs 0x1001 and 0x1003 registered and the channel under
    // the second, the first call gives ERROR_NOT_FOUND and the second call's answer is returned.
    if (error != ERROR_NOT_FOUND) return error;
  }
  return ERROR_NOT_FOUND;
}

BOOL Register(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
              const std::shared_ptr<RadioClient>& client) {
  if (inSize < 3) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint16_t psm = LoadU16Le(in);
  auto& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // Registering a PSM that is already held succeeds without asking the service again, so the
    // handle readers use stays the same.
    if (state.registered.count(psm)) return Answer(kCodeOk, out, outSize, returned);
  }
  std::uint32_t registration = 0;
  const DWORD error = client->L2capAppRegister(psm, &registration);
  // A broken pipe fails the whole request; other service errors become a code in a normal answer.
  if (error == ERROR_BROKEN_PIPE) return Fail(error);
  if (error != ERROR_SUCCESS) return Answer(kCodeFailed, out, outSize, returned);
  std::lock_guard<std::mutex> guard(state.lock);
  state.registered[psm] = Held{client, registration};
  return Answer(kCodeOk, out, outSize, returned);
}

// One body serves deregistering and freeing: the member pointer selects which of the two maps is
// searched.
BOOL Release(std::map<std::uint16_t, Held> L2capState::*table, const std::uint8_t* in, DWORD inSize,
             std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
  auto& state = State();
  Held held;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = (state.*table).find(LoadU16Le(in));
    if (found == (state.*table).end()) return Answer(kCodeFailed, out, outSize, returned);
    // The entry leaves the table under the lock and its handle is closed after it. Of two releases
    // of the same PSM only one finds the entry, so the handle is closed once; the other answers
    // kCodeFailed.
    held = found->second;
    (state.*table).erase(found);
  }
  held.client->Close(held.handle);
  return Answer(kCodeOk, out, outSize, returned);
}

BOOL AllocatePsm(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
                 const std::shared_ptr<RadioClient>& client) {
  if (inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
  std::array<std::uint8_t, 16> id{};
  std::copy(in, in + 16, id.begin());
  std::uint32_t handle = 0;
  std::uint16_t psm = 0;
  const DWORD error = client->L2capAppAllocatePsm(id, &handle, &psm);
  if (error == ERROR_BROKEN_PIPE) return Fail(error);
  // PSM 0 counts as a failure even when the service reports success.
  if (error != ERROR_SUCCESS || psm == 0) return Answer(kCodeFailed, out, outSize, returned);
  {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.allocated.count(psm)) {
      client->Close(handle);  // the same service id again: its PSM is held already
    } else {
      state.allocated[psm] = Held{client, handle};
    }
  }
  BOOL ok = Answer(kCodeOk, out, outSize, returned);
  // Stored after Answer, which clears the block and has checked that it holds seven bytes.
  if (ok) StoreU16Le(out + 2, psm);
  return ok;
}

// The event record of one event; false for an event the stack is not told of.
bool BuildRecord(const L2capAppEvent& event, std::uint8_t* record, std::uint32_t* length) {
  using Kind = L2capAppEventKind;
  std::uint32_t code = 0;
  *length = kRecordData;
  // CID and value are written before the kind is known. The configuration and data cases then
  // overwrite the value, because their own content starts at the same offset, 6.
  StoreU16Le(record + kRecordCid, event.cid);
  StoreU16Le(record + kRecordValue, event.value);
  switch (event.kind) {
    case Kind::kConnectInd:
      code = l2cap_event::kConnectInd;
      std::copy(event.peer.bytes.begin(), event.peer.bytes.end(), record + kRecordAddr);
      record[kRecordIdentifier] = event.identifier;
      *length = kRecordIdentifier + 1;
      break;
    case Kind::kConnectCfm:
      code = l2cap_event::kConnectCfm;
      *length = kRecordValue + 2;
      break;
    case Kind::kConfigInd:
    case Kind::kConfigCfm: {
      code = event.kind == Kind::kConfigInd ? l2cap_event::kConfigInd : l2cap_event::kConfigCfm;
      std::uint8_t config[kConfigSize];
      StoreL2capConfig(config, event.config);
      // The result sits in the value; the rest of the record follows it.
      std::copy(config, config + 2, record + kRecordValue);
      std::copy(config + 2, config + kConfigSize, record + kRecordConfig);
      *length = kRecordConfig + kConfigSize - 2;
      break;
    }
    case Kind::kDisconnectInd:
      code = l2cap_event::kDisconnectInd;
      *length = kRecordValue + 2;
      break;
    case Kind::kDisconnectCfm:
      code = l2cap_event::kDisconnectCfm;
      *length = kRecordValue + 2;
      break;
    case Kind::kData:
      code = l2cap_event::kData;
      // The length set here counts the data alone, while the other kinds count from the start of
      // the record. ReadEvent adds the 6-byte head back for data only. The caller must have
      // checked that the data fits.
      std::copy(event.data.begin(), event.data.end(), record + kRecordData);
      *length = static_cast<std::uint32_t>(event.data.size());
      break;
    case Kind::kCongestion:
      code = l2cap_event::kCongestion;
      *length = kRecordValue + 2;
      break;
    default:
      return false;
  }
  StoreU32Le(record, code);
  return true;
}

BOOL ReadEvent(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kReadAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint16_t psm = LoadU16Le(in);
  Held held;
  {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.registered.find(psm);
    if (found == state.registered.end()) {
      *returned = 0;  // not registered (any more): the reader ends
      return TRUE;
    }
    // The copy lets the wait below run without the lock and keeps the client alive if the PSM is
    // released meanwhile.
    held = found->second;
  }
  L2capAppEvent event;
  const DWORD error = held.client->L2capAppWaitEvent(held.handle, kReadSliceMs, &event);
  // Clears 6 + 8 + 33 = 47 bytes, enough for the longest record without data, so the fields an
  // event does not set read as zero.
  std::memset(out, 0, kRecordOffset + kRecordConfig + kConfigSize);
  if (error != ERROR_SUCCESS) {
    *returned = 0;  // the registration or the service is gone
    return TRUE;
  }
  if (event.kind == L2capAppEventKind::kConfigInd) {
    // No configuration response in this interface: the peer's request is accepted here.
    service::L2capAppConfig accepted;
    // The peer's MTU is echoed back. The outcome of the response is not looked at, and the
    // indication is still reported to the stack below.
    accepted.mtuPresent = event.config.mtuPresent;
    accepted.mtu = event.config.mtu;
    bool done = false;
    held.client->L2capAppConfigRsp(held.handle, event.cid, accepted, &done);
  }
  std::uint32_t length = 0;
  // The size is tested first because BuildRecord copies the data unchecked. The limit is 1791 - 6
  // - 6 = 1779 bytes; more than that, or an event kind without a record, gives kReadNothing.
  if (event.data.size() > kMaxReadData || !BuildRecord(event, out + kRecordOffset, &length)) {
    StoreU16Le(out, kReadNothing);
    *returned = kRecordOffset;
    return TRUE;
  }
  StoreU16Le(out, kReadEvent);
  StoreU16Le(out + 4, static_cast<std::uint16_t>(length));
  *returned = kRecordOffset + std::max<std::uint32_t>(length + (event.kind == L2capAppEventKind::kData ? kRecordData : 0),
                                                      kRecordData);
  return TRUE;
}

BOOL ChannelRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                    DWORD* returned) {
  if (inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint16_t cid = LoadU16Le(in);
  // Set by the service call. Success needs both ERROR_SUCCESS and this flag, so a request the
  // service took but did not carry out answers kCodeFailed.
  bool done = false;
  DWORD error = ERROR_SUCCESS;
  std::uint16_t congestion = kCodeOk;
  switch (function) {
    case kestra::kL2capConnectRsp: {
      // The 13 bytes are CID at 0, peer address at 2, identifier at 8, result at 9 and status at
      // 11.
      if (inSize < kConnectRspSize) return Fail(ERROR_INVALID_PARAMETER);
      const BdAddr peer = blocks::AddrAt(in + 2);
      const std::uint8_t identifier = in[8];
      const std::uint16_t result = LoadU16Le(in + 9);
      const std::uint16_t status = LoadU16Le(in + 11);
      error = OnChannel([&](RadioClient& client, std::uint32_t registration) {
        return client.L2capAppConnectRsp(registration, peer, identifier, cid, result, status, &done);
      });
      break;
    }
    case kestra::kL2capConfigReq: {
      if (inSize < 2 + kConfigSize) return Fail(ERROR_INVALID_PARAMETER);
      const service::L2capAppConfig config = LoadL2capConfig(in + 2);
      // What this side may receive is bounded by what one read answer carries.
      if (config.mtuPresent && config.mtu > kMaxReadData) return Answer(kCodeFailed, out, outSize, returned);
      error = OnChannel([&](RadioClient& client, std::uint32_t registration) {
        return client.L2capAppConfigReq(registration, cid, config, &done);
      });
      break;
    }
    case kestra::kL2capDisconnectReq:
    case kestra::kL2capDisconnectRsp:
      error = OnChannel([&](RadioClient& client, std::uint32_t registration) {
        return function == kestra::kL2capDisconnectReq ? client.L2capAppDisconnectReq(registration, cid, &done)
                                                      : client.L2capAppDisconnectRsp(registration, cid, &done);
      });
      break;
    default: {  // kL2capDataWrite
      if (inSize < kWriteHeadSize) return Fail(ERROR_INVALID_PARAMETER);
      const std::uint16_t length = LoadU16Le(in + 2);
      // The length field is checked against the 1691-byte limit and against the bytes really
      // passed in: a write of 100 bytes needs an input of at least 104.
      if (length > kMaxWriteData || inSize < kWriteHeadSize + length) return Fail(ERROR_INVALID_PARAMETER);
      std::uint8_t written = 0;
      error = OnChannel([&](RadioClient& client, std::uint32_t registration) {
        return client.L2capAppWrite(registration, cid, 0, ByteSpan(in + kWriteHeadSize, length), &written);
      });
      // A write reports a number rather than a flag: 1 is done, 2 is answered as kCodeCongested,
      // and other values end as kCodeFailed.
      done = written == 1;
      if (written == 2) congestion = kCodeCongested;
      break;
    }
  }
  if (error == ERROR_BROKEN_PIPE) return Fail(error);
  if (congestion != kCodeOk) return Answer(congestion, out, outSize, returned);
  return Answer(error == ERROR_SUCCESS && done ? kCodeOk : kCodeFailed, out, outSize, returned);
}

BOOL Stats(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kStatsAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint16_t cid = LoadU16Le(in);
  service::L2capAppStats stats;
  const DWORD error = OnChannel(
      [&](RadioClient& client, std::uint32_t registration) { return client.L2capAppGetStats(registration, cid, &stats); });
  // Other errors, such as a CID no registration knows, still fill the block, with status 0 in the
  // first word.
  if (error == ERROR_BROKEN_PIPE) return Fail(error);
  std::memset(out, 0, kStatsAnswerSize);
  // w0 status, w1 seconds, w2 sent, w3 received, w4 signal strength.
  StoreU32Le(out, error == ERROR_SUCCESS ? 1 : 0);  // 1: connected
  StoreU32Le(out + 4, stats.secondsOpen);
  StoreU32Le(out + 8, stats.bytesSent);
  StoreU32Le(out + 12, stats.bytesReceived);
  // An RSSI of -60 is stored as 0xFFFFFFC4.
  StoreU32Le(out + 16, SignalOfRssi(stats.rssi));
  *returned = kStatsAnswerSize;
  return TRUE;
}

}  // namespace

bool IsKestraL2capFunction(DWORD function) {
  // The range also takes in numbers without a handler, such as 0x123; with a client at hand
  // KestraL2capControl fails those with ERROR_INVALID_FUNCTION.
  return function == kestra::kL2capStats || (function >= kestra::kL2capReadEvent && function <= kestra::kL2capFreePsm);
}

BOOL KestraL2capControl(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                        DWORD* returned, const RadioClientSource& clientSource) {
  *returned = 0;
  // The requests in this switch use the clients kept in the tables, or none at all, so they do not
  // depend on clientSource having a client to give.
  switch (function) {
    case kestra::kL2capReadEvent:
      return ReadEvent(in, inSize, out, outSize, returned);
    case kestra::kL2capDeregister:
      return Release(&L2capState::registered, in, inSize, out, outSize, returned);
    case kestra::kL2capFreePsm:
      return Release(&L2capState::allocated, in, inSize, out, outSize, returned);
    case kestra::kL2capTraceLevel:
      if (inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
      // The level itself is not read or stored; the request is only acknowledged.
      return Answer(kCodeOk, out, outSize, returned);
    case kestra::kL2capStats:
      return Stats(in, inSize, out, outSize, returned);
    case kestra::kL2capConnectRsp:
    case kestra::kL2capConfigReq:
    case kestra::kL2capDisconnectReq:
    case kestra::kL2capDisconnectRsp:
    case kestra::kL2capDataWrite:
      return ChannelRequest(function, in, inSize, out, outSize, returned);
    default:
      break;
  }
  // Only registering and allocating need a current client, which they store beside the new handle.
  auto client = clientSource();
  if (!client) return Fail(ERROR_NOT_READY);
  if (function == kestra::kL2capRegister) return Register(in, inSize, out, outSize, returned, client);
  if (function == kestra::kL2capAllocatePsm) return AllocatePsm(in, inSize, out, outSize, returned, client);
  return Fail(ERROR_INVALID_FUNCTION);
}

void EndKestraL2cap(const std::shared_ptr<service::RadioClient>& client) {
  auto& state = State();
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto* table : {&state.registered, &state.allocated}) {
      for (auto it = table->begin(); it != table->end();) {
        // A null client matches every entry; otherwise only that client's entries go, and those
        // made through another one stay.
        if (!client || it->second.client == client) {
          held.push_back(it->second);
          it = table->erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Closed after the lock is released, when the entries are already out of the tables, so a new
  // read of these PSMs finds no registration and ends.
  for (auto& h : held) h.client->Close(h.handle);
}

}  // namespace platform::radio::drivers
