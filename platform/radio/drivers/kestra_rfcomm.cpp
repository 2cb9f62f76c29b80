#include "platform/radio/drivers/kestra_rfcomm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/radio/drivers/kestra_rfcomm_codes.h"
#include "platform/radio/rfcomm/port_events.h"

namespace platform::radio::drivers {

namespace {

using namespace platform::bytes;
using service::PortState;
using service::RadioClient;

// A blocking port-result read waits in slices of this length, so that a stopped stack ends it.
constexpr std::uint32_t kWaitSliceMs = 250;
// The most a read takes from the service at once (the service's own limit of one read).
constexpr std::uint32_t kReadAhead = 0xFFFF;
constexpr std::uint32_t kLinkLost = static_cast<std::uint32_t>(radio::rfcomm::PortCode::kLinkLost);

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

struct Result {
  std::uint32_t event = 0;
  bool management = false;
};

struct DriverPort {
  std::uint16_t number = 0;
  bool server = false;
  std::shared_ptr<RadioClient> client;
  std::uint32_t service = 0;  // the radio service's handle
  // Under the table's lock.
  std::deque<Result> pending;
  bool connected = false;
  bool ended = false;  // closed, lost or stopped: reads answer with nothing
  bool writeWaits = false;  // a write came before the connection: tell the writer when it opens
  std::uint32_t mask = radio::rfcomm::kEventAll;
  bool readerSeen = false;     // a reader asks for the port's results
  // Received bytes taken from the service ahead of the reads that ask for them: the port's reader
  // brings each data event's bytes with it, and a reader that takes a packet in small reads (its
  // code byte, its length, its rest) costs the service nothing more. Reads are served in order
  // under readLock (taken before the table's lock); a purge empties it with the service's.
  std::mutex readLock;
  Bytes readAhead;
  std::size_t readAt = 0;
  // The reader's wait takes no data (a whole read's worth waits unread): reads ask the service.
  // Otherwise, once a reader asks, only its waits take bytes from the service (a read beside them
  // could take bytes that came after theirs and pass them on first): the service reports every
  // data event to them whatever the mask, and the mask only filters what the reader is told.
  bool readerFull = false;
};

// Bytes the port's reader brought with its event, after those no read has had yet.
void Append(DriverPort& port, const Bytes& data) {
  if (port.readAt == port.readAhead.size()) {
    port.readAhead.clear();
    port.readAt = 0;
  }
  port.readAhead.insert(port.readAhead.end(), data.begin(), data.end());
}

class PortTable {
 public:
  static PortTable& Instance() {
    static PortTable* table = new PortTable();  // lives as long as the process's handles
    return *table;
  }

  // A free number, chosen round-robin so that a number just closed is not handed out at once (its
  // reader may still be asking for its results).
  std::shared_ptr<DriverPort> Add(std::shared_ptr<RadioClient> client, std::uint32_t service, bool server) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::uint16_t i = 0; i < rfcomm::kMaxPorts; ++i) {
      const std::uint16_t index = static_cast<std::uint16_t>((last_ + 1 + i) % rfcomm::kMaxPorts);
      if (ports_[index]) continue;
      auto port = std::make_shared<DriverPort>();
      port->number = static_cast<std::uint16_t>(index + 1);
      port->client = std::move(client);
      port->service = service;
      port->server = server;
      ports_[index] = port;
      last_ = index;
      return port;
    }
    return nullptr;
  }

  std::shared_ptr<DriverPort> Find(std::uint16_t number) {
    if (number < 1 || number > rfcomm::kMaxPorts) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    return ports_[number - 1];
  }

  // Takes the port out of the table and closes it in the service.
  void Remove(const std::shared_ptr<DriverPort>& port) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (ports_[port->number - 1] == port) ports_[port->number - 1] = nullptr;
      port->ended = true;
    }
    port->client->Close(port->service);
  }

  // Ends every port opened under a client that is no longer the stack's (the stack stopped).
  void EndClient(const std::shared_ptr<RadioClient>& client) {
    std::vector<std::shared_ptr<DriverPort>> ended;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto& port : ports_)
        if (port && port->client == client) ended.push_back(std::exchange(port, nullptr));
      for (auto& port : ended) port->ended = true;
    }
    for (auto& port : ended) port->client->Close(port->service);
  }

  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::array<std::shared_ptr<DriverPort>, rfcomm::kMaxPorts> ports_;
  std::uint16_t last_ = rfcomm::kMaxPorts - 1;
};

// The port of a request that starts with its handle, opened under the running stack's client.
std::shared_ptr<DriverPort> PortOf(const std::uint8_t* in, DWORD inSize, DWORD size, const RadioClientSource& source,
                                   DWORD* error) {
  if (inSize < size) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto port = PortTable::Instance().Find(LoadU16Le(in));
  if (!port) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (source() != port->client) {
    PortTable::Instance().EndClient(port->client);
    *error = ERROR_NOT_READY;
    return nullptr;
  }
  return port;
}

BOOL Open(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
          const RadioClientSource& source) {
  if (inSize < rfcomm::kOpenBlockSize) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < rfcomm::kOpenAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto client = source();
  if (!client) return Fail(ERROR_NOT_READY);
  const std::uint8_t scn = in[rfcomm::kOpenScn];
  const bool server = in[rfcomm::kOpenServer] != 0;
  BdAddr peer;
  std::copy_n(in + rfcomm::kOpenAddr, 6, peer.bytes.begin());
  // The MTU is the service's to choose: its frames are sized to the link.
  auto answer = [&](std::uint16_t result, std::uint16_t number) {
    StoreU16Le(out, result);
    StoreU16Le(out + 2, number);
    *returned = rfcomm::kOpenAnswerSize;
    return TRUE;
  };
  std::uint32_t service = 0;
  const DWORD status = server ? client->PortListen(scn, &service) : client->PortConnect(peer, scn, &service);
  if (status == ERROR_BROKEN_PIPE) return Fail(status);
  if (status != ERROR_SUCCESS) return answer(rfcomm::kOpenFailed, 0);
  auto port = PortTable::Instance().Add(client, service, server);
  if (!port) {
    client->Close(service);
    return answer(rfcomm::kOpenNoResources, 0);
  }
  return answer(0, port->number);
}

// Keeps what one wait brought: a connection's code before its events, an end's code after them,
// so that a reader hears of lost data before the port is gone.
void Queue(DriverPort& port, const service::PortEvent& event) {
  const bool connected = event.code && *event.code == 0;
  std::uint32_t events = event.events & port.mask;
  if (connected) {
    port.pending.push_back({0, true});
    if (std::exchange(port.writeWaits, false))
      events |= (radio::rfcomm::kEventFlowChanged | radio::rfcomm::kEventFlowOn) & port.mask;
  }
  if (events) port.pending.push_back({events, false});
  if (event.code && !connected) port.pending.push_back({*event.code, true});
  port.connected = event.state == PortState::kOpen;
}

// The service went away under the port: its user hears the loss as the link's end.
void QueueLoss(DriverPort& port) {
  if (port.connected && (port.mask & radio::rfcomm::kEventConnectionLost))
    port.pending.push_back({radio::rfcomm::kEventConnectionLost, false});
  port.pending.push_back({kLinkLost, true});
  port.connected = false;
  port.ended = true;
}

BOOL PortResult(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
                const RadioClientSource& source) {
  if (inSize < rfcomm::kHandleSize) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < rfcomm::kResultAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  *returned = 0;
  auto& table = PortTable::Instance();
  auto port = table.Find(LoadU16Le(in));
  if (!port) return TRUE;  // closed: nothing more to report
  {
    std::lock_guard<std::mutex> guard(table.lock());
    port->readerSeen = true;
  }
  for (;;) {
    bool release = false;
    {
      std::lock_guard<std::mutex> guard(table.lock());
      if (!port->pending.empty()) {
        const Result result = port->pending.front();
        port->pending.pop_front();
        StoreU32Le(out, result.event);
        StoreU16Le(out + 4, port->number);
        out[6] = result.management ? 1 : 0;
        *returned = rfcomm::kResultAnswerSize;
        // A client port ends with its connection: the driver lets go of it after telling.
        release = result.management && result.event != 0 && !port->server && port->pending.empty();
        if (!release) return TRUE;
      } else if (port->ended) {
        return TRUE;
      }
    }
    if (release) {
      table.Remove(port);
      return TRUE;
    }
    if (source() != port->client) {
      table.EndClient(port->client);
      continue;
    }
    service::PortEvent event;
    Bytes data;
    std::size_t most = 0;
    {
      std::lock_guard<std::mutex> reads(port->readLock);
      most = port->readAhead.size() - port->readAt < kReadAhead ? kReadAhead : 0;
      port->readerFull = most == 0;
    }
    const DWORD status =
        port->client->PortWaitRead(port->service, radio::rfcomm::kEventAll, kWaitSliceMs, most, &event, &data);
    std::lock_guard<std::mutex> reads(port->readLock);
    port->readerFull = false;
    if (status == ERROR_SUCCESS) {
      // A new connection starts with nothing of an earlier one's; all of its data comes with
      // its events.
      if (event.code && *event.code == 0) {
        port->readAhead.clear();
        port->readAt = 0;
      }
      Append(*port, data);
    }
    std::lock_guard<std::mutex> guard(table.lock());
    if (status == ERROR_SUCCESS) {
      Queue(*port, event);
    } else if (status == ERROR_OPERATION_ABORTED || status == ERROR_INVALID_HANDLE) {
      port->ended = true;  // closed meanwhile
    } else if (!port->ended) {
      QueueLoss(*port);
    }
  }
}

BOOL Write(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
           const RadioClientSource& source) {
  DWORD error = 0;
  auto port = PortOf(in, inSize, rfcomm::kWriteHeaderSize, source, &error);
  if (!port) return Fail(error);
  if (outSize < rfcomm::kWriteAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint32_t length = LoadU32Le(in + 2);
  if (length > 0xFFFF || length > inSize - rfcomm::kWriteHeaderSize) return Fail(ERROR_INVALID_PARAMETER);
  std::uint32_t written = 0;
  for (bool again = false;; again = true) {
    const DWORD status =
        port->client->PortWrite(port->service, ByteSpan(in + rfcomm::kWriteHeaderSize, length), &written);
    if (status == ERROR_SUCCESS) break;
    if (status != ERROR_PIPE_NOT_CONNECTED) return Fail(status);
    std::lock_guard<std::mutex> guard(PortTable::Instance().lock());
    if (port->server || port->ended || (port->connected && again)) return Fail(status);
    if (!port->connected) {
      // A client port still connecting takes nothing yet; its writer hears when it may go on.
      port->writeWaits = true;
      break;
    }
    // The connection opened while the write was on its way (the reader heard of it first): the
    // write goes again.
  }
  StoreU16Le(out, static_cast<std::uint16_t>(written));
  *returned = rfcomm::kWriteAnswerSize;
  return TRUE;
}

BOOL Read(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
          const RadioClientSource& source) {
  DWORD error = 0;
  auto port = PortOf(in, inSize, rfcomm::kHandleSize, source, &error);
  if (!port) return Fail(error);
  std::lock_guard<std::mutex> guard(port->readLock);
  if (port->readAt == port->readAhead.size() && outSize > 0) {
    {
      std::lock_guard<std::mutex> table(PortTable::Instance().lock());
      if (port->readerSeen && !port->readerFull) {
        *returned = 0;  // what the service holds comes with the reader's next event
        return TRUE;
      }
    }
    port->readAhead.clear();
    port->readAt = 0;
    if (DWORD status = port->client->PortRead(port->service, kReadAhead, &port->readAhead)) return Fail(status);
  }
  const std::size_t n = std::min<std::size_t>(port->readAhead.size() - port->readAt, outSize);
  if (n) std::memcpy(out, port->readAhead.data() + port->readAt, n);
  port->readAt += n;
  *returned = static_cast<DWORD>(n);
  return TRUE;
}

// Bytes taken from the service that no read has had yet.
std::size_t ReadAheadHeld(DriverPort& port) {
  std::lock_guard<std::mutex> guard(port.readLock);
  return port.readAhead.size() - port.readAt;
}

// Control signals: set or clear one of DTR, RTS, RI and DCD.
BOOL Control(DriverPort& port, std::uint8_t signal) {
  static constexpr std::uint8_t kBits[] = {radio::rfcomm::kSignalDtr, radio::rfcomm::kSignalRts,
                                           radio::rfcomm::kSignalRi, radio::rfcomm::kSignalDcd};
  if (signal < rfcomm::kSetDtrDsr || signal > rfcomm::kClearDcd) return Fail(ERROR_INVALID_PARAMETER);
  service::PortStatus status;
  if (DWORD error = port.client->PortGetStatus(port.service, &status)) return Fail(error);
  const std::uint8_t bit = kBits[(signal - 1) / 2];
  const bool set = (signal % 2) == 1;
  const std::uint8_t signals = set ? (status.signals | bit) : (status.signals & ~bit);
  if (DWORD error = port.client->PortSetSignals(port.service, static_cast<std::uint8_t>(signals))) return Fail(error);
  return TRUE;
}

BOOL ClearError(DriverPort& port, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < rfcomm::kClearErrorAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  service::PortStatus status;
  if (DWORD error = port.client->PortGetStatus(port.service, &status)) return Fail(error);
  std::memset(out, 0, rfcomm::kClearErrorAnswerSize);
  StoreU16Le(out, status.lineErrors);
  out[2] = status.peerModemBits;
  out[3] = status.signals;
  StoreU32Le(out + 4, static_cast<std::uint32_t>(status.available + ReadAheadHeld(port)));
  *returned = rfcomm::kClearErrorAnswerSize;
  return TRUE;
}

BOOL Check(DriverPort& port, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < rfcomm::kCheckAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  service::PortConnection connection;
  if (DWORD error = port.client->PortGetConnection(port.service, &connection)) return Fail(error);
  if (!connection.connected) return Fail(ERROR_PIPE_NOT_CONNECTED);
  std::memset(out, 0, rfcomm::kCheckAnswerSize);
  std::copy(connection.peer.bytes.begin(), connection.peer.bytes.end(), out);
  StoreU16Le(out + 6, connection.aclHandle);
  *returned = rfcomm::kCheckAnswerSize;
  return TRUE;
}

BOOL Stats(DriverPort& port, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < rfcomm::kStatsAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  service::PortConnection connection;
  if (DWORD error = port.client->PortGetConnection(port.service, &connection)) return Fail(error);
  StoreU32Le(out, connection.connected);
  StoreU32Le(out + 4, connection.secondsConnected);
  StoreU32Le(out + 8, connection.bytesSent);
  StoreU32Le(out + 12, connection.bytesReceived);
  StoreU32Le(out + 16, connection.signalStrength);
  *returned = rfcomm::kStatsAnswerSize;
  return TRUE;
}

// The requests on an open port beside the result read, data and close.
BOOL PortRequest(DWORD function, DriverPort& port, const std::uint8_t* in, DWORD inSize, std::uint8_t* out,
                 DWORD outSize, DWORD* returned) {
  switch (function) {
    case rfcomm::kPortEventMask: {
      if (inSize < rfcomm::kEventMaskBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      const std::uint32_t mask = LoadU32Le(in + 2);
      std::lock_guard<std::mutex> reads(port.readLock);
      if (DWORD error = port.client->PortSetEventMask(port.service, mask | radio::rfcomm::kEventRxChar))
        return Fail(error);
      std::lock_guard<std::mutex> guard(PortTable::Instance().lock());
      port.mask = mask;
      return TRUE;
    }
    case rfcomm::kPortCheck:
      return Check(port, out, outSize, returned);
    case rfcomm::kPortControl:
      if (inSize < rfcomm::kHandleByteBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      return Control(port, in[2]);
    case rfcomm::kPortClearError:
      return ClearError(port, out, outSize, returned);
    case rfcomm::kPortPurge:
      if (inSize < rfcomm::kHandleByteBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      // Written data goes to the link at once: only what was received waits to be purged.
      if (in[2] & rfcomm::kPurgeReceive) {
        std::lock_guard<std::mutex> guard(port.readLock);
        port.readAhead.clear();
        port.readAt = 0;
        if (DWORD error = port.client->PortPurge(port.service)) return Fail(error);
      }
      return TRUE;
    case rfcomm::kPortStats:
      return Stats(port, out, outSize, returned);
    case rfcomm::kAssignCom:
      // No virtual COM port bus behind this driver: the binding is taken and kept by the caller.
      return inSize >= rfcomm::kHandleByteBlockSize ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}

std::atomic<std::uint8_t> g_traceLevel{0};

}  // namespace

void EndKestraPorts(const std::shared_ptr<service::RadioClient>& client) { PortTable::Instance().EndClient(client); }

bool IsKestraRfcommFunction(DWORD function) {
  switch (function) {
    case rfcomm::kPortOpen: case rfcomm::kPortEventMask: case rfcomm::kPortClose: case rfcomm::kPortCheck:
    case rfcomm::kPortControl: case rfcomm::kPortClearError: case rfcomm::kPortPurge: case rfcomm::kPortRead:
    case rfcomm::kPortWrite: case rfcomm::kAllocateScn: case rfcomm::kFreeScn: case rfcomm::kPortStats:
    case rfcomm::kTraceLevel: case rfcomm::kAssignCom: case rfcomm::kPortResult:
      return true;
    default:
      return false;
  }
}

BOOL KestraRfcommControl(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                         DWORD* returned, const RadioClientSource& source) {
  switch (function) {
    case rfcomm::kPortOpen:
      return Open(in, inSize, out, outSize, returned, source);
    case rfcomm::kPortResult:
      return PortResult(in, inSize, out, outSize, returned, source);
    case rfcomm::kPortRead:
      return Read(in, inSize, out, outSize, returned, source);
    case rfcomm::kPortWrite:
      return Write(in, inSize, out, outSize, returned, source);
    case rfcomm::kAllocateScn: {
      if (inSize < rfcomm::kAllocateBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      if (outSize < 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
      auto client = source();
      if (!client) return Fail(ERROR_NOT_READY);
      std::uint8_t channel = 0;
      if (DWORD error = client->AllocateChannel(&channel)) return Fail(error);
      out[0] = channel;
      *returned = 1;
      return TRUE;
    }
    case rfcomm::kFreeScn: {
      if (inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
      auto client = source();
      if (!client) return Fail(ERROR_NOT_READY);
      if (DWORD error = client->FreeChannel(in[0])) return Fail(error);
      return TRUE;
    }
    case rfcomm::kTraceLevel:
      if (inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
      g_traceLevel = in[0];
      if (outSize >= 1) {
        out[0] = g_traceLevel;
        *returned = 1;
      }
      return TRUE;
    default:
      break;
  }
  DWORD error = 0;
  auto port = PortOf(in, inSize, rfcomm::kHandleSize, source, &error);
  if (!port) return Fail(error);
  if (function == rfcomm::kPortClose) {
    PortTable::Instance().Remove(port);
    return TRUE;
  }
  return PortRequest(function, *port, in, inSize, out, outSize, returned);
}

}  // namespace platform::radio::drivers
