// Requests that change the local radio's settings (name, class, scanning, security mode, PIN
// type, filters), read versions and add known devices; and the device events pushed to the
// processes that subscribed to them.
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

using namespace hci;

// The limit applies to each subscription's own queue, so a process with two subscriptions has two
// such queues.
constexpr std::size_t kMaxQueuedEvents = 512;  // per process; the oldest go first
// Five seconds longer than the command time-out, so a command that uses up its whole time can
// still report a status before the waiting request gives up.
constexpr std::uint64_t kCommandWaitMs = kCommandTimeoutMs + 5000;
// The size of the name field in HCI's Write Local Name command.
constexpr std::size_t kMaxNameBytes = 248;
constexpr std::size_t kMaxFilters = 64;

// Reads a filter list; false when malformed.
bool ReadFilters(FieldReader& in, std::vector<DeviceFilter>* filters) {
  // The count is checked before anything is read for it, so a large number cannot drive the loop.
  // A count of 0 is valid and gives an empty list, which the callers use to remove their filters.
  // On failure the vector may hold the entries read so far, and the callers drop it.
  const std::uint32_t count = in.U32Le();
  if (!in.ok() || count > kMaxFilters) return false;
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    DeviceFilter filter;
    filter.type = in.U8();
    if (filter.type == DeviceFilter::kAddress) {
      filter.address = in.Addr();
    } else if (filter.type == DeviceFilter::kClass) {
      std::uint32_t values[2] = {};
      for (auto& value : values) value = (in.U8() << 16) | (in.U8() << 8) | in.U8();
      filter.classOfDevice = values[0];
      filter.classMask = values[1];
    } else {
      return false;
    }
    filters->push_back(filter);
  }
  return in.Whole();
}

// A class filter compares only the bits set in its mask. With class 0x000100 and mask 0x001F00, a
// device of class 0x5A010C matches, since both sides reduce to 0x000100. A mask of 0 matches every
// device.
bool Matches(const DeviceFilter& filter, const BdAddr& peer, std::uint32_t classOfDevice) {
  if (filter.type == DeviceFilter::kAddress) return filter.address == peer;
  return (classOfDevice & filter.classMask) == (filter.classOfDevice & filter.classMask);
}

// Builds the condition bytes of Set Event Filter: one type byte, then six bytes in either form.
// Class 0x5A020C is written as 0C 02 5A and followed by its mask in the same order. The address is
// stored most significant byte first, hence the reverse walk.
Bytes InquiryFilterCondition(const DeviceFilter& filter) {
  Bytes condition;
  if (filter.type == DeviceFilter::kAddress) {
    condition.push_back(cmd::kConditionAddr);
    // HCI fields are least significant byte first.
    for (auto it = filter.address.bytes.rbegin(); it != filter.address.bytes.rend(); ++it) condition.push_back(*it);
  } else {
    condition.push_back(cmd::kConditionClass);
    for (std::uint32_t value : {filter.classOfDevice, filter.classMask})
      for (int shift = 0; shift < 24; shift += 8) condition.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return condition;
}

// HCI commands sent one after the other; done with the first failing status, or success.
struct CommandRun {
  std::uint16_t opcode;
  Bytes params;
};
// Each command's callback starts the next one, so nothing blocks between them. The shared list
// keeps the commands alive even if the waiting caller has timed out, and it must not change during
// the run. If the second of three commands fails, the third is not sent and done gets the second's
// status; what the first one changed stays in force.
void RunCommands(HciHost& hci, std::shared_ptr<std::vector<CommandRun>> commands, std::size_t next,
                 std::function<void(std::uint8_t)> done) {
  if (next == commands->size()) return done(status::kSuccess);
  const CommandRun& command = (*commands)[next];
  hci.Command(command.opcode, command.params, [&hci, commands, next, done](const CommandResult& r) {
    if (r.status != status::kSuccess) return done(r.status);
    RunCommands(hci, commands, next + 1, done);
  });
}

// Hands the result to everyone waiting under the key, and forgets them.
template <class Map, class Key, class Result>
void Settle(Map& waiters, const Key& key, const Result& result) {
  auto found = waiters.find(key);
  if (found == waiters.end()) return;
  auto list = std::move(found->second);
  waiters.erase(found);
  for (auto& waiter : list) waiter(result);
}

template <class Cmd>
CommandRun Run(const Cmd& command) {
  return CommandRun{Cmd::kOpcode, EncodeFields(command)};
}

}  // namespace

// Combines the configured class with the service bits of the live records, which are kept shifted
// down by 13. A configured 0x000104 and a record bit of 0x80 give 0x100104. The mask keeps the
// result within the 24 bits of a class. Callers must not hold lock_, since it is taken here and is
// not recursive.
std::uint32_t RadioService::EffectiveClassOfDevice() {
  std::uint32_t bits = 0;
  {
    // The lock ends before the call into the stack. Publish takes the same lock from the stack's
    // callbacks, so holding it across the call could leave each side waiting for the other.
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [record, recordBits] : serviceBitsOf_) bits |= recordBits;
  }
  std::uint32_t configured = 0;
  stack_.Call([&] { configured = stack_.config().classOfDevice; });
  return (configured | (bits << 13)) & 0xFFFFFF;
}

// Blocks until the controller has answered or the wait runs out; the outcome is not passed back to
// the caller.
void RadioService::WriteEffectiveClassOfDevice() {
  const std::uint32_t cls = EffectiveClassOfDevice();
  HciHost& hci = stack_.host().hci();
  auto list = std::make_shared<std::vector<CommandRun>>(std::vector<CommandRun>{Run(cmd::WriteClassOfDevice{Uint24{cls}})});
  AwaitOnLoop<std::uint8_t>(
      stack_.loop(), [&hci, list](std::function<void(std::uint8_t)> done) { RunCommands(hci, list, 0, done); },
      kCommandWaitMs);
}

// Collects the subscriptions under lock_ but fills their queues after releasing it. The shared
// pointers keep a subscription alive if its handle is closed in between. Every subscription gets
// its own copy of the event.
void RadioService::Publish(DeviceEvent event) {
  std::vector<std::shared_ptr<DeviceEventsHandle>> subscriptions;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [id, handle] : handles_)
      if (auto subscription = std::dynamic_pointer_cast<DeviceEventsHandle>(handle))
        subscriptions.push_back(std::move(subscription));
  }
  for (auto& subscription : subscriptions)
    subscription->mailbox.Update([&] {
      // A full queue loses its oldest event, so a slow reader still sees the latest state.
      if (subscription->queue.size() >= kMaxQueuedEvents) subscription->queue.pop_front();
      subscription->queue.push_back(event);
    });
}

void RadioService::Ask(Question question) {
  // Kind 2 is a PIN question, which device event subscribers hear of as well. This has to come
  // before the move below, which empties the question.
  if (question.kind == 2) Publish(DeviceEvent{.kind = DeviceEventKind::kPinRequest, .peer = question.peer});
  questions_.Update([&] { pendingQuestions_.push_back(std::move(question)); });
}

// Registers the service's callbacks with the security manager. Without questions the authorize and
// pin callbacks stay empty. The key and authentication callbacks are set in both forms, so those
// device events continue whichever form is installed.
void RadioService::InstallSecurityApplication(bool questions) {
  SecurityApplication app{
      .authorize = {},
      .pin = {},
      .linkKeyCreated =
          [this](const BdAddr& peer, const LinkKey& key, std::uint8_t keyType) {
            auto name = names_.find(peer);
            Publish(DeviceEvent{.kind = DeviceEventKind::kLinkKey,
                                .peer = peer,
                                .value = keyType,
                                .name = name == names_.end() ? std::string() : name->second,
                                .key = Bytes(key.begin(), key.end())});
          },
      .authenticationComplete =
          [this](const BdAddr& peer, std::uint8_t status) {
            // Counts every completed authentication of the peer, failed ones included, as the
            // status is not looked at.
            ++authentications_[peer];
            Publish(DeviceEvent{.kind = DeviceEventKind::kAuthentication, .peer = peer, .value = status});
          },
  };
  if (questions) {
    app.authorize = [this](const AuthorizationRequest& r) {
      Ask(Question{1, r.peer, r.classOfDevice, r.serviceId, r.deviceName, r.serviceName});
    };
    app.pin = [this](const PinRequest& r) { Ask(Question{2, r.peer, r.classOfDevice, 0, r.deviceName, {}}); };
  }
  stack_.host().security().RegisterApplication(std::move(app));
}

// Hooks the service into the stack in a single call: link, SCO and L2CAP observers become device
// events, and the controller's version answers go to the requests waiting for them.
void RadioService::SubscribeDeviceEvents() {
  stack_.Call([this] {
    LinkManager& links = stack_.host().links();
    InstallSecurityApplication(false);
    links.AddObserver(LinkManager::Observer{
        .up =
            [this](const AclLinkInfo& link) {
              ReadRemoteFeatures(link.handle, link.peer, nullptr);
              auto name = names_.find(link.peer);
              Publish(DeviceEvent{.kind = DeviceEventKind::kLinkUp,
                                  .peer = link.peer,
                                  .handle = link.handle,
                                  .value = link.classOfDevice,
                                  .flag = link.outgoing,
                                  .name = name == names_.end() ? std::string() : name->second});
            },
        .down =
            [this](std::uint16_t handle, const BdAddr& peer, std::uint8_t reason) {
              Publish(DeviceEvent{.kind = DeviceEventKind::kLinkDown, .peer = peer, .handle = handle, .value = reason});
              // A version read on that link gets no answer any more.
              Settle(remoteVersions_, handle, evt::ReadRemoteVersionInformationComplete{reason, handle, 0, 0, 0});
              SettleRemoteFeatures(handle, evt::ReadRemoteSupportedFeaturesComplete{reason, handle, {}});
            },
    });
    links.AddScoObserver(LinkManager::ScoObserver{
        .up =
            [this](std::uint16_t sco, const BdAddr& peer, std::uint16_t) {
              // The down callback brings only the handle, so the peer is remembered here for the
              // kScoDown event.
              scoPeers_[sco] = peer;
              Publish(DeviceEvent{.kind = DeviceEventKind::kScoUp, .peer = peer, .handle = sco});
            },
        .down =
            [this](std::uint16_t sco, std::uint8_t reason) {
              // Copied before the erase below. A handle that was never recorded yields a default
              // address, and the entry this lookup creates is removed again.
              const BdAddr peer = scoPeers_[sco];
              scoPeers_.erase(sco);
              Publish(DeviceEvent{.kind = DeviceEventKind::kScoDown, .peer = peer, .handle = sco, .value = reason});
            },
        .data = {},
    });
    stack_.host().l2cap().AddChannelObserver(
        [this](const BdAddr& peer, std::uint16_t psm, bool connected, bool outgoing) {
          Publish(DeviceEvent{.kind = DeviceEventKind::kL2capChannel,
                              .peer = peer,
                              .handle = psm,
                              .value = outgoing ? 1u : 0u,
                              .flag = connected});
        });
    WatchRemoteFeatures();
    WatchVendorEvents();
    links.hci().On<evt::ReadRemoteVersionInformationComplete>(
        [this](const evt::ReadRemoteVersionInformationComplete& ev) { Settle(remoteVersions_, ev.handle, ev); });
    // An empty list lets everyone connect; otherwise one matching entry is enough, and a peer that
    // matches none is turned away with kRejectedBdAddr.
    links.SetConnectionFilter([this](const BdAddr& peer, std::uint32_t classOfDevice) -> std::uint8_t {
      if (deviceFilters_.empty()) return status::kSuccess;
      for (const auto& filter : deviceFilters_)
        if (Matches(filter, peer, classOfDevice)) return status::kSuccess;
      return status::kRejectedBdAddr;
    });
  });
}

// Returns false only for codes not handled here. A break means a malformed or out-of-range payload
// and ends in ERROR_INVALID_PARAMETER. Failures of the radio instead travel as an HCI status byte
// in the payload.
bool RadioService::LocalRequest(pid_t, Request code, FieldReader& in, Answer& answer) {
  HciHost& hci = stack_.host().hci();
  // Runs HCI commands on the loop and answers with the first failing status.
  auto runAndAnswer = [&](std::vector<CommandRun> commands, std::function<void()> onSuccess = {}) {
    auto list = std::make_shared<std::vector<CommandRun>>(std::move(commands));
    // The list and onSuccess are captured by value because the commands may finish after this wait
    // has ended. onSuccess runs before done, so the configuration is already updated when the
    // client reads its answer.
    auto status = AwaitOnLoop<std::uint8_t>(
        stack_.loop(),
        [&hci, list, onSuccess](std::function<void(std::uint8_t)> done) {
          RunCommands(hci, list, 0, [onSuccess, done](std::uint8_t st) {
            if (st == status::kSuccess && onSuccess) onSuccess();
            done(st);
          });
        },
        kCommandWaitMs * list->size());
    if (!status) {
      answer.status = ERROR_TIMEOUT;
      return;
    }
    answer.out.U8(*status);
  };
  switch (code) {
    case Request::kSetLocalName: {
      const std::string name = in.Text();
      if (!in.Whole() || name.empty() || name.size() > kMaxNameBytes) break;
      runAndAnswer({Run(cmd::WriteLocalName{LocalName{name}})}, [this, name] { stack_.mutable_config().name = name; });
      return true;
    }
    case Request::kSetClassOfDevice: {
      const std::uint32_t cls = in.U32Le();
      if (!in.Whole() || cls > 0xFFFFFF) break;
      // The live records' service bits stay in the class the controller sends.
      std::uint32_t bits = 0;
      {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [record, recordBits] : serviceBitsOf_) bits |= recordBits;
      }
      // The controller gets the combined class while the configuration keeps the plain one. With
      // 0x000104 asked for and a record bit of 0x80, 0x100104 is sent and 0x000104 stored, so the
      // service bit can go again when its record does.
      runAndAnswer({Run(cmd::WriteClassOfDevice{Uint24{cls | (bits << 13)}})},
                   [this, cls] { stack_.mutable_config().classOfDevice = cls; });
      return true;
    }
    case Request::kSetScan: {
      ScanSettings s;
      s.scanEnable = in.U8();
      s.inquiryScanType = in.U8();
      s.inquiryScanInterval = in.U16Le();
      s.inquiryScanWindow = in.U16Le();
      s.pageScanType = in.U8();
      s.pageScanInterval = in.U16Le();
      s.pageScanWindow = in.U16Le();
      if (!in.Whole() || s.scanEnable > (kScanInquiry | kScanPage)) break;
      std::vector<CommandRun> commands;
      // An interval of 0 skips both commands of the activity, so the scan type sent with it is
      // ignored too.
      if (s.inquiryScanInterval) {
        commands.push_back(Run(cmd::WriteInquiryScanActivity{s.inquiryScanInterval, s.inquiryScanWindow}));
        commands.push_back(Run(cmd::WriteInquiryScanType{s.inquiryScanType}));
      }
      if (s.pageScanInterval) {
        commands.push_back(Run(cmd::WritePageScanActivity{s.pageScanInterval, s.pageScanWindow}));
        commands.push_back(Run(cmd::WritePageScanType{s.pageScanType}));
      }
      // Sent last, so that scanning is switched on only once the new intervals and types have been
      // accepted. If one of those commands fails, the scan setting stays as it was.
      commands.push_back(Run(cmd::WriteScanEnable{s.scanEnable}));
      runAndAnswer(std::move(commands), [this, scan = s.scanEnable] { stack_.mutable_config().scanEnable = scan; });
      return true;
    }
    case Request::kLocalVersion: {
      if (!in.Whole()) break;
      auto result = AwaitOnLoop<CommandResult>(
          stack_.loop(),
          [&hci](std::function<void(CommandResult)> done) { hci.Command(cmd::ReadLocalVersionInformation{}, done); },
          kCommandWaitMs);
      if (!result) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      auto version = DecodeFields<ret::LocalVersion>(result->returnParameters);
      // Parameters that cannot be decoded still need a status. The command's own is used unless it
      // claims success, which becomes kUnspecifiedError so that the client does not take the zero
      // fields for a real version.
      if (!version) version = ret::LocalVersion{result->status == 0 ? status::kUnspecifiedError : result->status};
      answer.out.U8(version->status)
          .U8(version->hciVersion)
          .U16(version->hciRevision)
          .U8(version->lmpVersion)
          .U16(version->manufacturer)
          .U16(version->lmpSubversion);
      return true;
    }
    case Request::kRemoteVersion: {
      const BdAddr peer = in.Addr();
      if (!in.Whole()) break;
      using Version = evt::ReadRemoteVersionInformationComplete;
      auto version = AwaitOnLoop<Version>(
          stack_.loop(),
          [this, &hci, peer](std::function<void(Version)> done) {
            const AclLinkInfo* link = stack_.host().links().LinkTo(peer);
            if (!link) return done(Version{status::kUnknownConnection, 0, 0, 0, 0});
            const std::uint16_t handle = link->handle;
            auto& waiters = remoteVersions_[handle];
            waiters.push_back(done);
            // Requests for the same link share one command: the first waiter sends it, and later
            // ones only join the list and get the same answer.
            if (waiters.size() > 1) return;
            hci.Command(cmd::ReadRemoteVersionInformation{handle}, [this, handle](const CommandResult& r) {
              // Only a refusal is settled here. Success merely means the controller has begun; the
              // result comes with the version event or, if the link drops first, from the down
              // observer.
              if (r.status != status::kSuccess) Settle(remoteVersions_, handle, Version{r.status, handle, 0, 0, 0});
            });
          },
          60000);
      if (!version) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      answer.out.U8(version->status).U8(version->version).U16(version->manufacturer).U16(version->subversion);
      return true;
    }
    case Request::kAddDevice: {
      const BdAddr peer = in.Addr();
      const std::uint32_t cls = in.U32Le();
      const std::string name = in.Text();
      const std::uint64_t trusted = in.U64Le();
      const bool hasKey = in.U8() != 0;
      LinkKey key{};
      // The sixteen bytes are part of the payload even when the flag says there is no key, and
      // must be read for Whole() to hold.
      for (auto& b : key) b = in.U8();
      if (!in.Whole() || name.size() > kMaxNameBytes) break;
      stack_.Call([&] {
        stack_.host().security().AddDevice(peer, cls & 0xFFFFFF, name,
                                           hasKey ? std::optional<LinkKey>(key) : std::nullopt, trusted);
        // An empty name keeps the one already known. The names kept here are those that link-up
        // and link-key events carry.
        if (!name.empty()) names_[peer] = name;
      });
      return true;
    }
    case Request::kCancelInquiry:
      if (!in.Whole()) break;
      stack_.Call([&] { stack_.host().links().CancelInquiry(); });
      return true;
    case Request::kSetSecurityMode: {
      const std::uint8_t mode = in.U8();
      if (!in.Whole() || mode < sec::kModeNone || mode > sec::kModeLink) break;
      stack_.Call([&] { stack_.host().security().SetSecurityMode(mode); });
      return true;
    }
    case Request::kSetPinType: {
      const bool fixed = in.U8() != 0;
      const std::string pin = in.Text();
      // Sixteen bytes is Bluetooth's longest PIN. A fixed PIN must not be empty, while a variable
      // one may be.
      if (!in.Whole() || pin.size() > 16 || (fixed && pin.empty())) break;
      stack_.Call([&] { stack_.host().security().SetPinType(fixed, pin); });
      return true;
    }
    case Request::kSetInquiryFilters: {
      std::vector<DeviceFilter> filters;
      if (!ReadFilters(in, &filters)) break;
      // Clearing drops every filter of the controller; the device filters are the host's own.
      std::vector<CommandRun> commands{Run(cmd::SetEventFilter{cmd::kFilterClear, {}})};
      // Each filter is added to those before it, so two filters make three commands in all. An
      // empty list sends only the clear, after which every device is reported.
      for (const auto& filter : filters)
        commands.push_back(Run(cmd::SetEventFilter{cmd::kFilterInquiryResult, {InquiryFilterCondition(filter)}}));
      runAndAnswer(std::move(commands));
      return true;
    }
    case Request::kSetDeviceFilters: {
      std::vector<DeviceFilter> filters;
      if (!ReadFilters(in, &filters)) break;
      // Replaced on the stack's side, where the connection filter reads the list. Links that are
      // already up are not checked against the new one.
      stack_.Call([&] { deviceFilters_ = std::move(filters); });
      return true;
    }
    default:
      return false;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

bool RadioService::EventRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  switch (code) {
    case Request::kSubscribeDeviceEvents: {
      if (!in.Whole()) break;
      auto subscription = std::make_shared<DeviceEventsHandle>();
      // The owner has to be set before the handle is added, because kWaitDeviceEvent looks it up
      // by client as well as by number.
      subscription->owner = client;
      answer.out.U32(Add(subscription));
      return true;
    }
    case Request::kWaitDeviceEvent: {
      const std::uint32_t id = in.U32Le();
      const std::uint32_t timeoutMs = in.U32Le();
      if (!in.Whole()) break;
      auto subscription = Find<DeviceEventsHandle>(client, id);
      if (!subscription) {
        answer.status = ERROR_INVALID_HANDLE;
        return true;
      }
      DeviceEvent event;
      // The condition also takes the event, so testing and popping are one step and two waits on
      // the same subscription cannot both get it.
      const bool got = subscription->mailbox.WaitUntil(Deadline(timeoutMs), [&] {
        if (subscription->queue.empty()) return false;
        event = std::move(subscription->queue.front());
        subscription->queue.pop_front();
        return true;
      });
      // Closing matters only when nothing was taken; an event already popped is still delivered.
      if (!got && subscription->mailbox.Closed()) {
        answer.status = ERROR_OPERATION_ABORTED;
        return true;
      }
      // A time-out is a normal answer with kind kNone, and the default event's fields are still
      // written so that the payload keeps its form.
      answer.out.U8(static_cast<std::uint8_t>(got ? event.kind : DeviceEventKind::kNone))
          .Addr(event.peer)
          .U16(event.handle)
          .U32(event.value)
          .U8(event.flag)
          .Text(event.name)
          .Run(event.key);
      return true;
    }
    default:
      return false;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

}  // namespace platform::radio::service
