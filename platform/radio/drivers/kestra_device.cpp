/*
 * Routes the stack driver's control requests to their handlers and runs the stack from start to
 * stop. Start opens a client to the radio service and launches two pump threads, whose events land
 * in per-application queues that blocking event reads drain. An application registers while the
 * stack runs, sets its read mask and then reads; a stop drops all registrations. Requests, pumps
 * and workers share their state under lock_, which is released before any wait or join, because
 * the threads waited for take it themselves.
 */
#include "platform/radio/drivers/kestra_device.h"

#include "platform/base/machine.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_l2cap.h"
#include "platform/radio/drivers/kestra_rfcomm.h"
#include "platform/radio/drivers/kestra_sdp.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace blocks;

namespace {

constexpr std::uint32_t kDriverVersion = 0x00060100;

}  // namespace

KestraDevice& KestraDevice::Instance() {
  static KestraDevice* device = new KestraDevice();  // lives as long as the process's handles
  return *device;
}

KestraDevice::KestraDevice() {
  wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopped_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Creates the first trace event, so a trace read that comes before any start has something to
  // wait on.
  EndTraceReads();
}

KestraDevice::~KestraDevice() {
  // Stop joins the pumps and workers first, since their posts signal wake_; closing the handle
  // earlier would leave them a dead one.
  Stop();
  CloseHandle(wake_);
  CloseHandle(stopped_);
}

void KestraDevice::SetMachineRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> guard(lock_);
  root_ = root;
}

// Turns null as soon as Stop clears started_, though client_ is kept a little longer for the
// teardown. A caller's shared pointer keeps the client object alive past a stop.
std::shared_ptr<service::RadioClient> KestraDevice::Client() {
  std::lock_guard<std::mutex> guard(lock_);
  return started_ ? client_ : nullptr;
}

BOOL KestraDevice::Control(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                           DWORD* returned) {
  if (code == CTL_CODE(kKestraLegacyDeviceType, kestra::kVersion, METHOD_BUFFERED, FILE_ANY_ACCESS))
    return Fail(ERROR_INVALID_FUNCTION);
  if ((code >> 16) != kKestraDeviceType || (code & 3) != METHOD_BUFFERED) return Fail(ERROR_INVALID_FUNCTION);
  // The function number sits in bits 2 to 13, above the method and below the access bits. Code
  // 0x22E004 shifted right by 2 is 0x88B801, and the mask leaves function 0x801; the access bits
  // are dropped unchecked.
  const DWORD function = (code >> 2) & 0xFFF;
  // The transports get a way to look the client up, not a client, so a lookup made after a stop
  // yields null.
  if (IsKestraRfcommFunction(function))
    return KestraRfcommControl(function, in, inSize, out, outSize, returned, [this] { return Client(); });
  if (IsKestraSdpFunction(function))
    return KestraSdpControl(function, in, inSize, out, outSize, returned, [this] { return Client(); });
  if (IsKestraL2capFunction(function))
    return KestraL2capControl(function, in, inSize, out, outSize, returned, [this] { return Client(); });
  switch (function) {
    case kestra::kVersion:
      if (outSize < 4) return Fail(ERROR_INSUFFICIENT_BUFFER);
      StoreU32Le(out, KestraFixedSearchOnly() ? sdp_block::kFixedSearchVersion : kDriverVersion);
      *returned = 4;
      return TRUE;
    case kestra::kStart:
      return Start();
    case kestra::kStop:
      return Stop();
    case kestra::kReset:
      return TRUE;
    case kestra::kEventRead:
      return EventRead(in, inSize, out, outSize, returned);
    case kestra::kTraceRead:
      return TraceRead(outSize, returned);
    case kestra::kTraceDisable:
      EndTraceReads();
      return TRUE;
    case kestra::kTraceProtocolFlag: {
      if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> guard(lock_);
      protocolTraceFlags_ = LoadU32Le(in);
      return TRUE;
    }
    case kestra::kRegister:
      return Register(out, outSize, returned);
    case kestra::kDeregister:
      return Deregister(in, inSize, out, outSize, returned);
    case kestra::kSetReadMask:
      return SetReadMask(in, inSize, out, outSize, returned);
    case kestra::kStartInquiry:
      return StartInquiry(in, inSize, out, outSize, returned);
    default:
      break;
  }
  // The first family that returns a value settles the request, even if that value is FALSE; only
  // nullopt passes it on to the next.
  if (auto handled = LocalDeviceRequest(function, in, inSize, out, outSize, returned)) return *handled;
  if (auto handled = SecurityRequest(function, in, inSize, out, outSize, returned)) return *handled;
  if (auto handled = LinkRequest(function, in, inSize, out, outSize, returned)) return *handled;
  if (auto handled = ScoRequest(function, in, inSize, out, outSize, returned)) return *handled;
  return Fail(ERROR_INVALID_FUNCTION);
}

// Repeating a start on a running stack succeeds and changes nothing. The client is opened and
// subscribed without lock_, and started_ is set only once that has succeeded, so a failed start
// leaves the stack stopped.
BOOL KestraDevice::Start() {
  std::filesystem::path root;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return TRUE;
    root = root_.empty() ? MachineRoot() : root_;
  }
  std::string error;
  std::shared_ptr<service::RadioClient> client = service::RadioClient::Open(root, &error);
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint32_t subscription = 0;
  // Incoming SCO requests wait for the applications' answer (eSCO events).
  if (client->RegisterSecurityApplication() != ERROR_SUCCESS ||
      client->SubscribeDeviceEvents(&subscription) != ERROR_SUCCESS || client->ScoHoldRequests(true) != ERROR_SUCCESS)
    return Fail(ERROR_NOT_READY);
  // Taken only after the radio accepted the subscriptions: an earlier failure leaves the devices
  // in added_ for the next start, and the swap keeps them from being added twice.
  std::vector<KnownDevice> added;
  {
    std::lock_guard<std::mutex> guard(lock_);
    added.swap(added_);
  }
  for (const auto& device : added)
    client->AddDevice(device.peer, device.classOfDevice, device.name, device.trustedMask, device.key);
  {
    std::lock_guard<std::mutex> guard(lock_);
    client_ = client;
    started_ = true;
    removed_ = false;
    ResetEvent(stopped_);
    ResetEvent(wake_);
  }
  // Must be set before the threads exist, because both pumps loop on it and would return at once
  // if they saw false.
  pumping_ = true;
  questionPump_ = std::thread([this, client] { QuestionPump(client); });
  devicePump_ = std::thread([this, client, subscription] { DevicePump(client, subscription); });
  return TRUE;
}

// Clearing started_ and apps_ and then setting wake_ makes blocked event reads return empty. The
// threads are joined next, and the client is torn down only when none of them can use it any more.
BOOL KestraDevice::Stop() {
  EndTraceReads();  // also after a start that failed: the trace reader starts before the start request
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return TRUE;
    started_ = false;
    apps_.clear();
    SetEvent(stopped_);
    SetEvent(wake_);
  }
  // Also makes a running inquiry worker give up asking for the remaining names, which shortens the
  // join below.
  pumping_ = false;
  if (questionPump_.joinable()) questionPump_.join();
  if (devicePump_.joinable()) devicePump_.join();
  JoinWorkers();
  std::shared_ptr<service::RadioClient> client;
  {
    // With pumps and workers joined, nothing of theirs can set these flags and slots again after
    // the reset.
    std::lock_guard<std::mutex> guard(lock_);
    client = std::move(client_);
    inquiring_ = false;
    naming_ = false;
    scoSlots_ = {};
    heldSco_.clear();
    escoMode_ = false;
    localVersion_.reset();  // the next start's radio is asked again
  }
  // The stack's ports go with it, also those no reader will ask about again (lost with the service).
  if (client) {
    EndKestraPorts(client);
    client->ScoHoldRequests(false);
    // The voice parameters the stack set go with it.
    client->ScoResetParameters();
  }
  EndKestraL2cap(client);
  EndKestraSdp(client);
  return TRUE;
}

// Finished workers stay in the list until joined here. They are swapped out first and joined
// without lock_, since an inquiry worker needs that lock to finish.
void KestraDevice::JoinWorkers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

BOOL KestraDevice::TraceRead(DWORD outSize, DWORD* returned) {
  if (outSize < kTraceReadSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The driver keeps no protocol trace of its own: the read ends, empty, at the next stop request
  // or when the trace is disabled. The stack's trace reader starts before the start request.
  std::shared_ptr<void> end;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy keeps this event's handle open after EndTraceReads replaces it; the handle closes
    // when the last reader lets go.
    end = traceEnd_;
  }
  WaitForSingleObject(end.get(), INFINITE);
  *returned = 0;
  return TRUE;
}

// Old event out and new one in happen under one lock, so a reader holds either the signalled event
// or the fresh one. The old event is never reset, so a reader that copied it but has not begun to
// wait is released too.
void KestraDevice::EndTraceReads() {
  std::shared_ptr<void> fresh(CreateEventW(nullptr, TRUE, FALSE, nullptr), [](void* event) { CloseHandle(event); });
  std::lock_guard<std::mutex> guard(lock_);
  if (traceEnd_) SetEvent(traceEnd_.get());
  traceEnd_ = std::move(fresh);
}

BOOL KestraDevice::Register(std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < kResultBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return Fail(ERROR_NOT_READY);
  // Takes the lowest free id: with 0, 1 and 3 in use the new one is 2. Ids of deregistered
  // applications are therefore used again.
  std::uint32_t id = 0;
  while (id <= kMaxApplicationId && apps_.count(id)) ++id;
  if (id > kMaxApplicationId) return Fail(ERROR_NO_MORE_ITEMS);
  // The mask starts at 0, so Post queues no event with a code below 32 until the application sets
  // its read mask.
  apps_[id] = Application{};
  return Result(kStatusDone, out, outSize, returned, [id](std::uint8_t* block) { StoreU32Le(block + 2, id); });
}

BOOL KestraDevice::Deregister(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                              DWORD* returned) {
  if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Drops the application's unread events as well. An unknown id erases nothing and is still
    // answered as done.
    apps_.erase(LoadU32Le(in));
    SetEvent(wake_);  // a reader of that id ends its read
  }
  return Result(kStatusDone, out, outSize, returned);
}

BOOL KestraDevice::SetReadMask(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                               DWORD* returned) {
  if (inSize < 8) return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto app = apps_.find(LoadU32Le(in));
    if (app == apps_.end()) return Fail(ERROR_INVALID_PARAMETER);
    // Bit n asks for event code n, so link events, code 3, need 0x8. The new mask replaces the old
    // one whole; events already queued stay.
    app->second.mask = LoadU32Le(in + 4);
    // A new application hears of the radio once it asks for the radio's state changes.
    if ((app->second.mask & (1u << event::kRadioDetected)) && !app->second.toldDetected) {
      // Later mask changes do not queue the event again; a new registration starts with the flag
      // clear.
      app->second.toldDetected = true;
      Bytes record(kEventRecordSize, 0);
      StoreU32Le(record.data() + 4, event::kRadioDetected);
      // Queued directly because Post would take lock_ a second time and would also reach the other
      // applications.
      app->second.events.push_back(std::move(record));
      SetEvent(wake_);
    }
    // Comes after the new mask is stored, which decides what is handed over, and while lock_ is
    // still held, as the call requires.
    DeliverHeldSco(app->second);
  }
  return Result(kStatusDone, out, outSize, returned);
}

}  // namespace platform::radio::drivers
